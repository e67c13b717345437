#include "services/realtime/websocket_service.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/log_redactor.h"
#include "logging/remote_logger_service.h"
#include "services/realtime/realtime_addressing.h"
#include "services/realtime/realtime_routing.h"
#include "services/realtime/socket_error_text.h"
#include "services/realtime/websocket_frame.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

QString exceptionText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

WebSocketService::WebSocketService(QString baseUrl, QString token, RealtimeAddressing& addressing,
                                   RealtimeRouting& routing, Clock& clock, QObject* parent)
    : RealtimeTransportClient(parent),
      _baseUrl(std::move(baseUrl)),
      _token(std::move(token)),
      _addressing(addressing),
      _routing(routing),
      _clock(clock) {
  _reconnectTimer = _clock.createTimer(this);
  _reconnectTimer->setSingleShot(true);
  QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, [this] {
    _connecting = false;
    connect();
  });
  _pingTimer = _clock.createTimer(this);
  _pingTimer->setSingleShot(false);
  QObject::connect(_pingTimer, &ClockTimer::timeout, this, [this] {
    if (!_connected) return;
    send(QStringLiteral("ping"), Json::object());
    _maybeReturnToPrimaryDomain(QStringLiteral("periodic_ping"));
  });
}

WebSocketService::~WebSocketService() {
  if (_channel) {
    QObject::disconnect(_channel, nullptr, this, nullptr);
    _channel->abort();
  }
}

QString WebSocketService::errorSummary(const QString& error) {
  // Socket errors may quote the request URL; the summary is kept in the routing status, so the
  // token never goes with it.
  QString text = LogRedactor::redactText(error).trimmed();
  if (text.isEmpty()) return QStringLiteral("unknown_error");
  if (text.size() > 180) text = text.left(180) + QStringLiteral("...");
  return text;
}

QString WebSocketService::hiddenTokenUri(const QUrl& uri) {
  QUrl copy = uri;
  copy.setQuery(QStringLiteral("token=TOKEN_HIDDEN"));
  return copy.toString();
}

QUrl WebSocketService::buildWebSocketUri() const {
  const QString normalized = _addressing.normalizePublicBaseUrl(_baseUrl);
  const QUrl base(normalized, QUrl::StrictMode);
  if (!base.isValid() || base.host().isEmpty())
    throw AppException(QStringLiteral("Некорректный baseUrl для WebSocket: ") + _baseUrl);
  QString host = _addressing.resolvePreferredRealtimeHost(base);
  if (_onFallbackHost && _fallbackHost) host = *_fallbackHost;
  const bool secure = base.scheme() == QLatin1String("https");
  QUrl uri;
  uri.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
  uri.setHost(host);
  const int port = base.port(secure ? 443 : (base.scheme() == QLatin1String("http") ? 80 : -1));
  if (port >= 1) uri.setPort(port);
  uri.setPath(QStringLiteral("/ws"));
  uri.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(_token)), QUrl::StrictMode);
  return uri;
}

QString WebSocketService::_logUrl(const QUrl& uri) const {
  QUrl copy;
  copy.setScheme(uri.scheme());
  copy.setHost(uri.host());
  copy.setPort(uri.port());
  return copy.toString();
}

QString WebSocketService::_currentRealtimeBaseUrl() const {
  const QString normalized = _addressing.normalizePublicBaseUrl(_baseUrl);
  QUrl url(normalized, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return normalized;
  const QString host = (_onFallbackHost && _fallbackHost) ? *_fallbackHost : _currentHost;
  if (host.isEmpty()) return normalized;
  url.setHost(host);
  return url.toString();
}

void WebSocketService::connect() {
  if (_connected || _connecting) {
    _log.info(QStringLiteral("🔌 WebSocket уже подключен или подключается"));
    return;
  }
  if (_token.isEmpty()) {
    _log.severe(QStringLiteral("❌ Токен обязателен для WebSocket соединения"));
    return;
  }
  _connecting = true;
  try {
    const QUrl uri = buildWebSocketUri();
    // The token travels in the URL: a channel without TLS is only opened to this machine.
    if (uri.scheme() == QLatin1String("ws") && !ApiConfig::isLoopbackHost(uri.host()))
      throw AppException(QStringLiteral("Refusing ws:// without TLS to ") + uri.host());
    _currentHost = uri.host();
    _lastLogUrl = _logUrl(uri);
    if (_onFallbackHost)
      _log.info(QStringLiteral("🔄 Используем fallback host для WS: ") + _fallbackHost.value_or(QStringLiteral("-")));
    _log.info(QStringLiteral("🔌 Подключение к WebSocket: ") + hiddenTokenUri(uri));
    _openChannel(uri);
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    _log.severe(QStringLiteral("❌ Ошибка подключения WebSocket"), error);
    remoteLogger().e(QStringLiteral("WS: Connection failed"), error);
    _routing.reportLegacyRuntime(QStringLiteral("WebSocket connect error"), errorSummary(error), false);
    _connecting = false;
  }
}

void WebSocketService::_openChannel(const QUrl& uri) {
  // A channel still open (a reconnect racing another connect) is closed before the next one, so
  // that only one socket is ever alive and its late results cannot reach this transport.
  if (_channel) _closeChannel(kCloseCodeDisconnect);
  auto* channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  _channel = channel;
  _channelEnded = false;
  QObject::connect(channel, &QWebSocket::connected, this, [this, channel] { _handleOpen(channel); });
  QObject::connect(channel, &QWebSocket::textMessageReceived, this,
                   [this, channel](const QString& frame) { _handleMessage(channel, frame); });
  QObject::connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                   [this, channel](QAbstractSocket::SocketError error) { _handleSocketError(channel, error); });
  QObject::connect(channel, &QWebSocket::disconnected, this, [this, channel] { _handleClose(channel); });
  channel->open(QNetworkRequest(uri));
}

void WebSocketService::_closeChannel(int code) {
  QWebSocket* channel = _channel;
  _channel = nullptr;
  if (!channel) return;
  QObject::disconnect(channel, nullptr, this, nullptr);
  channel->close(static_cast<QWebSocketProtocol::CloseCode>(code));
  channel->deleteLater();
}

void WebSocketService::disconnect() {
  _log.info(QStringLiteral("📴 Отключение от WebSocket"));
  _reconnectTimer->stop();
  _stopPing();
  const bool hadOpenChannel = _channel && !_channelEnded;
  _closeChannel(kCloseCodeDisconnect);
  _connected = false;
  _connecting = false;
  // Once per channel: the close that follows belongs to a channel that is no longer current.
  if (hadOpenChannel) {
    _channelEnded = true;
    _notifyListeners(QStringLiteral("disconnected"), Json::object());
  }
}

void WebSocketService::on(const QString& type, RealtimeHandler handler) {
  _handlers.add(type, std::move(handler));
  _log.info(QStringLiteral("👂 Подписка на событие: ") + type);
}

void WebSocketService::off(const QString& type, const RealtimeHandler& handler) {
  _handlers.remove(type, handler, false);
}

void WebSocketService::send(const QString& type, const Json& data) {
  if (!_connected || !_channel) {
    _log.warning(QStringLiteral(
        "⚠️ Невозможно отправить сообщение - нет подключения"));
    return;
  }
  try {
    Json frame = Json::object();
    frame["type"] = toStd(type);
    frame["data"] = data;
    _channel->sendTextMessage(QString::fromUtf8(dumpJson(frame)));
    _log.info(QStringLiteral("📤 Отправлено: ") + type);
  } catch (...) {
    _log.severe(QStringLiteral("❌ Ошибка отправки сообщения"), exceptionText(std::current_exception()));
  }
}

void WebSocketService::_notifyListeners(const QString& type, const Json& payload) {
  _handlers.deliver(type, payload, [this](const QString& eventType, const QString& error) {
    _log.severe(QStringLiteral("❌ Ошибка в callback для события ") + eventType, error);
  });
}

void WebSocketService::_handleOpen(QWebSocket* channel) {
  if (channel != _channel) return;
  _connected = true;
  _connecting = false;
  _reconnectAttempts = 0;
  _timeoutErrors = 0;
  _stabilitySignals = 0;
  if (!_onFallbackHost) {
    _fallbackActivations = 0;
    _fallbackActivatedAtMs.reset();
    _probeSucceeded = false;
    _fallbackHost.reset();
  }
  _log.info(QStringLiteral("✅ WebSocket подключен"));
  const QString host = channel->requestUrl().host();
  _addressing.reportResolvedHost(host, QStringLiteral("ws"), _addressing.isCallRoutingSessionActive());
  _addressing.clearRealtimePenalty(host);
  remoteLogger().i(QStringLiteral("WS: Connected"), Json{{"url", toStd(_lastLogUrl)}});
  _routing.reportLegacyRuntime(QStringLiteral("WebSocket active"), std::nullopt, true);
  _notifyListeners(QStringLiteral("connected"), Json::object());
  _startPing();
}

void WebSocketService::_handleMessage(QWebSocket* channel, const QString& frame) {
  if (channel != _channel) return;
  try {
    const WebSocketFrame decoded = WebSocketFrame::decode(frame);
    const Json& object = decoded.object;
    const bool hasType = decoded.type.has_value();
    const QString type = decoded.type.value_or(QString());
    _log.info(QStringLiteral("📨 WebSocket сообщение: ") + (hasType ? type : QStringLiteral("null")));
    if (!hasType) return;
    if (type == QLatin1String("pong")) {
      _registerFallbackStabilitySignal(QStringLiteral("pong"));
      return;
    }
    if (type == QLatin1String("auth_failed")) {
      const auto reasonIt = object.find("reason");
      QString reason = QStringLiteral("auth_failed");
      if (reasonIt != object.end() && reasonIt->is_string()) reason = toQString(reasonIt->get<std::string>());
      const Json requestReauth = object.contains("request_reauth") ? object["request_reauth"] : Json();
      remoteLogger().w(QStringLiteral("WS: auth_failed reason=") + reason, std::nullopt, std::nullopt,
                       Json{{"reason", toStd(reason)}, {"request_reauth", requestReauth}});
      _notifyListeners(QStringLiteral("auth_failed"),
                       Json{{"reason", toStd(reason)}, {"request_reauth", requestReauth}});
      return;
    }
    if (type == QLatin1String("welcome")) {
      const auto messageIt = object.find("message");
      QString message = QStringLiteral("null");
      if (messageIt != object.end())
        message =
            messageIt->is_string() ? toQString(messageIt->get<std::string>()) : QString::fromUtf8(dumpJson(*messageIt));
      _log.info(QStringLiteral("👋 ") + message);
      remoteLogger().i(QStringLiteral("WS: Welcome received"));
      return;
    }
    const Json data = WebSocketFrame::dataOf(object);
    remoteLogger().i(QStringLiteral("WS: Received ") + type, Json{{"type", toStd(type)}});
    _registerFallbackStabilitySignal(type);
    _notifyListeners(type, data);
  } catch (...) {
    const QString error = exceptionText(std::current_exception());
    _log.severe(QStringLiteral("❌ Ошибка обработки WebSocket сообщения"), error);
    remoteLogger().e(QStringLiteral("WS: Message parse error"), error);
  }
}

void WebSocketService::_handleSocketError(QWebSocket* channel, QAbstractSocket::SocketError error) {
  if (channel != _channel) return;
  // Before the handshake completed this is a failed handshake.
  if (!_connected) _connecting = false;
  handleError(socketErrorText(error, channel->errorString(), _currentHost));
}

void WebSocketService::handleError(const QString& error) {
  _log.severe(QStringLiteral("❌ WebSocket ошибка"), error);
  remoteLogger().e(QStringLiteral("WS: Error"), error);
  _routing.reportLegacyRuntime(QStringLiteral("WebSocket error"), errorSummary(error), false);
  _connected = false;
  if (_onFallbackHost) {
    _stabilitySignals = 0;
    _probeSucceeded = false;
  }
  const bool lookup =
      error.contains(QLatin1String("Failed host lookup")) || error.contains(QLatin1String("No address associated"));
  const bool timeout = error.contains(QLatin1String("timed out")) || error.contains(QLatin1String("ETIMEDOUT")) ||
                       error.contains(QLatin1String("errno = 110")) ||
                       error.contains(QLatin1String("Connection timed out"));
  const bool badGateway =
      error.contains(QLatin1String("502")) || error.toLower().contains(QLatin1String("bad gateway"));
  if (badGateway && !_currentHost.isEmpty()) _addressing.penalizeRealtimeHost(_currentHost);
  if (timeout) ++_timeoutErrors;
  const bool qualifies = lookup || badGateway || (timeout && _timeoutErrors >= kTimeoutErrorsBeforeFallback) ||
                         error.contains(QLatin1String("SocketException"));
  if (!qualifies) return;
  const auto candidate = _addressing.firstRealtimeFallbackHost(_currentRealtimeBaseUrl());
  if (!_addressing.isHostFallbackAllowed() || !candidate || candidate->isEmpty() || *candidate == _currentHost ||
      _fallbackActivations >= kMaxFallbackActivations)
    return;
  _onFallbackHost = true;
  _fallbackHost = *candidate;
  ++_fallbackActivations;
  _stabilitySignals = 0;
  _fallbackActivatedAtMs = _clock.nowMs();
  _probeSucceeded = false;
  _log.warning(QStringLiteral("🔄 WS fallback: переключаемся на ") + *candidate);
  remoteLogger().w(QStringLiteral("WS: DNS Fallback activated"), std::nullopt, std::nullopt,
                   Json{{"fallbackHost", toStd(*candidate)},
                        {"originalError", toStd(error.size() > 100 ? error.left(100) : error)}});
}

void WebSocketService::_handleClose(QWebSocket* channel) {
  if (channel != _channel || _channelEnded) return;
  _channelEnded = true;
  _connecting = false;
  _log.info(QStringLiteral("📴 WebSocket соединение закрыто"));
  remoteLogger().w(QStringLiteral("WS: Connection closed"));
  _routing.reportLegacyRuntime(QStringLiteral("WebSocket closed"), QStringLiteral("legacy_ws_closed"), false);
  _connected = false;
  _stopPing();
  _notifyListeners(QStringLiteral("disconnected"), Json::object());
}

void WebSocketService::_startPing() {
  _pingTimer->stop();
  _pingTimer->start(kPingInterval);
}

void WebSocketService::_stopPing() { _pingTimer->stop(); }

void WebSocketService::_registerFallbackStabilitySignal(const QString& reason) {
  if (!_onFallbackHost) return;
  ++_stabilitySignals;
  _maybeReturnToPrimaryDomain(reason);
}

void WebSocketService::_maybeReturnToPrimaryDomain(const QString& reason) {
  if (!_onFallbackHost || _stabilitySignals <= kStabilitySignalsToReturn) return;
  const int64_t now = _clock.nowMs();
  if (!_fallbackActivatedAtMs || now - *_fallbackActivatedAtMs < kMinFallbackDwellMs) return;
  if (_lastReturnAtMs && now - *_lastReturnAtMs < kMinReturnSpacingMs) return;
  if (_probeSucceeded)
    _switchBackToPrimary(reason);
  else
    _probePrimaryDomain(reason);
}

void WebSocketService::_probePrimaryDomain(const QString& reason) {
  const int64_t now = _clock.nowMs();
  if (_probeInFlight || (_lastProbeAtMs && now - *_lastProbeAtMs < kMinProbeSpacingMs)) return;
  _lastProbeAtMs = now;
  _probeInFlight = true;
  _runPrimaryProbe(QPointer<WebSocketService>(this), reason);
}

QCoro::Task<void> WebSocketService::_runPrimaryProbe(QPointer<WebSocketService> self, QString reason) {
  if (!self) co_return;
  if (!self->_http) self->_http = new QNetworkAccessManager(self);
  QNetworkRequest request(
      QUrl(self->_addressing.normalizePublicBaseUrl(self->_baseUrl) + QStringLiteral("/api/health")));
  request.setTransferTimeout(kProbeTimeoutMs);
  QNetworkReply* reply = self->_http->get(request);
  co_await reply;
  if (!self) {
    reply->deleteLater();
    co_return;
  }
  const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int status = statusAttr.isValid() ? statusAttr.toInt() : 0;
  const QNetworkReply::NetworkError networkError = reply->error();
  const QString errorText = reply->errorString();
  reply->deleteLater();
  self->_probeInFlight = false;
  if (status >= 200 && status <= 499) {
    self->_probeSucceeded = true;
    self->_log.info(QStringLiteral("✅ WS primary probe OK (%1)").arg(reason));
    self->_switchBackToPrimary(QStringLiteral("probe:") + reason);
  } else if (status > 0) {
    self->_probeSucceeded = false;
    self->_log.warning(QStringLiteral("⚠️ WS primary probe failed: %1 (%2)").arg(status).arg(reason));
  } else {
    self->_probeSucceeded = false;
    (void)networkError;
    self->_log.warning(QStringLiteral("⚠️ WS primary probe error (%1): %2").arg(reason, errorText));
  }
}

void WebSocketService::_switchBackToPrimary(const QString& reason) {
  _lastReturnAtMs = _clock.nowMs();
  _stabilitySignals = 0;
  _onFallbackHost = false;
  _fallbackHost.reset();
  _timeoutErrors = 0;
  _probeSucceeded = false;
  _log.info(QStringLiteral("↩️ WS fallback auto-return: пробуем домен (reason=%1)").arg(reason));
  remoteLogger().i(QStringLiteral("WS: fallback auto-return to primary"),
                   Json{{"reason", toStd(reason)}, {"baseUrl", toStd(_baseUrl)}});
  _stopPing();
  _connected = false;
  _connecting = false;
  _reconnectAttempts = 0;
  const bool hadOpenChannel = _channel && !_channelEnded;
  _closeChannel(kCloseCodeReturn);
  if (hadOpenChannel) {
    _channelEnded = true;
    _notifyListeners(QStringLiteral("disconnected"), Json::object());
  }
  _scheduleReconnect();
}

void WebSocketService::_scheduleReconnect() {
  if (_reconnectAttempts >= kMaxReconnectAttempts) {
    _log.severe(QStringLiteral("❌ Достигнуто максимальное количество попыток переподключения"));
    return;
  }
  const int n = _reconnectAttempts;
  ++_reconnectAttempts;
  const int64_t seconds = std::min<int64_t>(int64_t(3) << std::min(n, 5), 60);
  const int64_t jitter = std::uniform_int_distribution<int>(0, 599)(_random);
  _log.info(QStringLiteral("🔄 Переподключение через %1с (попытка %2/10)").arg(seconds).arg(_reconnectAttempts));
  _reconnectTimer->stop();
  _reconnectTimer->start(std::chrono::milliseconds(seconds * 1000 + jitter));
}

}  // namespace tamrix
