#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "logging/leveled_logger.h"
#include "services/realtime/realtime_channel.h"
#include "services/realtime/realtime_handler_registry.h"
#include "services/realtime/transport_preference_cache.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class RealtimeAddressing;
class RealtimeRouting;
class RealtimeSession;
class RealtimeTransportClient;

// The client's one realtime event channel. It owns one transport at a time (QUIC stream or
// WebSocket), chooses it at each connect, retries QUIC after transient failures, falls back to
// the WebSocket with a 180 s cooldown, refreshes the token once when the server rejects it, and
// fans the server's events out to typed signals, a short replay buffer of new messages, the task
// events hub and the listeners other parts register per event type.
class RealtimeChatService : public QObject, public RealtimeChannel {
  Q_OBJECT
public:
  static constexpr int kMaxTokenWaitRetries = 10;
  static constexpr std::chrono::milliseconds kTokenWaitDelay{300};
  static constexpr std::chrono::milliseconds kCooldown{180'000};
  static constexpr int kReplayPerChat = 20;
  static constexpr int64_t kReplayWindowMs = 10'000;

  // Called by the QUIC transport when it gives up: (reason, error text or none).
  using FallbackCallback = std::function<void(const QString& reason, const std::optional<QString>& error)>;
  // Builds a QUIC transport: (base URL, debug session id, fallback callback, token, parent).
  using QuicTransportFactory =
      std::function<RealtimeTransportClient*(const QString& baseUrl, const QString& debugSessionId,
                                             FallbackCallback fallback, const QString& token, QObject* parent)>;

  RealtimeChatService(RealtimeSession& session, RealtimeAddressing& addressing, RealtimeRouting& routing,
                      TransportPreferenceCache& preferences, Clock& clock, QObject* parent = nullptr);
  ~RealtimeChatService() override;

  // Without a factory QUIC is never chosen.
  void setQuicTransportFactory(QuicTransportFactory factory) { _quicFactory = std::move(factory); }

  // RealtimeChannel
  void connectWebSocket() override;
  void disconnectWebSocket() override;
  bool isWebSocketConnected() const override;
  bool isWebSocketConnecting() const override;
  void onWebSocketEvent(const QString& type, RealtimeHandler handler) override { addExternalListener(type, handler); }
  void offWebSocketEvent(const QString& type, const RealtimeHandler& handler) override {
    removeExternalListener(type, handler);
  }

  void addExternalListener(const QString& type, RealtimeHandler handler);
  void removeExternalListener(const QString& type, const RealtimeHandler& handler);

  // Buffers the message for replay, then publishes it (the chat service injects sent messages).
  void onNewMessage(const Json& payload);
  void onMessageUpdated(const Json& payload) { Q_EMIT messageUpdated(payload); }
  void onTypingEvent(const Json& payload) { Q_EMIT typing(payload); }
  void onContactRequest(const Json& payload) { Q_EMIT contactRequest(payload); }

  // Copies of the chat's new messages received within 10 s, oldest first.
  std::vector<Json> recentNewMessageEventsForChat(int64_t chatId);

  // State, for diagnostics and tests.
  RealtimeTransportClient* currentTransport() const { return _transport; }
  QString currentTransportLabel() const { return _transportLabel; }
  bool isWebSocketCooldownActive() const { return _wsCooldown; }
  int quicRetryAttempts() const { return _quicRetryAttempts; }
  int tokenWaitRetries() const { return _tokenWaitRetries; }

  static std::optional<int64_t> extractChatId(const Json& payload);
  static int maxRetryAttemptsForReason(const QString& reason);
  static std::chrono::milliseconds retryDelayForReason(const QString& reason, int attempt);
  static bool canRetryQuicFallback(const QString& reason);

Q_SIGNALS:
  void newMessage(const tamrix::Json& payload);
  void messageUpdated(const tamrix::Json& payload);
  void typing(const tamrix::Json& payload);
  void contactRequest(const tamrix::Json& payload);
  // For the task events hub: ("task_comment_added" or "task_deleted", payload).
  void taskEvent(const QString& type, const tamrix::Json& payload);

private:
  struct BufferedEvent {
    int64_t receivedAtMs;
    Json payload;
  };

  static QCoro::Task<void> _connectRealtimeTransport(QPointer<RealtimeChatService> self);
  static QCoro::Task<bool> _shouldPreferQuic(QPointer<RealtimeChatService> self);
  QString _nextQuicDebugSessionId();
  void _bindTransportListeners(RealtimeTransportClient* transport, const QString& label);
  void _disposeTransportOnly();
  void _dropTransport(RealtimeTransportClient* transport);
  void _handleQuicFallback(const QString& reason, const std::optional<QString>& error);
  void _handleAuthRejection(const QString& error);
  static QCoro::Task<void> _requestTokenRefresh(QPointer<RealtimeChatService> self);
  static QCoro::Task<bool> _refreshTokenOnce(QPointer<RealtimeSession> session);
  void _savePreference(TransportPreference preference);
  void _dispatch(const QString& label, const QString& type, const Json& payload);
  void _bufferNewMessageEvent(const Json& payload);
  void _pruneNewMessageReplayBuffer();

  RealtimeSession& _session;
  RealtimeAddressing& _addressing;
  RealtimeRouting& _routing;
  TransportPreferenceCache& _preferences;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("RealtimeChatService")};
  QuicTransportFactory _quicFactory;

  RealtimeTransportClient* _transport = nullptr;
  QString _transportKey;
  QString _transportLabel;
  bool _wsCooldown = false;
  ClockTimer* _quicRetryTimer = nullptr;
  ClockTimer* _cooldownTimer = nullptr;
  ClockTimer* _tokenWaitTimer = nullptr;
  QString _cooldownExpiredReason;
  int _quicRetryAttempts = 0;
  int _tokenWaitRetries = 0;
  int _debugSessionCounter = 0;
  RealtimeHandlerRegistry _external;
  std::map<int64_t, std::deque<BufferedEvent>> _replay;
  SingleFlight<bool> _refreshFlight;
};

}  // namespace tamrix
