/*
 * Holds the WebSocket that carries one call's signaling and hands each accepted JSON frame to the
 * owner's callbacks. The call id and token are set first, then a connect opens a socket, makes it
 * the current channel and replays the frames that came during the handshake. A socket error, a
 * close or repeated decode failures lead back to the same connect, by a growing delay or by a
 * forced reconnect, and both ask for a fresh token beforehand. Some failures also move the next
 * attempt along a chain of fallback hosts. The coroutines and the owner's callbacks can outlive or
 * end the service, so a guarded pointer is checked before members are used again.
 */
#include "calls/signaling/call_signaling_service.h"

#include "calls/keys/call_encryption_manager.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/log_redactor.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_service.h"
#include "services/realtime/socket_error_text.h"
#include "services/realtime/websocket_service.h"

#include <QNetworkRequest>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace tamrix {
namespace {

QString callSignalingErrorText(const std::exception_ptr& error) {
  // Socket texts may quote the request URL, which carries the call token.
  return LogRedactor::redactText(exceptionMessage(error, QStringLiteral("unknown error")));
}

// The match is case-sensitive. The two error classifiers lower-case the text first and pass
// lower-case parts, while the fallback check passes the raw text with mixed-case parts.
bool containsAny(const QString& text, std::initializer_list<const char*> parts) {
  return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return text.contains(QLatin1String(part)); });
}

// Used for log fields, so it answers for every shape: a message that is no object or has no type
// gives "null", and a type that is not a string is shown as its JSON text, so 5 gives "5".
QString typeOf(const Json& message) {
  if (!message.is_object() || !message.contains("type")) return QStringLiteral("null");
  const Json& type = message["type"];
  return type.is_string() ? toQString(type.get<std::string>()) : QString::fromUtf8(dumpJson(type));
}

// An absent text becomes a JSON null, so the field stays in the log record instead of
// disappearing.
Json optionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

CallSignalingService::CallSignalingService(const ApiService& api, Clock& clock, QObject* parent)
    : QObject(parent), _api(api), _clock(clock) {
  _reconnectTimer = _clock.createTimer(this);
  _reconnectTimer->setSingleShot(true);
  QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, [this] {
    // Cleared before the attempt runs: when connect fails it calls _scheduleReconnect, which
    // returns at once while this flag is set, and the retries would end there.
    _reconnectScheduled = false;
    _runScheduledReconnect(QPointer<CallSignalingService>(this), _scheduledAttempt);
  });
}

CallSignalingService::~CallSignalingService() {
  if (_channel) {
    // The handlers go before the abort, so an end reported by the socket cannot call back into an
    // object that is being destroyed.
    QObject::disconnect(_channel, nullptr, this, nullptr);
    _channel->abort();
  }
}

// Both parts are needed: _open sets the channel a moment before _subscribe attaches the handlers
// that notice its end.
bool CallSignalingService::isConnected() const { return _channel && _subscribed; }

// Doubles the base once per attempt after the first: with base b, attempts 1, 2 and 3 wait b, 2b
// and 4b. The loop stops once the maximum is reached, so a large attempt number cannot overflow,
// and the final min trims the last doubling. An attempt of 0 or less also waits b.
int64_t CallSignalingService::reconnectDelayMs(int attempt) {
  int64_t delay = kReconnectBaseDelayMs;
  for (int i = 1; i < attempt && delay < kReconnectMaxDelayMs; ++i) delay *= 2;
  return std::min(delay, kReconnectMaxDelayMs);
}

// A substring test on the error text, with no status code behind it. A match makes connect ask for
// a new token before it decides between retrying and throwing.
bool CallSignalingService::isAuthConnectionError(const QString& error) {
  return containsAny(error.toLower(), {"401", "403", "forbidden", "unauthorized", "jwt", "token"});
}

// A match has two effects in connect: the host is penalized, and a first connect goes on to retry
// instead of throwing.
bool CallSignalingService::isTransientConnectionError(const QString& error) {
  return containsAny(error.toLower(), {"502", "bad gateway", "connection refused", "connection reset", "econnrefused",
                                       "econnreset", "connection timed out", "timed out", "socketexception"});
}

QString CallSignalingService::_baseUrl() const { return ApiConfig::buildCallScopedBaseUrl(_api.baseUrl()); }

// The order is the rule here: an active fallback host wins over the pinned server, that over the
// owner of the call, and the preferred realtime host comes last. An index of -1 means that no
// fallback is active.
QString CallSignalingService::_hostFor(const QUrl& base) const {
  if (_fallbackIndex >= 0 && _fallbackIndex < _fallbackChain.size()) return _fallbackChain[_fallbackIndex];
  // A run pinned to one server signals on that server, whichever managed host owns the session.
  if (ApiConfig::pinnedToBaseUrl()) return ApiConfig::resolvePreferredRealtimeHost(base.toString());
  // The owner host counts only while a call routing session is active; otherwise the choice falls
  // through to the preferred host.
  if (const auto owner = ApiConfig::callOwnerHost();
      owner && !owner->isEmpty() && ApiConfig::callRoutingSessionActive())
    return *owner;
  return ApiConfig::resolvePreferredRealtimeHost(base.toString());
}

// Only the scheme and the port come from the base URL, the host comes from _hostFor and the path
// is fixed. For example, an https base without a port gives wss on 443, and an http base with port
// 8080 gives ws on 8080.
QUrl CallSignalingService::webSocketUrl(const QString& baseUrl) const {
  const QUrl base(baseUrl.trimmed());
  const bool secure = base.scheme() == QLatin1String("https");
  QUrl url;
  url.setScheme(secure ? QStringLiteral("wss") : QStringLiteral("ws"));
  url.setHost(_hostFor(base));
  url.setPort(base.port() > 0 ? base.port() : (secure ? 443 : 80));
  url.setPath(QStringLiteral("/ws/webrtc"));
  // Both values are percent-encoded before they are joined, and strict mode keeps that encoding as
  // it is. A "+" in the token travels as %2B, so it cannot be read as a space, and an "&" cannot
  // start a new parameter.
  url.setQuery(QStringLiteral("token=") + QString::fromLatin1(QUrl::toPercentEncoding(_token.value_or(QString()))) +
                   QStringLiteral("&call_id=") +
                   QString::fromLatin1(QUrl::toPercentEncoding(_callId.value_or(QString()))),
               QUrl::StrictMode);
  return url;
}

QString CallSignalingService::_logUrl(const QUrl& url) const { return WebSocketService::hiddenTokenUri(url); }

Json CallSignalingService::_fallbackFields() const {
  return Json{{"fallback", _fallbackIndex >= 0},
              {"fallbackIndex", _fallbackIndex},
              {"dnsFallbackAttempts", _dnsFallbackAttempts},
              {"call_id", optionalText(_callId)}};
}

// Records the context and resets the retry state of the previous call; opening the socket is left
// to connect. The cooldown stamp goes too, so the first forced reconnect of a new call is not held
// back by the last one of the old call.
void CallSignalingService::setCallContext(QString callId, QString token, std::optional<QString> ownerHost) {
  // The owner host travels through the call routing session of `ApiConfig`.
  (void)ownerHost;
  _callId = std::move(callId);
  _token = std::move(token);
  _shouldReconnect = true;
  _reconnectAttempts = 0;
  _reconnectScheduled = false;
  _connecting = false;
  _forceReconnectInFlight = false;
  _lastForceReconnectAtMs.reset();
  _fallbackIndex = -1;
  _dnsFallbackAttempts = 0;
  _plainFallbackPeers.clear();
}

// Forgets the call, its encryption settings and the fallback position. It does not close the
// channel, which is the work of disconnect; with no call id and reconnecting off, a later close is
// still reported to the owner but schedules nothing.
void CallSignalingService::clearContext() {
  _callId.reset();
  _token.reset();
  _shouldReconnect = false;
  _e2eSignalingEnabled = false;
  _strictE2E = false;
  _connecting = false;
  _forceReconnectInFlight = false;
  _encryptionManager = nullptr;
  _lastForceReconnectAtMs.reset();
  _fallbackIndex = -1;
  _dnsFallbackAttempts = 0;
  _fallbackChain.clear();
  _plainFallbackPeers.clear();
  _stopReconnectTimer();
}

// Returns nullopt when the handshake succeeded and the channel is now current, or else the text of
// the failure. The guarded pointer is taken by value because the service may be destroyed while
// the handshake is pending.
QCoro::Task<std::optional<QString>> CallSignalingService::_open(QPointer<CallSignalingService> self, QUrl url) {
  // A fresh client per attempt: nothing of a failed handshake is carried into the next one.
  auto* channel = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, self.data());
  // This object is the context of the handlers that matter only during the handshake. Deleting it
  // removes them together, so a later error or close of the live channel reaches just the handlers
  // set by _subscribe.
  auto* attempt = new QObject(channel);
  // Shared by the handlers and this coroutine, so it stays valid for whichever of them lasts
  // longer. Several handlers may release it, and the code relies on the first release deciding the
  // outcome.
  auto latch = std::make_shared<OneShotLatch<std::optional<QString>>>(LatchResumption::fromEventLoop);
  const QString host = url.host();
  // Listening before the open: a server may write its first frames right behind the handshake
  // answer, and the socket hands them over before this attempt resumes. They wait until the
  // channel is up, so that the owner hears them as from a connected channel.
  self->_opening = channel;
  // Frames left from an earlier channel must not be replayed on this one.
  self->_earlyFrames.clear();
  // Bound to the service and not to the attempt, because this is the one message handler the
  // channel gets: it has to survive the deletion of the attempt and serve the channel for its
  // whole life.
  QObject::connect(channel, &QWebSocket::textMessageReceived, self.data(), [self, channel](const QString& frame) {
    if (self) self->_takeFrame(channel, frame);
  });
  QObject::connect(channel, &QWebSocket::connected, attempt, [latch] { latch->release(std::nullopt); });
  // The attempt goes with its channel, and the channel with the service: its handshake then never
  // ends, and this frame, with the connect waiting on it, would wait for good.
  QObject::connect(attempt, &QObject::destroyed, [latch] { latch->release(QStringLiteral("channel gone")); });
  QObject::connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), attempt,
                   [latch, channel, host](QAbstractSocket::SocketError error) {
                     latch->release(socketErrorText(error, channel->errorString(), host));
                   });
  QObject::connect(channel, &QWebSocket::disconnected, attempt, [latch, channel, host] {
    // Some failures (a lookup) end the socket before they are reported as its error: the error,
    // when one follows, is what the attempt failed with.
    if (channel->error() != QAbstractSocket::UnknownSocketError) {
      latch->release(socketErrorText(channel->error(), channel->errorString(), host));
      return;
    }
    // The zero delay lets an error signal that follows this one be delivered first. The closing
    // text below is then the outcome only if the socket still has no error to show.
    QTimer::singleShot(0, channel, [latch, channel, host] {
      if (channel->error() != QAbstractSocket::UnknownSocketError)
        latch->release(socketErrorText(channel->error(), channel->errorString(), host));
      latch->release(QStringLiteral("SocketException: Connection closed during handshake"));
    });
  });
  channel->open(QNetworkRequest(url));
  co_await latch->wait();
  // The channel, and the attempt with it, went with a channel service that is gone.
  if (!self) co_return QStringLiteral("channel gone");
  // Deleting the attempt fires its destroyed handler, which releases the latch once more. The
  // outcome read below is still that of the handshake, as the latch has already been released.
  delete attempt;
  // A forced reconnect clears _connecting and may have started a newer attempt meanwhile; its
  // _opening must not be wiped by this older one.
  if (self->_opening == channel) self->_opening = nullptr;
  const std::optional<QString> failure = latch->outcome();
  if (failure) {
    self->_earlyFrames.clear();
    channel->abort();
    channel->deleteLater();
    co_return failure;
  }
  self->_channel = channel;
  co_return std::nullopt;
}

// A first connect throws AppException on a lasting failure, while a reconnect leaves its
// connection failures to _scheduleReconnect. A normal return does not prove a connection: missing
// context, an attempt already running and a scheduled retry all return normally, so ask
// isConnected.
QCoro::Task<void> CallSignalingService::connect(bool isReconnect) {
  if (!_callId || !_token || _callId->isEmpty() || _token->isEmpty()) {
    _log.warning(QStringLiteral("⚠️ Невозможно подключиться: нет callId или token"));
    co_return;
  }
  // The flag is raised before the first suspension, so a second call made during the handshake
  // returns here instead of opening another socket.
  if (_connecting || isConnected()) co_return;
  QPointer<CallSignalingService> self(this);
  _connecting = true;
  const QString base = _baseUrl();
  // Must come before the URL is built, since _hostFor indexes into this chain.
  _refreshCallFallbackChain(base);
  const QUrl url = webSocketUrl(base);
  const QString host = url.host();
  _log.info(isReconnect ? QStringLiteral("🔁 Переподключение к WebSocket...")
                        : QStringLiteral("🔌 Подключение к WebSocket..."));
  std::optional<QString> failure;
  if (url.scheme() == QLatin1String("ws") && !ApiConfig::isLoopbackHost(host)) {
    // The call token is in the URL: without TLS it goes only to this machine.
    failure = QStringLiteral("Refusing ws:// without TLS to ") + host;
  } else {
    auto opening = _open(self, url);
    failure = co_await opening;
    if (!self) co_return;
  }
  if (!failure) {
    if (!isReconnect) _reconnectAttempts = 0;
    _connecting = false;
    // Subscribed before onReconnect is called, so the owner finds isConnected true there and can
    // send at once.
    _subscribe(_channel);
    _channelHost = host;
    if (isReconnect && _callbacks.onReconnect) _callbacks.onReconnect();
    // The callback may have destroyed the service.
    if (!self) co_return;
    _log.info(QStringLiteral("✅ WebSocket подключен"));
    ApiConfig::reportResolvedHost(host, QStringLiteral("call_signaling"), true);
    ApiConfig::clearRealtimePenalty(host);
    remoteLogger().i(QStringLiteral("CALL_WS: Connected"), Json{{"host", toStd(host)},
                                                                {"fallback", _fallbackIndex >= 0},
                                                                {"fallbackIndex", _fallbackIndex},
                                                                {"url", toStd(_logUrl(url))}});
    // Comes after onReconnect, so the owner learns of the new channel before it gets the first
    // messages from it.
    _deliverEarlyFrames();
    co_return;
  }

  // Everything below, including the classification and the thrown exception, works on the redacted
  // text.
  const QString error = LogRedactor::redactText(*failure);
  _connecting = false;
  const bool transient = isTransientConnectionError(error);
  if (transient) ApiConfig::penalizeRealtimeHost(host);
  _log.severe(QStringLiteral("❌ Ошибка подключения WebSocket: ") + error);
  Json fields = _fallbackFields();
  fields["url"] = toStd(_logUrl(url));
  remoteLogger().e(QStringLiteral("CALL_WS: connect error"), error, std::nullopt, fields);
  // Runs before the token refresh and the scheduling, so the next attempt already uses the new
  // host.
  _maybeActivateDnsFallback(error);
  // A fresh token turns an authorization failure into a retry, even on a first connect. For
  // example, a first connect that fails with "401" schedules an attempt when the refresh gives a
  // token; when it gives none, the exception below is thrown.
  if (isAuthConnectionError(error)) {
    auto refreshing = _refreshTokenForReconnect(QStringLiteral("connect_auth_error"));
    const std::optional<QString> fresh = co_await refreshing;
    if (!self) co_return;
    if (fresh && !fresh->isEmpty()) {
      _scheduleReconnect();
      co_return;
    }
  }
  if (!isReconnect && !transient) throw AppException(error);
  // The owner of a first connect gets no exception for a transient failure, so it is told through
  // onDisconnect that there is no channel yet.
  if (!isReconnect) {
    _log.warning(QStringLiteral(
        "⚠️ Временная ошибка (502/refused), пробуем переподключиться..."));
    if (_callbacks.onDisconnect) _callbacks.onDisconnect();
    if (!self) co_return;
  }
  _scheduleReconnect();
}

// Attaches the handlers for the time after the handshake. Messages need none here, because _open
// has already connected them.
void CallSignalingService::_subscribe(QWebSocket* channel) {
  if (!channel) return;
  _subscribed = true;
  QObject::connect(channel, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                   [this, channel](QAbstractSocket::SocketError error) { _handleSocketError(channel, error); });
  QObject::connect(channel, &QWebSocket::disconnected, this, [this, channel] {
    // The end of a stream that reported an error first still reaches the owner, once.
    const bool current = channel == _channel || channel == _erroredChannel;
    if (channel == _channel) _channel = nullptr;
    if (channel == _erroredChannel) _erroredChannel = nullptr;
    QObject::disconnect(channel, nullptr, this, nullptr);
    channel->deleteLater();
    if (current) _handleSocketClosed(std::nullopt);
  });
}

// Closes from this side without telling the owner: the members are cleared and the handlers
// removed before close is called. A channel that reported an error and still waits for its end is
// dropped as well, so that end goes unreported.
void CallSignalingService::_dropChannel(bool close) {
  if (_erroredChannel) {
    QObject::disconnect(_erroredChannel, nullptr, this, nullptr);
    _erroredChannel->deleteLater();
    _erroredChannel = nullptr;
  }
  QWebSocket* channel = _channel;
  _channel = nullptr;
  _subscribed = false;
  if (!channel) return;
  QObject::disconnect(channel, nullptr, this, nullptr);
  if (close) channel->close(static_cast<QWebSocketProtocol::CloseCode>(kCloseCode));
  channel->deleteLater();
}

void CallSignalingService::_takeFrame(QWebSocket* channel, const QString& frame) {
  // Frames wait in two cases: during the handshake, and while older ones are still queued on the
  // current channel. The second keeps the order: if A and B came early and C arrives while A is
  // being handled, C goes behind B.
  if (channel == _opening || (channel == _channel && !_earlyFrames.isEmpty())) {
    _earlyFrames.push_back(frame);
    return;
  }
  _handleFrame(channel, frame);
}

void CallSignalingService::_deliverEarlyFrames() {
  QPointer<CallSignalingService> self(this);
  // The conditions are checked again for each frame, since handling one may destroy the service or
  // drop the channel. What then remains belongs to a lost channel and is discarded below.
  while (self && !_earlyFrames.isEmpty() && _channel) {
    const QString frame = _earlyFrames.takeFirst();
    _handleFrame(_channel, frame);
  }
  if (self) _earlyFrames.clear();
}

// Checks only that the text parses; whether the value is an object with the expected fields is
// left to the receiver. The exception is what _handleFrame counts as a decode failure.
Json CallSignalingService::readFrame(const QString& frame) {
  std::optional<Json> decoded = parseJson(frame.toUtf8());
  if (!decoded) throw AppException(QStringLiteral("FormatException: not a JSON value"));
  return std::move(*decoded);
}

void CallSignalingService::_handleFrame(QWebSocket* channel, const QString& frame) {
  if (channel != _channel) return;
  // Checked before parsing, so an oversized frame costs no decoding. It is dropped without
  // counting as a decode failure.
  if (frame.size() > kMaxIncomingChars) {
    _log.warning(QStringLiteral("⚠️ Signaling message dropped: too large (%1 bytes)").arg(frame.size()));
    remoteLogger().w(QStringLiteral("CALL_WS: inbound message too large"), std::nullopt, std::nullopt,
                     Json{{"bytes", frame.size()}, {"call_id", optionalText(_callId)}});
    return;
  }
  try {
    const Json decoded = readFrame(frame);
    // Called inside the try, so an exception from the owner's handler counts as a failure just
    // like bad JSON.
    if (_callbacks.onMessage) _callbacks.onMessage(decoded);
    // Only failures in a row count: one good frame starts the count again from zero.
    _decodeFailures = 0;
  } catch (...) {
    ++_decodeFailures;
    _log.warning(QStringLiteral("❌ Ошибка парсинга сообщения: ") + callSignalingErrorText(std::current_exception()));
    if (_decodeFailures >= kDecodeFailuresBeforeReconnect) {
      // Reset even if forceReconnect then declines because of its cooldown, so a full new run of
      // failures is needed before the next request.
      _decodeFailures = 0;
      _log.warning(QStringLiteral("⚠️ CALL_WS: too many decode failures, force reconnect"));
      forceReconnect(QStringLiteral("decode_failures"));
    }
  }
}

void CallSignalingService::_handleSocketError(QWebSocket* channel, QAbstractSocket::SocketError error) {
  if (channel != _channel) return;
  const QString text = LogRedactor::redactText(socketErrorText(error, channel->errorString(), _channelHost));
  // The stream's end follows; the channel's `disconnected` handler stays to report it.
  _erroredChannel = channel;
  // Cleared before _handleSocketClosed, which would otherwise detach and delete the channel whose
  // end is still awaited.
  _channel = nullptr;
  _subscribed = false;
  _handleSocketClosed(text);
}

// An absent error means a plain close and goes to onDisconnect; a text goes to onError. After a
// socket error this may run twice, first with the text and then for the close; the second run
// schedules no extra attempt while one is pending.
void CallSignalingService::_handleSocketClosed(const std::optional<QString>& error) {
  QPointer<CallSignalingService> self(this);
  if (_channel) {
    QWebSocket* channel = _channel;
    _channel = nullptr;
    QObject::disconnect(channel, nullptr, this, nullptr);
    channel->deleteLater();
  }
  _subscribed = false;
  _connecting = false;
  if (!error) {
    if (_callbacks.onDisconnect) _callbacks.onDisconnect();
  } else if (_callbacks.onError) {
    _callbacks.onError(*error);
  }
  // Checked after the callback, because the owner may have destroyed the service, disconnected or
  // cleared the call in it.
  if (!self || !_shouldReconnect || !_callId) return;
  _log.warning(error ? QStringLiteral("⚠️ Сигнализация закрыта: ") + *error
                     : QStringLiteral("📴 Сигнализация отключена сервером"));
  if (error) _maybeActivateDnsFallback(*error);
  _scheduleReconnect();
}

// Keeps at most one attempt pending and counts it when it is scheduled, not when it runs. Once the
// limit is passed, the owner gets a final onError and no timer is started; a forced reconnect sets
// the count back to zero.
void CallSignalingService::_scheduleReconnect() {
  if (!_shouldReconnect || _reconnectScheduled) return;
  const int attempt = _reconnectAttempts + 1;
  if (attempt > kMaxReconnectAttempts) {
    _log.severe(QStringLiteral("🚫 Превышено количество попыток переподключения"));
    if (_callbacks.onError) _callbacks.onError(QStringLiteral("Превышено количество попыток переподключения"));
    return;
  }
  _reconnectAttempts = attempt;
  const int64_t delay = reconnectDelayMs(attempt);
  _log.info(QStringLiteral("⏳ Попытка восстановления #%1 через %2 мс").arg(attempt).arg(delay));
  _reconnectScheduled = true;
  _scheduledAttempt = attempt;
  _reconnectTimer->stop();
  _reconnectTimer->start(std::chrono::milliseconds(delay));
}

// Does more than stop the timer: it also gives back the full number of attempts and resets the
// token refresh.
void CallSignalingService::_stopReconnectTimer() {
  _reconnectTimer->stop();
  _reconnectAttempts = 0;
  _reconnectScheduled = false;
  _tokenRefresh.reset();
}

QCoro::Task<void> CallSignalingService::_runScheduledReconnect(QPointer<CallSignalingService> self, int attempt) {
  if (!self) co_return;
  auto refreshing = self->_refreshTokenForReconnect(QStringLiteral("scheduled_reconnect_attempt_%1").arg(attempt));
  // The result is not needed: a new token has already been stored in _token, and without one the
  // attempt goes on with the old token.
  co_await refreshing;
  if (!self) co_return;
  try {
    // Its own failure path schedules the next attempt.
    auto connecting = self->connect(true);
    co_await connecting;
  } catch (...) {
  }
}

// An empty result means that there is no new token, whether no callback is set, the answer was
// blank or the request failed. The stored token then stays as it was.
QCoro::Task<std::optional<QString>> CallSignalingService::_refreshTokenForReconnect(QString reason) {
  if (!_callbacks.onRefreshToken) co_return std::nullopt;
  auto refreshing = _tokenRefresh.run([this, reason] { return _runTokenRefresh(reason); });
  std::optional<QString> token = co_await refreshing;
  co_return token;
}

QCoro::Task<std::optional<QString>> CallSignalingService::_runTokenRefresh(QString reason) {
  QPointer<CallSignalingService> self(this);
  // A local copy keeps the callable alive across the suspension, even if the callbacks are
  // replaced or the service goes.
  const auto refresh = _callbacks.onRefreshToken;
  try {
    auto asking = refresh(reason);
    const std::optional<QString> answer = co_await asking;
    if (!self) co_return std::nullopt;
    const QString token = answer.value_or(QString()).trimmed();
    if (token.isEmpty()) co_return std::nullopt;
    if (token != _token) _log.info(QStringLiteral("🔐 Обновлён call token перед reconnect (%1)").arg(reason));
    _token = token;
    co_return token;
  } catch (...) {
    if (!self) co_return std::nullopt;
    _log.warning(QStringLiteral("⚠️ Не удалось обновить call token (%1): ").arg(reason) +
                 callSignalingErrorText(std::current_exception()));
    co_return std::nullopt;
  }
}

void CallSignalingService::_refreshCallFallbackChain(const QString& baseUrl) {
  _fallbackChain = ApiConfig::buildCallSignalingFallbackChain(baseUrl);
  // The rebuilt chain may be shorter than the one the index was chosen from: index 2 with two
  // hosts left goes back to -1, which means no fallback.
  if (_fallbackIndex >= _fallbackChain.size()) {
    _fallbackIndex = -1;
    _dnsFallbackAttempts = 0;
  }
}

// Moves one step along the chain when the error suggests that the current host cannot be reached.
// It changes only the index; the next connect picks the host up through _hostFor.
void CallSignalingService::_maybeActivateDnsFallback(const QString& error) {
  _refreshCallFallbackChain(_api.baseUrl());
  if (_fallbackChain.isEmpty()) return;
  const bool inChain = _fallbackIndex >= 0 && _fallbackIndex < _fallbackChain.size();
  const QString current = inChain ? _fallbackChain[_fallbackIndex] : ApiConfig::hostOf(_api.baseUrl());
  const bool currentInChain = _fallbackChain.contains(current);
  if (!currentInChain && current != ApiConfig::hosts().primaryHost) return;
  const bool resolution =
      containsAny(error, {"Failed host lookup", "No address associated", "Name or service not known"});
  const bool connection = containsAny(error, {"HandshakeException", "CERTIFICATE_VERIFY_FAILED", "Failed to connect",
                                              "timed out", "Connection terminated during handshake"});
  // A failed name lookup is enough to leave the primary host, but a TLS or connection failure
  // moves on only from a host that is itself in the chain.
  if (!resolution && !(connection && currentInChain)) return;
  // The chain is walked once and does not wrap. With hosts a and b and a primary outside the
  // chain, lookup failures lead to a, then to b, and then change nothing.
  if (_dnsFallbackAttempts >= _fallbackChain.size() || _fallbackIndex + 1 >= _fallbackChain.size()) return;
  ++_fallbackIndex;
  ++_dnsFallbackAttempts;
  const QString next = _fallbackChain[_fallbackIndex];
  _log.warning(QStringLiteral("🔄 CALL WS fallback: %1 → %2 (step %3/%4)")
                   .arg(current, next)
                   .arg(_fallbackIndex + 1)
                   .arg(_fallbackChain.size()));
  Json fields{{"host", toStd(current)},
              {"fallbackHost", toStd(next)},
              {"fallbackIndex", _fallbackIndex},
              {"dnsFallbackAttempts", _dnsFallbackAttempts},
              {"call_id", optionalText(_callId)},
              {"err", toStd(error.size() > kFallbackErrorChars ? error.left(kFallbackErrorChars) : error)}};
  remoteLogger().w(QStringLiteral("CALL_WS: DNS fallback activated"), std::nullopt, std::nullopt, fields);
}

void CallSignalingService::forceReconnect(QString reason) {
  if (!_shouldReconnect || !_callId || !_token) return;
  if (_forceReconnectInFlight) {
    _log.fine(QStringLiteral("⏭️ forceReconnect skip: in-flight [%1]").arg(reason));
    return;
  }
  const int64_t now = _clock.monotonicMs();
  // Measured on the monotonic clock, so a change of the system time neither shortens nor stretches
  // the cooldown. It counts from the start of the last forced reconnect, whether or not that one
  // succeeded.
  if (_lastForceReconnectAtMs && now - *_lastForceReconnectAtMs < kForceReconnectCooldownMs) {
    _log.fine(QStringLiteral("⏭️ forceReconnect skip: cooldown [%1]").arg(reason));
    return;
  }
  _lastForceReconnectAtMs = now;
  _forceReconnectInFlight = true;
  Json fields = _fallbackFields();
  fields["reason"] = toStd(reason);
  remoteLogger().i(QStringLiteral("CALL_WS: force reconnect"), fields);
  _reconnectAttempts = 0;
  _reconnectScheduled = false;
  // An earlier attempt may still be in its handshake; with the flag left set, the connect started
  // below would return without doing anything.
  _connecting = false;
  _stopReconnectTimer();
  // Closed from here: no close event reaches the channel, so the owner hears no disconnect.
  _dropChannel(true);
  _runForceReconnect(QPointer<CallSignalingService>(this), reason);
}

QCoro::Task<void> CallSignalingService::_runForceReconnect(QPointer<CallSignalingService> self, QString reason) {
  if (!self) co_return;
  auto refreshing = self->_refreshTokenForReconnect(QStringLiteral("force_reconnect_") + reason);
  co_await refreshing;
  if (!self) co_return;
  try {
    auto connecting = self->connect(true);
    co_await connecting;
  } catch (...) {
  }
  // Lowered only when the attempt has ended, so requests that arrive during the refresh or the
  // handshake are skipped. A failed attempt has scheduled its own retry by then.
  if (self) self->_forceReconnectInFlight = false;
}

// Reconnecting is switched off first, so nothing after this point schedules an attempt. The call
// id and token stay until clearContext.
QCoro::Task<void> CallSignalingService::disconnect() {
  _shouldReconnect = false;
  _stopReconnectTimer();
  _dropChannel(true);
  _reconnectScheduled = false;
  _log.info(QStringLiteral("🔌 WebSocket отключен"));
  co_return;
}

// Messages are not queued: without a channel, or above the size limit, the message is logged and
// dropped, and the caller gets no sign of it.
void CallSignalingService::send(const Json& message) {
  if (!_channel) {
    _log.warning(QStringLiteral("⚠️ Попытка отправки в закрытый сокет"));
    return;
  }
  try {
    const QString text = QString::fromUtf8(dumpJson(message));
    if (text.size() > kMaxOutgoingChars) {
      _log.warning(QStringLiteral("⚠️ Signaling message too large, dropped (%1 bytes)").arg(text.size()));
      remoteLogger().w(
          QStringLiteral("CALL_WS: outbound message too large"), std::nullopt, std::nullopt,
          Json{{"bytes", text.size()}, {"type", toStd(typeOf(message))}, {"call_id", optionalText(_callId)}});
      return;
    }
    _channel->sendTextMessage(text);
  } catch (...) {
    _log.severe(QStringLiteral("❌ Ошибка отправки сообщения: ") + callSignalingErrorText(std::current_exception()));
  }
}

// Failures do not reach the caller as exceptions: a missing manager, a decryption error and an
// empty answer from the manager all give nullopt.
QCoro::Task<std::optional<Json>> CallSignalingService::decryptIncomingE2E(Json payload,
                                                                          std::optional<int64_t> outerSenderId) {
  QPointer<CallEncryptionManager> manager = _encryptionManager;
  if (!manager) {
    _log.warning(
        QStringLiteral("⚠️ Получено E2E signaling, но encryptionManager не установлен"));
    co_return std::nullopt;
  }
  QPointer<CallSignalingService> self(this);
  try {
    auto opening = manager->decryptSignaling(std::move(payload), outerSenderId);
    std::optional<Json> inner = co_await opening;
    if (!self) co_return std::nullopt;
    if (inner) _log.info(QStringLiteral("🔓 E2E signaling расшифровано"));
    co_return inner;
  } catch (...) {
    if (!self) co_return std::nullopt;
    _log.warning(QStringLiteral("⚠️ E2E signaling decrypt error: ") +
                 callSignalingErrorText(std::current_exception()));
    co_return std::nullopt;
  }
}

// The state itself is kept by the base class; this override and the two below add the log line.
void CallSignalingService::enableE2ESignaling(CallEncryptionManager* manager) {
  ICallSignalingService::enableE2ESignaling(manager);
  _log.info(QStringLiteral("🔐 E2E Signaling enabled"));
}

void CallSignalingService::disableE2ESignaling() {
  ICallSignalingService::disableE2ESignaling();
  _log.info(QStringLiteral("🔓 E2E Signaling disabled"));
}

void CallSignalingService::setStrictE2E(bool strict) {
  ICallSignalingService::setStrictE2E(strict);
  _log.info(strict ? QStringLiteral("🔐 E2E signaling strict-mode enabled (no plain fallback)")
                   : QStringLiteral("🔓 E2E signaling strict-mode disabled (plain fallback allowed)"));
}

// Only records an outcome that has already been decided. The strict cases log a dropped message
// and the plain ones an unencrypted fallback, with newlyPlain telling the first switch of a peer
// from later repeats.
void CallSignalingService::_onWrapOutcome(WrapOutcome outcome, const QString& type, int64_t target, bool newlyPlain,
                                          const QString& error) {
  const QString id = QString::number(target);
  Json fields{{"type", toStd(type)}, {"targetUserId", target}};
  // The error text joins the remote record only for the two exception outcomes, as the others have
  // no exception to report.
  auto remote = [&](const char* message, bool withError) {
    Json extra = fields;
    if (withError) extra["error"] = toStd(error);
    remoteLogger().w(QString::fromUtf8(message), std::nullopt, std::nullopt, extra);
  };
  switch (outcome) {
    case WrapOutcome::disabledStrict:
      _log.warning(QStringLiteral("🚫 E2E signaling strict-mode: disabled → error (type=%1, target=%2)").arg(type, id));
      remote("E2E signaling: strict drop (disabled)", false);
      break;
    case WrapOutcome::disabledPlain:
      _log.warning(
          QStringLiteral("⚠️ E2E signaling disabled → plain fallback (type=%1, target=%2)").arg(type, id));
      remote("E2E signaling: disabled, plain fallback", false);
      break;
    case WrapOutcome::sealed:
      _log.info(QStringLiteral("🔐 E2E signaling отправлено для user=%1").arg(id));
      break;
    case WrapOutcome::noEnvelopeStrict:
      _log.warning(
          QStringLiteral("🚫 E2E signaling strict-mode: encrypt failed → error (type=%1, target=%2)").arg(type, id));
      remote("E2E signaling: strict drop (encrypt failed)", false);
      break;
    case WrapOutcome::noEnvelopePlain:
      _log.warning(QStringLiteral("⚠️ E2E signaling encryption failed, falling back to plain (type=%1, target=%2)")
                       .arg(type, id));
      remote(newlyPlain ? "E2E signaling: encrypt failed, switch to plain for peer"
                        : "E2E signaling: encrypt failed, keep plain for peer",
             false);
      break;
    case WrapOutcome::failureStrict:
      _log.warning(QStringLiteral("🚫 E2E signaling strict-mode: exception → error (type=%1, target=%2, err=%3)")
                       .arg(type, id, error));
      remote("E2E signaling: strict drop (exception)", true);
      break;
    case WrapOutcome::failurePlain:
      _log.warning(QStringLiteral("⚠️ E2E signaling error: %1, falling back to plain (type=%2, target=%3)")
                       .arg(error, type, id));
      remote(newlyPlain ? "E2E signaling: exception, switch to plain for peer"
                        : "E2E signaling: exception, keep plain for peer",
             true);
      break;
  }
}

}  // namespace tamrix
