#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/realtime/realtime_handler_registry.h"
#include "services/realtime/realtime_transport_client.h"

#include <QAbstractSocket>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>

class QNetworkAccessManager;
class QWebSocket;

namespace tamrix {

class Clock;
class ClockTimer;
class RealtimeAddressing;
class RealtimeRouting;

// The WebSocket transport of the realtime channel: one socket to `/ws?token=` on the preferred
// realtime host, one JSON event per text frame, a ping every 30 s. After lookup, gateway,
// repeated time-out or socket errors it moves to a fallback host for its next connect, and once
// the fallback host has been stable for a while and the primary answers its health probe it
// goes back. It does not reconnect by itself after an error or a close (the autopilot does),
// except after such a return.
class WebSocketService : public RealtimeTransportClient {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kPingInterval{30'000};
  static constexpr int kMaxReconnectAttempts = 10;
  static constexpr int kMaxFallbackActivations = 4;
  static constexpr int kTimeoutErrorsBeforeFallback = 2;
  static constexpr int kStabilitySignalsToReturn = 7;  // more than this many
  static constexpr int64_t kMinFallbackDwellMs = 120'000;
  static constexpr int64_t kMinReturnSpacingMs = 120'000;
  static constexpr int64_t kMinProbeSpacingMs = 30'000;
  static constexpr int kProbeTimeoutMs = 4'000;
  static constexpr int kCloseCodeDisconnect = 1001;
  static constexpr int kCloseCodeReturn = 1000;

  WebSocketService(QString baseUrl, QString token, RealtimeAddressing& addressing, RealtimeRouting& routing,
                   Clock& clock, QObject* parent = nullptr);
  ~WebSocketService() override;

  void connect() override;
  void disconnect() override;
  void on(const QString& type, RealtimeHandler handler) override;
  void off(const QString& type, const RealtimeHandler& handler) override;
  bool isConnected() const override { return _connected; }
  bool isConnecting() const override { return _connecting; }

  // Sends {type, data} while connected.
  void send(const QString& type, const Json& data);

  // The URI of the next connect; throws `AppException` when the base URL is not usable.
  QUrl buildWebSocketUri() const;
  // The URI as logs show it: the query replaced by "token=TOKEN_HIDDEN".
  static QString hiddenTokenUri(const QUrl& uri);
  // The error text trimmed, "unknown_error" when empty, cut to 180 characters and "...".
  static QString errorSummary(const QString& error);

  // State, for diagnostics and tests.
  bool isOnFallbackHost() const { return _onFallbackHost; }
  std::optional<QString> fallbackHost() const { return _fallbackHost; }
  QString currentHost() const { return _currentHost; }
  int fallbackActivations() const { return _fallbackActivations; }
  int reconnectAttempts() const { return _reconnectAttempts; }
  int timeoutErrors() const { return _timeoutErrors; }
  int stabilitySignals() const { return _stabilitySignals; }
  bool isProbeInFlight() const { return _probeInFlight; }

  // The error handler's entry for a failure described by its text (socket errors arrive here).
  void handleError(const QString& error);

private:
  void _openChannel(const QUrl& uri);
  void _closeChannel(int code);
  void _handleOpen(QWebSocket* channel);
  void _handleMessage(QWebSocket* channel, const QString& frame);
  void _handleSocketError(QWebSocket* channel, QAbstractSocket::SocketError error);
  void _handleClose(QWebSocket* channel);
  void _notifyListeners(const QString& type, const Json& payload);
  void _startPing();
  void _stopPing();
  void _registerFallbackStabilitySignal(const QString& reason);
  void _maybeReturnToPrimaryDomain(const QString& reason);
  void _probePrimaryDomain(const QString& reason);
  static QCoro::Task<void> _runPrimaryProbe(QPointer<WebSocketService> self, QString reason);
  void _switchBackToPrimary(const QString& reason);
  void _scheduleReconnect();
  QString _currentRealtimeBaseUrl() const;
  QString _logUrl(const QUrl& uri) const;

  QString _baseUrl;
  QString _token;
  RealtimeAddressing& _addressing;
  RealtimeRouting& _routing;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("WebSocketService")};
  RealtimeHandlerRegistry _handlers;

  QPointer<QWebSocket> _channel;
  bool _channelEnded = false;  // `disconnected` was emitted for the current channel
  QString _currentHost;
  QString _lastLogUrl;
  bool _connected = false;
  bool _connecting = false;
  bool _onFallbackHost = false;
  bool _probeInFlight = false;
  bool _probeSucceeded = false;
  std::optional<QString> _fallbackHost;
  int _reconnectAttempts = 0;
  int _fallbackActivations = 0;
  int _timeoutErrors = 0;
  int _stabilitySignals = 0;
  std::optional<int64_t> _fallbackActivatedAtMs;
  std::optional<int64_t> _lastReturnAtMs;
  std::optional<int64_t> _lastProbeAtMs;
  ClockTimer* _reconnectTimer = nullptr;
  ClockTimer* _pingTimer = nullptr;
  QNetworkAccessManager* _http = nullptr;
  std::mt19937 _random{std::random_device{}()};
};

}  // namespace tamrix
