#pragma once

#include "calls/signaling/i_call_signaling_service.h"
#include "core/single_flight.h"
#include "logging/leveled_logger.h"

#include <QAbstractSocket>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <optional>

class QWebSocket;

namespace tamrix {

class ApiService;
class Clock;
class ClockTimer;

// The WebSocket call signaling channel: one call's messages as compact JSON text frames on
// "/ws/webrtc" of the call's host, authenticated by the call token and call id in the URL. It
// reconnects with backoff while armed, refreshes the call token before every reconnect, tells
// authentication failures from transient ones, walks the call signaling fallback hosts on lookup
// and connection failures, and reconnects after repeated undecodable frames.
class CallSignalingService : public QObject, public ICallSignalingService {
  Q_OBJECT
public:
  static constexpr int kMaxOutgoingChars = 524'288;
  static constexpr int kMaxIncomingChars = 262'144;
  static constexpr int kDecodeFailuresBeforeReconnect = 5;
  static constexpr int kMaxReconnectAttempts = 30;
  static constexpr int64_t kReconnectBaseDelayMs = 500;
  static constexpr int64_t kReconnectMaxDelayMs = 5'000;
  static constexpr int64_t kForceReconnectCooldownMs = 1'000;
  static constexpr int kCloseCode = 1001;
  static constexpr int kFallbackErrorChars = 200;

  // Only the REST client's base URL is read.
  CallSignalingService(const ApiService& api, Clock& clock, QObject* parent = nullptr);
  ~CallSignalingService() override;

  void setCallContext(QString callId, QString token, std::optional<QString> ownerHost) override;
  void clearContext() override;
  QCoro::Task<void> connect(bool isReconnect = false) override;
  QCoro::Task<void> disconnect() override;
  void forceReconnect(QString reason) override;
  void send(const Json& message) override;
  bool isConnected() const override;
  QCoro::Task<std::optional<Json>> decryptIncomingE2E(Json payload, std::optional<int64_t> outerSenderId) override;
  void enableE2ESignaling(CallEncryptionManager* manager) override;
  void disableE2ESignaling() override;
  void setStrictE2E(bool strict) override;

  // The URL of the next connect for a (call-scoped) base URL, with the token and call id bound.
  QUrl webSocketUrl(const QString& baseUrl) const;
  // 500 ms doubling per attempt (from 1), at most 5 s.
  static int64_t reconnectDelayMs(int attempt);
  static bool isAuthConnectionError(const QString& error);
  static bool isTransientConnectionError(const QString& error);
  // The message of one received text frame within `kMaxIncomingChars`; throws `AppException` for
  // a frame that is not JSON.
  static Json readFrame(const QString& frame);

  // State, for diagnostics and tests.
  int reconnectAttempts() const { return _reconnectAttempts; }
  bool isReconnectScheduled() const { return _reconnectScheduled; }
  bool isForceReconnectInFlight() const { return _forceReconnectInFlight; }
  QStringList fallbackChain() const { return _fallbackChain; }
  int fallbackIndex() const { return _fallbackIndex; }
  int dnsFallbackAttempts() const { return _dnsFallbackAttempts; }
  int decodeFailures() const { return _decodeFailures; }
  std::optional<QString> token() const { return _token; }

protected:
  void _onWrapOutcome(WrapOutcome outcome, const QString& type, int64_t target, bool newlyPlain,
                      const QString& error) override;

private:
  QString _baseUrl() const;
  QString _hostFor(const QUrl& base) const;
  QString _logUrl(const QUrl& url) const;
  Json _fallbackFields() const;
  void _subscribe(QWebSocket* channel);
  void _dropChannel(bool close);
  // Every text frame of an attempt's socket comes here first; those of the handshake wait.
  void _takeFrame(QWebSocket* channel, const QString& frame);
  void _deliverEarlyFrames();
  void _handleFrame(QWebSocket* channel, const QString& frame);
  void _handleSocketError(QWebSocket* channel, QAbstractSocket::SocketError error);
  void _handleSocketClosed(const std::optional<QString>& error);
  void _scheduleReconnect();
  void _stopReconnectTimer();
  QCoro::Task<std::optional<QString>> _refreshTokenForReconnect(QString reason);
  QCoro::Task<std::optional<QString>> _runTokenRefresh(QString reason);
  void _refreshCallFallbackChain(const QString& baseUrl);
  void _maybeActivateDnsFallback(const QString& error);
  static QCoro::Task<void> _runScheduledReconnect(QPointer<CallSignalingService> self, int attempt);
  static QCoro::Task<void> _runForceReconnect(QPointer<CallSignalingService> self, QString reason);
  static QCoro::Task<std::optional<QString>> _open(QPointer<CallSignalingService> self, QUrl url);

  const ApiService& _api;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("CallSignalingService")};

  std::optional<QString> _callId;
  std::optional<QString> _token;
  QPointer<QWebSocket> _channel;
  QPointer<QWebSocket> _erroredChannel;  // reported an error; its end of stream is still to come
  QPointer<QWebSocket> _opening;         // the attempt's socket while its handshake runs
  QStringList _earlyFrames;              // of `_opening`, or of `_channel` until the connect delivers them
  bool _subscribed = false;
  QString _channelHost;
  bool _shouldReconnect = false;
  bool _connecting = false;
  int _reconnectAttempts = 0;
  ClockTimer* _reconnectTimer = nullptr;
  bool _reconnectScheduled = false;
  int _scheduledAttempt = 0;
  bool _forceReconnectInFlight = false;
  std::optional<int64_t> _lastForceReconnectAtMs;
  SingleFlight<std::optional<QString>> _tokenRefresh;
  QStringList _fallbackChain;
  int _fallbackIndex = -1;
  int _dnsFallbackAttempts = 0;
  int _decodeFailures = 0;
};

}  // namespace tamrix
