#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class CallEncryptionManager;
class CallLog;
class Clock;
class ClockTimer;
class ICallSignalingService;

// Every outgoing call signaling message leaves through here. It chooses the sealed or the plain
// form, keeps the few types that must survive an outage in a queue (one entry per peer and type)
// and sends them again in priority order once the channel is back, throttles reconnect requests,
// and holds the active channel: it rebuilds it, falls back from QUIC to WebSocket and probes the
// way back to QUIC.
class CallSignalingSender : public QObject {
  Q_OBJECT
public:
  static constexpr int kQueueCapacity = 24;
  static constexpr std::chrono::milliseconds kReconnectThrottle{1500};
  static constexpr std::chrono::milliseconds kQueueMaxAge{20000};

  // A QUIC signaling channel and the two hooks only it has.
  struct QuicChannel {
    std::shared_ptr<ICallSignalingService> channel;
    std::function<bool()> established;  // a live connection and stream
    std::function<void(std::function<void(bool present)>)> setConnectionChanged;
    std::function<void(std::function<void()>)> setFallback;
    std::function<void()> dispose;
  };
  // How channels are made, and where the routing status goes.
  struct Transport {
    std::function<std::shared_ptr<ICallSignalingService>()> webSocket;
    std::function<std::optional<QuicChannel>()> quic;  // none: no QUIC channel in this build
    std::function<std::optional<QString>()> quicRestriction;
    std::function<void(Json status)> reportRuntimeStatus;
    // The call's route is QUIC and QUIC may carry it: the call starts, is accepted and stays on
    // the QUIC channel.
    std::function<bool()> keepQuic;
  };
  // What the send path reads of the call.
  struct Call {
    std::function<bool()> hasActiveCall;
    std::function<CallPhase()> phase;
    std::function<QString()> callId;
    std::function<std::optional<QString>()> token;
    std::function<std::optional<QString>()> ownerHost;
    std::function<bool()> disposed;
    std::function<CallEncryptionManager*()> encryption;
    std::function<bool()> e2eSignalingEnabled;
    std::function<bool()> strictE2eSignaling;
    std::function<void(QString reason)> restartPeerNegotiation;
    std::function<void(QString state)> quicConnectionChanged;  // "present" or "gone"
    // Whether a message may be addressed to this participant at all.
    std::function<bool(int64_t peer)> mayAddress;
  };

  struct Pending {
    Json message;
    int64_t targetUserId = 0;
    bool forcePlain = false;
    int64_t queuedAtMs = 0;
    QString type() const;
  };

  CallSignalingSender(ICallSignalingService& webSocket, Transport transport, Call call, Clock& clock, CallLog& log,
                      QObject* parent = nullptr);
  ~CallSignalingSender() override;

  ICallSignalingService& active() const { return *_active; }
  bool activeIsQuic() const { return _activeQuic.has_value(); }

  QCoro::Task<void> sendSignaling(Json message, int64_t targetUserId, bool forcePlain = false);
  void sendSignalingMessage(Json message, std::optional<int64_t> targetUserId = std::nullopt);
  void requestSignalingForceReconnect(const QString& reason, const QString& source);
  void enqueuePendingSignaling(Pending entry);
  // False (logged) for a target the call may not address.
  bool mayAddress(int64_t target, const QString& type) const;
  static bool canQueueOfflineSignalingType(const QString& type);
  static int signalingTypePriority(const QString& type);
  QCoro::Task<void> flushPendingSignaling();
  // Queued entries, in queue order.
  std::vector<Pending> pending() const;
  // Drops the queued entries of these types (a new hand-over epoch drops offers and answers);
  // gives how many went.
  int dropPendingOfTypes(const std::set<QString>& types);

  void configureSignalingEncryptionMode(ICallSignalingService& channel);
  void ensureSignalingServiceMatchesTransport(const QString& reason);
  // A new call starts on this QUIC channel instead of the WebSocket one; false when this build
  // has none.
  bool adoptQuicChannel(const QString& reason);
  void fallbackToWebSocketSignaling();
  void scheduleQuicSignalingPromotionProbe(const QString& reason);
  QCoro::Task<void> tryPromoteSignalingBackToQuic(QString reason);
  static std::chrono::seconds promotionDelay(int attempt);
  bool promotionPending() const { return _promotionPending; }
  int promotionAttempts() const { return _promotionAttempts; }
  // The call-state reset clears the promotion.
  void resetPromotion();

private:
  void _makeActive(std::shared_ptr<ICallSignalingService> channel, std::optional<QuicChannel> quic);
  void _configureQuicConnectionSync();
  bool _canProbe() const;
  // `keepAlive` holds a channel built here until its disconnect ended.
  static QCoro::Task<void> _disconnectInBackground(ICallSignalingService* channel,
                                                   std::shared_ptr<ICallSignalingService> keepAlive,
                                                   std::function<void()> dispose);
  static QCoro::Task<void> _runProbe(QPointer<CallSignalingSender> self, QString reason);

  ICallSignalingService& _webSocket;              // the channel built with the service
  std::shared_ptr<ICallSignalingService> _owned;  // a channel built here, while active
  std::vector<std::shared_ptr<ICallSignalingService>> _retired;
  ICallSignalingService* _active = nullptr;
  std::optional<QuicChannel> _activeQuic;
  Transport _transport;
  Call _call;
  Clock& _clock;
  CallLog& _log;
  std::vector<std::pair<QString, Pending>> _queue;  // insertion-ordered by key
  bool _flushInProgress = false;
  std::optional<int64_t> _lastForcedReconnectMs;
  bool _promotionPending = false;
  int _promotionAttempts = 0;
  ClockTimer* _promotionTimer = nullptr;
};

}  // namespace tamrix
