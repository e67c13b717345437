/*
 * Holds one long-lived HTTP stream open, cuts its bytes into lines and hands recognised JSON
 * events to callbacks. An attempt finds a token and a base URL, waits for the response head, then
 * either starts reading or schedules a retry through one timer. Failures can move the stream to
 * another host, while a 401 leads to a token refresh and, if that fails, to a pause. Teardown
 * raises `_attemptEpoch`, and a suspended attempt compares its own epoch on waking so that it
 * leaves newer state alone. The state is shared without locks, so calls belong on the object's
 * thread.
 */
#include "services/realtime/sse_notification_service.h"

#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/token_manager.h"
#include "services/realtime/api_config_sse_server_routing.h"
#include "services/realtime/sse_data_line.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace tamrix {

namespace {

// Blank text counts as no text: " abc " gives "abc" and "  " gives none. The token lookup relies
// on this to go on to its next source.
std::optional<QString> nonEmptyTrimmed(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

// The text of a JSON value as the event handlers compare it ("" for null).
QString sseNotificationValueText(const Json& value) {
  if (value.is_null()) return QString();
  if (value.is_string()) return toQString(value.get<std::string>());
  // Numbers, booleans and containers are compared as their JSON text, so a `type` of 5 reads as
  // "5".
  return QString::fromUtf8(dumpJson(value));
}

}  // namespace

// The wait for the response head of one attempt: opened by the head, the end of the reply, the
// 10 s deadline, or a teardown. The attempt goes on from the event loop, not from inside the
// reply's or the timer's own signal, so that it may close the reply it waited on.
struct SseNotificationService::HeadGate {
  // Whether the deadline opened it.
  OneShotLatch<bool> timedOut{LatchResumption::fromEventLoop};

  void release(bool byTimeout = false) { timedOut.release(byTimeout); }
};

SseNotificationService::SseNotificationService(Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock), _routing(std::make_shared<ApiConfigSseServerRouting>()) {
  _reconnectTimer = _clock.createTimer(this);
  // Single shot, because each failed attempt decides anew whether and when another follows.
  _reconnectTimer->setSingleShot(true);
  QObject::connect(_reconnectTimer, &ClockTimer::timeout, this, [this] { _onReconnectTimer(); });
}

SseNotificationService::~SseNotificationService() {
  ++_attemptEpoch;
  // The waiting attempt resumes from the event loop, after this object is gone; its guard is null
  // by then and it returns without touching members.
  if (_headGate) _headGate->release();
  _closeClient();
}

void SseNotificationService::setServerRouting(std::shared_ptr<SseServerRouting> routing) {
  // A null argument brings back the default, which keeps `_routing` non-null; `_normalizedBaseUrl`
  // uses it without a check.
  _routing = routing ? std::move(routing) : std::make_shared<ApiConfigSseServerRouting>();
}

std::optional<std::chrono::milliseconds> SseNotificationService::pendingReconnectDelay() const {
  if (!_reconnectTimer->isActive()) return std::nullopt;
  return _reconnectTimer->remaining();
}

// ---- public operations ----------------------------------------------------------------------

QCoro::Task<void> SseNotificationService::connect() {
  if (_isConnected) co_return;
  // The starter runs at once, inside `run`, and holds only a plain pointer: GCC 12 may destroy a
  // coroutine's by-value parameters (the starter among them) twice, which a QPointer does not survive.
  const std::function<QCoro::Task<void>()> start = [self = this]() { return self->_connectInternal(); };
  // Callers that arrive while an attempt runs go through the same flight instead of opening a
  // second stream.
  co_await _connectFlight.run(start);
}

// A deliberate stop: the pending retry is cancelled and `onDisconnected` stays silent, since
// `notify` is false. The attempt count and the auth pause are kept, which is where `reconnect`
// differs.
void SseNotificationService::disconnect(const QString& reason) {
  _reconnectTimer->stop();
  _connectFlight.reset();
  _connecting = false;
  _disconnect(reason, false);
}

// A fresh start on demand. It clears the attempt count and the auth pause, so it also works after
// the attempt limit has ended the automatic retries.
QCoro::Task<void> SseNotificationService::reconnect() {
  QPointer<SseNotificationService> guard(this);
  _reconnectTimer->stop();
  _reconnectAttempts = 0;
  _closeAuthCircuit();
  // Dropped before `connect`, so that the new call starts its own attempt rather than joining the
  // one being torn down.
  _connectFlight.reset();
  _disconnect(std::nullopt, true);
  // `onDisconnected` has just run and may have deleted the service.
  if (!guard) co_return;
  co_await connect();
}

void SseNotificationService::setBaseUrl(const QString& url) {
  static const QRegularExpression apiSuffix(QStringLiteral("/api/v1/?$"));
  const QString normalized = _routing ? _routing->normalizePublicBaseUrl(url) : url.trimmed();
  _baseUrlOverride = QString(normalized).remove(apiSuffix);
  _resetSseFallbackState();
}

void SseNotificationService::updateAuthToken(const std::optional<QString>& token) {
  // A blank token empties the memory copy, and the next attempt then looks in storage again. The
  // auth pause belonged to the old token and is lifted, but no attempt is started here.
  _bearerToken = nonEmptyTrimmed(token);
  _closeAuthCircuit();
}

void SseNotificationService::dispose() {
  _reconnectTimer->stop();
  _connectFlight.reset();
  _refreshFlight.reset();
  _reconnectAttempts = 0;
  _reconnectTimesMs.clear();
  _logRates.clear();
  _closeAuthCircuit();
  _bearerToken.reset();
  // Raises the epoch, so an attempt still suspended gives up on waking. `notify` is false, so the
  // final teardown is not announced.
  _disconnect(std::nullopt, false);
  onCallInvite = nullptr;
  onCallCancel = nullptr;
  onCallEnded = nullptr;
  onCallAnsweredElsewhere = nullptr;
  onSessionRevoked = nullptr;
  onChatMessage = nullptr;
  onConnected = nullptr;
  onDisconnected = nullptr;
}

// ---- base URL and host rotation -------------------------------------------------------------

QString SseNotificationService::_normalizedBaseUrl() const {
  static const QRegularExpression zeroPort(QStringLiteral(":0(?=[/?#]|$)"));
  static const QRegularExpression apiSuffix(QStringLiteral("/api/v1/?$"));
  QString base = _baseUrlOverride ? *_baseUrlOverride : _routing->baseUrl();
  base.remove(zeroPort);
  base.remove(apiSuffix);
  return base;
}

void SseNotificationService::_refreshSseFallbackChain() {
  _fallbackChain = _routing ? _routing->buildDnsFallbackChainForBaseUrl(_normalizedBaseUrl()) : QStringList();
  // The chain can shrink between calls. With index 2 and two hosts left the index would point past
  // the end, so it goes back to -1, which means that no fallback is in use.
  if (_fallbackIndex >= _fallbackChain.size()) _fallbackIndex = -1;
}

QString SseNotificationService::_hostOf(const std::optional<QString>& url) {
  if (!url) return QString();
  return QUrl(*url).host();
}

QString SseNotificationService::_withHost(const QString& url, const QString& host) {
  QUrl parsed(url);
  parsed.setHost(host);
  return parsed.toString();
}

QString SseNotificationService::_resolveSseBaseUrl() const {
  const QString base = _normalizedBaseUrl();
  // An index of 0 or more was set by a rotation and outranks the preferred host. At -1 the
  // routing's preference decides instead.
  if (_fallbackIndex >= 0 && !_fallbackChain.isEmpty()) {
    const QString host = _hostOf(base);
    if (_fallbackIndex < _fallbackChain.size() && !host.isEmpty())
      return _withHost(base, _fallbackChain[_fallbackIndex]);
    return base;
  }
  const QString preferred = _routing ? _routing->resolvePreferredRealtimeHost(base) : QString();
  const QString host = _hostOf(base);
  if (!host.isEmpty() && !preferred.isEmpty() && host != preferred) return _withHost(base, preferred);
  return base;
}

void SseNotificationService::_resetSseFallbackState() {
  // The index counts into the chain of the old base URL and would pick an unrelated host in the
  // new one.
  _fallbackIndex = -1;
  _activeBaseUrl.reset();
  _refreshSseFallbackChain();
}

bool SseNotificationService::isRecoverableError(const std::optional<QString>& error) {
  if (!error) return false;
  const QString text = error->toLower();
  static const char* const kMarkers[] = {"failed host lookup",
                                         "no address associated",
                                         "name or service not known",
                                         "timed out",
                                         "socketexception",
                                         "bad gateway",
                                         "502",
                                         "handshakeexception",
                                         "certificate",
                                         "connection terminated during handshake"};
  // Matching is by substring on lower-cased text, so the "SocketException: " prefix that this
  // class puts before Qt's error texts is enough to qualify.
  for (const char* marker : kMarkers) {
    if (text.contains(QLatin1String(marker))) return true;
  }
  return false;
}

// Penalizes the current host and moves to the next fallback; false means no move was made. The
// index only steps forward: with two fallback hosts it goes from -1 to 0 to 1, and a third failure
// stays on 1.
bool SseNotificationService::_tryRotateSseFallback(const QString& reason, const std::optional<QString>& error,
                                                   std::optional<int> statusCode) {
  if (!_routing || !_routing->hostFallbackAllowed()) return false;
  _refreshSseFallbackChain();
  if (_fallbackChain.isEmpty()) return false;
  // A status, when given, decides alone and the error text is not read: 503 rotates, while 404 and
  // 500 do not.
  if (statusCode) {
    if (*statusCode != 502 && *statusCode != 503 && *statusCode != 504) return false;
  } else if (!isRecoverableError(error)) {
    return false;
  }
  const int next = _fallbackIndex + 1;
  if (next < 0 || next >= _fallbackChain.size()) return false;
  // The active URL names the host that really failed, which may be a fallback or a preferred one.
  // The base URL only stands in when no active URL is set.
  QString current = _hostOf(_activeBaseUrl);
  if (current.isEmpty()) current = _hostOf(_normalizedBaseUrl());
  if (current.isEmpty()) current = QStringLiteral("-");
  _routing->penalizeRealtimeHost(current);
  _fallbackIndex = next;
  const QString nextHost = _fallbackChain[next];
  _logWarnRateLimited(QStringLiteral("sse_host_fallback_") + nextHost,
                      QStringLiteral("🔄 SSE fallback: %1 -> %2 (%3)").arg(current, nextHost, reason), error);
  return true;
}

// ---- connection attempt ---------------------------------------------------------------------

QString SseNotificationService::_resolveReconnectSlotKey() const {
  // The slot labels the log lines: " a1 " becomes "A1", and a missing or blank one becomes
  // "default".
  const QString slot =
      _prefs ? _prefs->getString(QStringLiteral("user_slot_id")).value_or(QString()).trimmed().toUpper() : QString();
  return slot.isEmpty() ? QStringLiteral("default") : slot;
}

QCoro::Task<std::optional<QString>> SseNotificationService::_resolveAuthToken() {
  // Memory comes first, then the token store, then the preferences. A hit in a later source is
  // copied to memory, so the next attempt ends here.
  if (auto memory = nonEmptyTrimmed(_bearerToken)) co_return memory;
  QPointer<SseNotificationService> guard(this);
  if (_tokens) {
    std::optional<QString> stored;
    try {
      stored = co_await _tokens->getToken();
    } catch (...) {
      // A store that throws counts as holding no token, and the lookup goes on to the preferences.
      stored.reset();
    }
    if (!guard) co_return std::nullopt;
    if (auto token = nonEmptyTrimmed(stored)) {
      _bearerToken = token;
      co_return token;
    }
  }
  if (_prefs) {
    // Older versions kept the token in plain preferences; read only, never written here.
    for (const char* key : {"auth_token", "access_token"}) {
      if (!_prefs->containsKey(QLatin1String(key))) continue;
      if (auto token = nonEmptyTrimmed(_prefs->getString(QLatin1String(key)))) {
        _bearerToken = token;
        co_return token;
      }
      // The first key that exists ends the search, even when its text is blank.
      break;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<void> SseNotificationService::_connectInternal() {
  // `_connecting` stays set through the waits for the token, the head and a refresh, so a second
  // attempt cannot start during them.
  if (_isConnected || _connecting) co_return;
  if (_isAuthCircuitOpen()) {
    // During an auth pause the attempt ends here and is put off for the rest of the pause. With
    // 12,500 ms left the log says 12 s and the timer gets 12,500 ms.
    const int64_t remainingMs = std::max<int64_t>(0, *_authCircuitEndMs - _clock.monotonicMs());
    const int64_t seconds = std::clamp<int64_t>(remainingMs / 1000, 0, 999);
    _logWarnRateLimited(QStringLiteral("sse_auth_circuit_open"),
                        QStringLiteral("⚠️ SSE: auth circuit-breaker открыт, пауза %1с").arg(seconds));
    // The pause still counts as open at its exact end, when nothing remains; the 1000 ms then keep
    // the retry from running without a delay.
    _scheduleReconnect(remainingMs > 0 ? std::chrono::milliseconds(remainingMs) : std::chrono::milliseconds(1000));
    co_return;
  }
  _connecting = true;
  // Taken before the first wait. After a wait the members may already belong to a newer attempt,
  // which `stale` detects by comparing this number.
  const uint64_t epoch = _attemptEpoch;
  QPointer<SseNotificationService> guard(this);
  auto stale = [&guard, epoch] { return !guard || guard->_attemptEpoch != epoch; };

  std::optional<QString> failure;
  try {
    _slotKey = _resolveReconnectSlotKey();
    std::optional<QString> token = co_await _resolveAuthToken();
    if (stale()) co_return;
    if (!token) {
      AppLogger::instance().w(QStringLiteral("⚠️ SSE: No auth token available"));
      // Without a token no retry is scheduled, so a later `connect` has to start again.
      _connecting = false;
      co_return;
    }
    _bearerToken = token;
    _refreshSseFallbackChain();
    _activeBaseUrl = _resolveSseBaseUrl();

    const QUrl url(*_activeBaseUrl + kStreamPath);
    const QString scheme = url.scheme().toLower();
    // An unusable address takes the same way as a network error: the catch below logs it and
    // schedules a retry.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
      throw AppException(QStringLiteral("ArgumentError: Invalid URL ") + url.toString());
    AppLogger::instance().d(QStringLiteral("🔌 SSE: Connecting to %1 (slot=%2)").arg(url.toString(), _slotKey));

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    // A redirect is an answer other than the stream; the token is not carried to another place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    auto* http = new QNetworkAccessManager(this);
    // Manager and reply are kept in members so that `_closeClient` can reach them while the
    // attempt is suspended. Each attempt gets its own manager.
    _http = http;
    QNetworkReply* reply = http->get(request);
    _reply = reply;

    auto gate = std::make_shared<HeadGate>();
    _headGate = gate;
    // The signal handlers hold the gate weakly, so a late signal after the attempt has ended finds
    // no gate and does nothing.
    std::weak_ptr<HeadGate> weakGate = gate;
    auto releaseOnHead = [reply, weakGate] {
      // Only a reply that carries an HTTP status opens the gate here. A reply that fails without
      // one opens it through `finished`.
      if (auto g = weakGate.lock(); g && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        g->release();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, releaseOnHead);
    QObject::connect(reply, &QNetworkReply::readyRead, this, releaseOnHead);
    QObject::connect(reply, &QNetworkReply::finished, this, [weakGate] {
      if (auto g = weakGate.lock()) g->release();
    });
    // Guarded: the service (its parent) may be gone when the wait ends.
    QPointer<ClockTimer> headTimer = _clock.createTimer(this);
    QObject::connect(headTimer, &ClockTimer::timeout, this, [weakGate] {
      if (auto g = weakGate.lock()) g->release(true);
    });
    headTimer->start(kHeadTimeout);

    co_await gate->timedOut.wait();
    // The timer is released before the stale check, so an abandoned attempt leaves none behind.
    if (headTimer) {
      headTimer->stop();
      headTimer->deleteLater();
    }
    // Must come before the reset below: a stale attempt would otherwise drop the gate of its
    // successor.
    if (stale()) co_return;
    _headGate.reset();

    if (gate->timedOut.outcome())
      throw AppException(QStringLiteral("TimeoutException: response head not received in 10s"));
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came. The prefix makes the text recoverable, which
    // allows a host rotation.
    if (!statusAttribute.isValid()) throw AppException(QStringLiteral("SocketException: ") + reply->errorString());
    const int status = statusAttribute.toInt();

    if (status != 200) {
      // This drops the reply but keeps the epoch and `_activeBaseUrl`, so the attempt stays
      // current, and the refresh and the rotation still know which host answered.
      _closeClient();
      if (status == 401) {
        const bool refreshed = co_await _handleUnauthorizedAndRefresh();
        if (stale()) co_return;
        _connecting = false;
        if (refreshed) {
          // Even without a delay the retry goes through the timer, so it starts from the event
          // loop and not inside this attempt.
          _scheduleReconnect(std::chrono::milliseconds(0));
        } else {
          // The circuit holds back `connect` calls made during the pause, while the timer brings
          // the next attempt after it.
          _openAuthCircuit();
          _scheduleReconnect(kAuthCircuitPause);
        }
        co_return;
      }
      _logErrorRateLimited(QStringLiteral("sse_connect_status_%1").arg(status),
                           QStringLiteral("❌ SSE: Connection failed with status %1").arg(status));
      _tryRotateSseFallback(QStringLiteral("status_%1").arg(status), std::nullopt, status);
      _connecting = false;
      _scheduleReconnect();
      co_return;
    }

    // Set before the stream handlers can run, because they ignore a reply while this is false.
    _isConnected = true;
    _connecting = false;
    // A working stream wipes the record of failures, so the next break is retried at once: a count
    // of 0 gives a delay of 0.
    _reconnectAttempts = 0;
    _reconnectTimesMs.clear();
    _closeAuthCircuit();
    QString host = _hostOf(_activeBaseUrl);
    if (host.isEmpty()) host = _hostOf(_normalizedBaseUrl());
    if (_routing) {
      _routing->reportResolvedHost(host, QStringLiteral("sse"), _routing->callRoutingSessionActive());
      _routing->clearRealtimePenalty(host);
      _routing->reportObservedRealtimeLegacyRuntime(QStringLiteral("SSE active"), std::nullopt, true);
    }
    _splitter = SseLineSplitter();
    // The head-wait connections go first, since from here on the same signals mean stream data and
    // the end of the stream.
    QObject::disconnect(reply, nullptr, this, nullptr);
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, reply] { _onReadyRead(reply); });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] { _onStreamFinished(reply); });
    if (onConnected) onConnected();
    // `onConnected` may have disconnected or deleted the service.
    if (stale()) co_return;
    // Bytes that came with the head.
    if (_reply == reply && reply->bytesAvailable() > 0) _onReadyRead(reply);
    // A `finished` signal that fired during the head wait does not come again, so the end is
    // handled by hand. The `_reply` test covers a stream taken down while its first bytes were
    // read.
    if (_reply == reply && reply->isFinished()) _onStreamFinished(reply);
    co_return;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
    if (const auto* app = dynamic_cast<const AppException*>(&error)) failure = app->message();
  }
  // A teardown has already settled the state, so the failure of a stale attempt is neither logged
  // nor retried.
  if (stale() || !failure) co_return;
  _logErrorRateLimited(QStringLiteral("sse_connect_error"), QStringLiteral("❌ SSE: Connection error"), failure);
  if (_routing)
    _routing->reportObservedRealtimeLegacyRuntime(QStringLiteral("SSE connect error"), errorSummary(*failure), false);
  // Rotating before the retry lets the next attempt resolve its URL with the new index.
  _tryRotateSseFallback(QStringLiteral("connect_error"), failure);
  _closeClient();
  _isConnected = false;
  _connecting = false;
  _scheduleReconnect();
}

// ---- the open stream ------------------------------------------------------------------------

void SseNotificationService::_onReadyRead(QNetworkReply* reply) {
  // Data of a replaced reply is dropped, or it would be mixed into the splitter of the newer
  // stream.
  if (reply != _reply || !_isConnected) return;
  const uint64_t epoch = _attemptEpoch;
  const SseLineSplitter::Output out = _splitter.feed(reply->readAll());
  for (const QString& line : out.lines) {
    _handleLine(line);
    // A callback may have taken the stream down.
    if (epoch != _attemptEpoch) return;
  }
  // The lines before the bad one were handled above. The splitter yields nothing after a failure,
  // so the stream has to be replaced.
  if (out.error) _handleError(*out.error);
}

void SseNotificationService::_onStreamFinished(QNetworkReply* reply) {
  if (reply != _reply || !_isConnected) return;
  const uint64_t epoch = _attemptEpoch;
  // Leftover bytes are read first, so events that came just before the end or a network error are
  // not lost.
  if (reply->bytesAvailable() > 0) {
    _onReadyRead(reply);
    if (epoch != _attemptEpoch) return;
  }
  const QNetworkReply::NetworkError error = reply->error();
  // A close by the server is a normal end and goes on to `_handleDone`, which does not rotate the
  // host.
  if (error != QNetworkReply::NoError && error != QNetworkReply::RemoteHostClosedError) {
    _handleError(QStringLiteral("SocketException: ") + reply->errorString());
    return;
  }
  // Only a normal end delivers an unterminated last line; after a network error it is left out.
  const SseLineSplitter::Output out = _splitter.finish();
  for (const QString& line : out.lines) {
    _handleLine(line);
    if (epoch != _attemptEpoch) return;
  }
  if (out.error) {
    _handleError(*out.error);
    return;
  }
  _handleDone();
}

void SseNotificationService::_handleLine(const QString& line) {
  const SseDataLine read = SseDataLine::read(line);
  // A malformed line is passed over and the stream stays open, unlike after invalid UTF-8.
  if (read.kind == SseDataLine::Kind::malformed) {
    AppLogger::instance().w(QStringLiteral("⚠️ SSE: Failed to parse event: ") + line);
    return;
  }
  if (read.kind == SseDataLine::Kind::event) _handleEvent(read.event);
}

void SseNotificationService::_handleEvent(const Json& event) {
  const QString type = event.contains("type") ? sseNotificationValueText(event["type"]) : QString();
  AppLogger::instance().d(QStringLiteral("📬 SSE: Received event type=") + type);
  const EventCallback* callback = nullptr;
  if (type == QLatin1String("call_invite")) {
    callback = &onCallInvite;
  } else if (type == QLatin1String("call_cancel")) {
    callback = &onCallCancel;
  } else if (type == QLatin1String("call_ended")) {
    callback = &onCallEnded;
  } else if (type == QLatin1String("call_answered_elsewhere")) {
    callback = &onCallAnsweredElsewhere;
  } else if (type == QLatin1String("session_revoked")) {
    AppLogger::instance().w(QStringLiteral("🚫 SSE: Session revoked received"));
    callback = &onSessionRevoked;
  } else if (type == QLatin1String("chat_message")) {
    callback = &onChatMessage;
  } else if (type == QLatin1String("client_runtime_policy_changed")) {
    callback = &onRuntimePolicyChanged;
  } else if (type == QLatin1String("client_runtime_action")) {
    callback = &onRuntimeAction;
  } else if (type == QLatin1String("chat_message_updated") || type == QLatin1String("heartbeat") ||
             type == QLatin1String("ping")) {
    // These types are known but need no action, so they return before the log of unknown types.
    return;
  } else {
    AppLogger::instance().d(QStringLiteral("SSE: Unknown event type: ") + type);
    return;
  }
  if (!*callback) return;
  // A copy: the callback may replace itself.
  const EventCallback handler = *callback;
  try {
    // A standard exception from a handler is logged and stops here, so the stream and later events
    // go on.
    handler(event);
  } catch (const std::exception& error) {
    AppLogger::instance().e(QStringLiteral("❌ SSE: event handler failed: ") + type, QString::fromUtf8(error.what()));
  }
}

void SseNotificationService::_handleDone() {
  _logWarnRateLimited(QStringLiteral("sse_stream_done"), QStringLiteral("⚠️ SSE: Stream ended"));
  if (_routing)
    _routing->reportObservedRealtimeLegacyRuntime(QStringLiteral("SSE reconnecting"),
                                                  QStringLiteral("legacy_sse_stream_ended"), false);
  // `_isConnected` has to be cleared before the retry runs, since `connect` returns at once while
  // it is set.
  _disconnect();
  _scheduleReconnect();
}

void SseNotificationService::_handleError(const QString& error) {
  _logErrorRateLimited(QStringLiteral("sse_stream_error"), QStringLiteral("❌ SSE: Stream error"), error);
  if (_routing)
    _routing->reportObservedRealtimeLegacyRuntime(QStringLiteral("SSE stream error"), errorSummary(error), false);
  // Must precede `_disconnect`, which clears `_activeBaseUrl`; otherwise the base URL's host could
  // be penalized instead of the one that failed.
  _tryRotateSseFallback(QStringLiteral("stream_error"), error);
  _disconnect();
  _scheduleReconnect();
}

void SseNotificationService::_closeClient() {
  if (QNetworkReply* reply = _reply.data()) {
    _reply = nullptr;
    // Signals first, so that no line, error or end arrives after the teardown.
    QObject::disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    // Deferred, because the teardown can run from inside the reply's own signal.
    reply->deleteLater();
  }
  if (QNetworkAccessManager* http = _http.data()) {
    _http = nullptr;
    http->deleteLater();
  }
}

void SseNotificationService::_disconnect(const std::optional<QString>& reason, bool notify) {
  // Raised first, so that the attempt woken by the gate below sees itself as stale. The reconnect
  // timer is not touched here; stopping or starting it is up to the callers.
  ++_attemptEpoch;
  if (auto gate = std::exchange(_headGate, nullptr)) gate->release();
  _isConnected = false;
  _connecting = false;
  _activeBaseUrl.reset();
  _closeClient();
  _splitter = SseLineSplitter();
  if (notify && onDisconnected) {
    // Runs last and from a copy, since the handler may replace itself, start a new attempt or
    // delete the service.
    const auto handler = onDisconnected;
    try {
      handler(reason);
    } catch (const std::exception& error) {
      AppLogger::instance().e(QStringLiteral("❌ SSE: disconnect handler failed"), QString::fromUtf8(error.what()));
    }
  }
}

// ---- reconnect schedule ---------------------------------------------------------------------

std::chrono::milliseconds SseNotificationService::reconnectDelayFor(int attempts, int jitterMs) {
  const int n = std::clamp(attempts, 0, 8);
  if (n == 0) return std::chrono::milliseconds(0);
  // Doubles with each attempt: 1, 2 and 3 give 1000, 2000 and 4000 ms before the cap. The clamp to
  // 8 bounds the shift at 7, or 128,000 ms. The jitter is added after the cap, so the result can
  // exceed `kMaxBackoff` by up to 499 ms.
  const int64_t baseMs = std::min<int64_t>(int64_t(1000) << (n - 1), kMaxBackoff.count());
  return std::chrono::milliseconds(baseMs + std::clamp(jitterMs, 0, 499));
}

std::chrono::milliseconds SseNotificationService::_nextReconnectDelay() const {
  return reconnectDelayFor(_reconnectAttempts, static_cast<int>(QRandomGenerator::global()->bounded(500)));
}

bool SseNotificationService::_consumeReconnectBudget() {
  const int64_t now = _clock.monotonicMs();
  // A sliding window: times are appended in order, so expired ones sit at the front. An entry
  // exactly as old as the window still counts.
  while (!_reconnectTimesMs.empty() && now - _reconnectTimesMs.front() > kReconnectBudgetWindow.count())
    _reconnectTimesMs.pop_front();
  // A refusal is not recorded, so waiting alone frees the budget again.
  if (static_cast<int>(_reconnectTimesMs.size()) >= kReconnectBudget) return false;
  _reconnectTimesMs.push_back(now);
  return true;
}

void SseNotificationService::_scheduleReconnect(std::optional<std::chrono::milliseconds> forcedDelay) {
  // At the limit no timer is set and the retries end, until a successful connection, `reconnect`
  // or `dispose` clears the count.
  if (_reconnectAttempts >= kMaxReconnectAttempts) {
    AppLogger::instance().e(QStringLiteral("❌ SSE: Max reconnect attempts reached"));
    return;
  }
  // A retry that is already waiting keeps its time; another request neither moves it nor uses up
  // budget.
  if (_reconnectTimer->isActive()) return;
  const bool budget = _consumeReconnectBudget();
  // A forced delay goes through even with the budget spent, but it takes an entry when one is free
  // and raises the attempt count.
  if (budget || forcedDelay) {
    _reconnectTimer->stop();
    // Computed before the count rises, so the first retry has no delay and the second waits 1000
    // ms plus jitter.
    const std::chrono::milliseconds delay = forcedDelay ? *forcedDelay : _nextReconnectDelay();
    ++_reconnectAttempts;
    AppLogger::instance().d(QStringLiteral("🔄 SSE: Reconnecting in %1s (attempt %2/%3, slot=%4)")
                                .arg(QString::number(double(delay.count()) / 1000.0, 'f', 1))
                                .arg(_reconnectAttempts)
                                .arg(kMaxReconnectAttempts)
                                .arg(_slotKey));
    _reconnectTimer->start(delay);
    return;
  }
  _logWarnRateLimited(QStringLiteral("sse_reconnect_budget_exhausted"),
                      QStringLiteral("⚠️ SSE: reconnect budget exhausted, pausing retries"));
  _reconnectTimer->stop();
  // This pause is not counted as an attempt and so brings the limit no closer.
  _reconnectTimer->start(kBudgetPause);
}

void SseNotificationService::_onReconnectTimer() {
  // Runs on its own; `connect` catches every failure of the attempt.
  connect();
}

// ---- authentication ---------------------------------------------------------------------------

void SseNotificationService::_openAuthCircuit() {
  _authCircuitEndMs = _clock.monotonicMs() + kAuthCircuitPause.count();
  _logWarnRateLimited(QStringLiteral("sse_auth_circuit_opened"),
                      QStringLiteral("⚠️ SSE: auth circuit-breaker открыт на 30с"));
}

bool SseNotificationService::_isAuthCircuitOpen() {
  if (!_authCircuitEndMs) return false;
  // Expiry is noticed only on asking: the first check past the end clears the pause.
  if (_clock.monotonicMs() > *_authCircuitEndMs) {
    _authCircuitEndMs.reset();
    return false;
  }
  return true;
}

QCoro::Task<bool> SseNotificationService::_handleUnauthorizedAndRefresh() {
  _logWarnRateLimited(
      QStringLiteral("sse_401"),
      QStringLiteral("⚠️ SSE: 401 получен, пытаюсь refresh token перед reconnect"));
  const bool refreshed = co_await _refreshAuthTokenSingleFlight();
  co_return refreshed;
}

QCoro::Task<bool> SseNotificationService::_refreshAuthTokenSingleFlight() {
  const std::function<QCoro::Task<bool>()> start = [self = this]() { return self->_refreshAuthToken(); };
  // Callers that overlap share one refresh, so the refresh token is not sent twice in parallel.
  const bool refreshed = co_await _refreshFlight.run(start);
  co_return refreshed;
}

QCoro::Task<bool> SseNotificationService::_refreshAuthToken() {
  QPointer<SseNotificationService> guard(this);
  try {
    std::optional<QString> refreshToken;
    if (_tokens) refreshToken = co_await _tokens->getRefreshToken();
    if (!guard) co_return false;
    refreshToken = nonEmptyTrimmed(refreshToken);
    // Nothing is sent without a refresh token; the false result makes the attempt open the auth
    // pause.
    if (!refreshToken) {
      _logWarnRateLimited(QStringLiteral("sse_401_no_refresh_token"),
                          QStringLiteral("⚠️ SSE: refresh пропущен — нет refresh token"));
      co_return false;
    }
    // The refresh goes to the host that answered 401, as long as that is still known.
    const QString base = _activeBaseUrl ? *_activeBaseUrl : _resolveSseBaseUrl();
    const QString tlsSafe = _routing ? _routing->normalizeTlsSafeBaseUrl(base) : base;
    QNetworkRequest request(QUrl(tlsSafe + QStringLiteral("/api/v1/auth/refresh-token")));
    request.setRawHeader("Content-Type", "application/json");
    request.setTransferTimeout(static_cast<int>(kRefreshTimeout.count()));
    // A redirect is not followed, so the refresh token in the body goes nowhere else; the 3xx
    // status then counts as a failure below.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!_refreshHttp) _refreshHttp = new QNetworkAccessManager(this);
    Json body = Json::object();
    body["refresh_token"] = toStd(*refreshToken);
    QNetworkReply* reply = _refreshHttp->post(request, dumpJson(body));
    co_await reply;
    if (!guard) {
      reply->deleteLater();
      co_return false;
    }
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) throw AppException(QStringLiteral("SocketException: ") + reply->errorString());
    const int status = statusAttribute.toInt();
    const QByteArray payload = reply->readAll();
    if (status < 200 || status > 299) {
      _logWarnRateLimited(QStringLiteral("sse_refresh_failed_status"),
                          QStringLiteral("⚠️ SSE: refresh token failed with status %1").arg(status));
      co_return false;
    }
    // An empty success body is read as an empty object and so ends in the missing-token warning,
    // not in a format error.
    Json decoded = Json::object();
    if (!payload.trimmed().isEmpty()) {
      std::optional<Json> parsed = parseJson(payload);
      if (!parsed || !parsed->is_object())
        throw AppException(QStringLiteral("FormatException: refresh response is not an object"));
      decoded = std::move(*parsed);
    }
    const QString token = decoded.contains("token") ? sseNotificationValueText(decoded["token"]) : QString();
    if (decoded.contains("token") && !decoded["token"].is_null() && !token.isEmpty()) {
      // Set before the save is awaited, so an attempt that starts meanwhile already has the new
      // token.
      _bearerToken = token;
      if (_tokens) co_await _tokens->saveToken(token);
      // The new token was received, so the result stays true even when the service is gone.
      if (!guard) co_return true;
      const QString newRefresh =
          decoded.contains("refresh_token") ? sseNotificationValueText(decoded["refresh_token"]) : QString();
      // An answer without a new refresh token leaves the stored one in place.
      if (!newRefresh.isEmpty() && _tokens) co_await _tokens->saveRefreshToken(newRefresh);
      if (!guard) co_return true;
      _closeAuthCircuit();
      co_return true;
    }
    _logWarnRateLimited(QStringLiteral("sse_refresh_missing_token"),
                        QStringLiteral("⚠️ SSE: refresh response не содержит token"));
    co_return false;
  } catch (const std::exception& error) {
    // Standard exceptions end as a false result. Logging needs the service's own state and is left
    // out when the service is gone.
    if (guard) {
      const auto* app = dynamic_cast<const AppException*>(&error);
      _logWarnRateLimited(QStringLiteral("sse_refresh_exception"),
                          QStringLiteral("⚠️ SSE: refresh token exception"),
                          app ? app->message() : QString::fromUtf8(error.what()));
    }
  }
  co_return false;
}

// ---- logging --------------------------------------------------------------------------------

QString SseNotificationService::errorSummary(const QString& error) {
  const QString text = error.trimmed();
  if (text.isEmpty()) return QStringLiteral("unknown_error");
  // A cut text is 183 characters long: 180 of the original and three dots.
  if (text.size() > 180) return text.left(180) + QStringLiteral("...");
  return text;
}

void SseNotificationService::_logRateLimited(const QString& key, const QString& message,
                                             const std::optional<QString>& error, LogRateLevel level) {
  LogRateLimitState& state = _logRates[key];
  const int64_t now = _clock.monotonicMs();
  // The first message of a key is logged at once, because `lastMs` is still unset. Two repeats
  // within `kLogInterval` are only counted, and the next one after it carries " (suppressed 2)".
  if (state.lastMs && now - *state.lastMs < kLogInterval.count()) {
    ++state.suppressed;
    return;
  }
  const QString suffix = state.suppressed > 0 ? QStringLiteral(" (suppressed %1)").arg(state.suppressed) : QString();
  if (level == LogRateLevel::error) {
    AppLogger::instance().e(message + suffix, error);
  } else {
    AppLogger::instance().w(message + suffix, std::nullopt, error);
  }
  state.suppressed = 0;
  state.lastMs = now;
}

}  // namespace tamrix
