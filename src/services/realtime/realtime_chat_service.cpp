/*
 * Keeps one current realtime transport, QUIC or WebSocket, and turns its events into the service's
 * notifications. A connect attempt reads the token and the transport preference, builds or reuses
 * a transport under a key, and binds listeners that lead to one dispatcher. QUIC failures come
 * back through a fallback handler, which either schedules another QUIC attempt or starts a
 * cooldown during which WebSocket is chosen. A rejected token leads to a single shared refresh
 * instead. Timers, retry counters and the cooldown flag carry state between attempts, so a change
 * to one path must leave them consistent for the others.
 */
#include "services/realtime/realtime_chat_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "services/realtime/realtime_addressing.h"
#include "services/realtime/realtime_routing.h"
#include "services/realtime/realtime_session.h"
#include "services/realtime/realtime_transport_client.h"
#include "services/realtime/websocket_service.h"
#include "utils/json_text_form.h"

#include <exception>
#include <initializer_list>

namespace tamrix {
namespace {

// These labels are compared as well as logged: the dispatcher and the fallback handler test for
// kQuic to tell a QUIC transport from a WebSocket one.
const QString kQuic = QStringLiteral("QUIC");
const QString kWs = QStringLiteral("WS");

// The payload's key, null when absent or when the payload is not a map.
Json field(const Json& payload, const char* key) {
  if (!payload.is_object()) return Json();
  const auto it = payload.find(key);
  // An absent key and an explicit null give the same result, so callers need a single is_null
  // test.
  return it == payload.end() ? Json() : *it;
}

// The first of the keys whose value is present and not null.
Json firstOf(const Json& payload, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    Json value = field(payload, key);
    // A present null is skipped, so {"chatId": null, "chat_id": 7} yields 7, while false, 0 and ""
    // count as values and end the search.
    if (!value.is_null()) return value;
  }
  return Json();
}

// `outer`.`inner`: null when `outer` is absent; a value of `outer` that is not a map throws, so
// that the handler of this event fails (and is logged) rather than reading nonsense.
Json nested(const Json& payload, const char* outer, const char* inner) {
  const Json container = field(payload, outer);
  // An outer key holding null is treated as absent, so only a string, number, boolean or array
  // there reaches the throw.
  if (container.is_null()) return Json();
  if (!container.is_object())
    throw std::runtime_error(std::string("type '") + container.type_name() + "' is not a subtype of type 'Map'");
  return field(container, inner);
}

QString exceptionText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Missing text is logged as JSON null rather than as an empty string, which keeps the two apart in
// the log.
Json realtimeChatOptionalText(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(); }

}  // namespace

RealtimeChatService::RealtimeChatService(RealtimeSession& session, RealtimeAddressing& addressing,
                                         RealtimeRouting& routing, TransportPreferenceCache& preferences, Clock& clock,
                                         QObject* parent)
    : QObject(parent),
      _session(session),
      _addressing(addressing),
      _routing(routing),
      _preferences(preferences),
      _clock(clock) {
  _quicRetryTimer = _clock.createTimer(this);
  // The returned task is dropped on purpose of use: a QCoro task starts at once and runs on by
  // itself, which is why the coroutine takes a QPointer and checks it again after suspending.
  QObject::connect(_quicRetryTimer, &ClockTimer::timeout, this,
                   [this] { _connectRealtimeTransport(QPointer<RealtimeChatService>(this)); });
  _cooldownTimer = _clock.createTimer(this);
  QObject::connect(_cooldownTimer, &ClockTimer::timeout, this, [this] {
    // Expiry only lifts the bar on QUIC. A running WebSocket transport is kept, and the next
    // connect goes on to ask the stored preference and the routing again.
    _wsCooldown = false;
    remoteLogger().i(QStringLiteral("QUIC_RT_RECOVERY event=cooldown_expired reason=") + _cooldownExpiredReason);
  });
  _tokenWaitTimer = _clock.createTimer(this);
  QObject::connect(_tokenWaitTimer, &ClockTimer::timeout, this,
                   [this] { _connectRealtimeTransport(QPointer<RealtimeChatService>(this)); });
}

RealtimeChatService::~RealtimeChatService() = default;

void RealtimeChatService::connectWebSocket() { _connectRealtimeTransport(QPointer<RealtimeChatService>(this)); }

void RealtimeChatService::disconnectWebSocket() {
  _quicRetryTimer->stop();
  _cooldownTimer->stop();
  _disposeTransportOnly();
  // The flag must fall together with its timer: left set after the timer is stopped, it would keep
  // QUIC off with no expiry to lift it.
  _wsCooldown = false;
  _quicRetryAttempts = 0;
}

bool RealtimeChatService::isWebSocketConnected() const { return _transport && _transport->isConnected(); }

bool RealtimeChatService::isWebSocketConnecting() const { return _transport && _transport->isConnecting(); }

// Works through `self` rather than `this`, because the service can be destroyed while the
// coroutine is suspended.
QCoro::Task<bool> RealtimeChatService::_shouldPreferQuic(QPointer<RealtimeChatService> self) {
  // During the cooldown, or with no QUIC factory set, the answer is no before the preference is
  // even read.
  if (!self || self->_wsCooldown || !self->_quicFactory) co_return false;
  auto reading = self->_preferences.get();
  const TransportPreference cached = co_await reading;
  // The service may have gone while the preference was read.
  if (!self) co_return false;
  // A stored WS preference wins even when routing would allow QUIC; any other value leaves the
  // decision to routing.
  if (cached == TransportPreference::ws) {
    self->_log.info(QStringLiteral("🔁 sticky cache: WS preferred for current network"));
    co_return false;
  }
  co_return self->_routing.isQuicWantedAndAvailable();
}

// The public connect call, the retry and token timers and the switch after a fallback all end
// here. It may be called while a transport is up, and leaves that transport alone as long as the
// key still matches.
QCoro::Task<void> RealtimeChatService::_connectRealtimeTransport(QPointer<RealtimeChatService> self) {
  if (!self) co_return;
  const std::optional<QString> token = self->_session.sessionToken();
  const QString baseUrl = self->_addressing.currentBaseUrl();
  auto preference = _shouldPreferQuic(self);
  const bool preferQuic = co_await preference;
  if (!self) co_return;

  if (!token) {
    self->_tokenWaitTimer->stop();
    // The counter is raised before it is logged, so the first wait shows as 1. Once the budget is
    // used up no timer is started, and the counter returns to zero so that a later connect begins
    // a new series.
    if (self->_tokenWaitRetries < kMaxTokenWaitRetries) {
      const int n = ++self->_tokenWaitRetries;
      self->_log.warning(QStringLiteral("🔌 WebSocket: токен пока null, retry %1/10 через 300мс").arg(n));
      self->_tokenWaitTimer->start(kTokenWaitDelay);
    } else {
      self->_log.warning(QStringLiteral(
          "🔌 WebSocket: токен всё ещё null после 10 попыток — сдаёмся (вероятно logout, не race condition)."));
      self->_tokenWaitRetries = 0;
    }
    co_return;
  }
  if (self->_tokenWaitRetries > 0) {
    self->_log.info(QStringLiteral("🔌 WebSocket: токен восстановлен после %1 retry").arg(self->_tokenWaitRetries));
    self->_tokenWaitRetries = 0;
  }
  // This attempt may have come from another caller while the token timer was still pending; a late
  // tick would then run the whole attempt a second time.
  self->_tokenWaitTimer->stop();

  // Transport kind, base URL and token together identify a connection, so a new token, another
  // server or a changed preference forces a new transport. The key contains the token itself, so
  // keep it out of log messages.
  const QString key = (preferQuic ? QStringLiteral("quic") : QStringLiteral("legacy")) + QStringLiteral("::") +
                      baseUrl + QStringLiteral("::") + *token;
  // A transport with the same key that is neither connected nor connecting passes this test and
  // the next one, and is reused by the connect() at the end.
  if (self->_transport && self->_transportKey == key &&
      (self->_transport->isConnected() || self->_transport->isConnecting())) {
    self->_log.info(QStringLiteral("🔌 Realtime transport уже подключен или подключается"));
    co_return;
  }
  if (self->_transport && self->_transportKey != key) {
    self->_log.info(QStringLiteral("🔄 Realtime transport config changed, recreating instance"));
    self->_disposeTransportOnly();
  }
  if (!self->_transport) {
    RealtimeTransportClient* transport = nullptr;
    QString label;
    if (preferQuic) {
      // The guard turns a callback that arrives after the service is gone into a no-op.
      QPointer<RealtimeChatService> guard = self;
      FallbackCallback fallback = [guard](const QString& reason, const std::optional<QString>& error) {
        if (guard) guard->_handleQuicFallback(reason, error);
      };
      transport =
          self->_quicFactory(baseUrl, self->_nextQuicDebugSessionId(), std::move(fallback), *token, self.data());
      label = kQuic;
    } else {
      transport = new WebSocketService(baseUrl, *token, self->_addressing, self->_routing, self->_clock, self.data());
      label = kWs;
    }
    // The members are set before connect() runs, because a failure raised during it already needs
    // them: _handleQuicFallback ignores ordinary failures unless there is a transport and its
    // label is kQuic.
    self->_transport = transport;
    self->_transportKey = key;
    self->_transportLabel = label;
    self->_bindTransportListeners(transport, label);
  }
  self->_transport->connect();
}

QString RealtimeChatService::_nextQuicDebugSessionId() {
  ++_debugSessionCounter;
  // The counter separates ids made within the same millisecond: two sessions created at 1000 ms
  // could be "rt-1000-1" and "rt-1000-2".
  return QStringLiteral("rt-%1-%2").arg(_clock.nowMs()).arg(_debugSessionCounter);
}

// Call this once for each new transport, as it does not check for handlers already bound. The
// fixed types go through _dispatch, while external handlers are attached directly and receive the
// payload without passing through it.
void RealtimeChatService::_bindTransportListeners(RealtimeTransportClient* transport, const QString& label) {
  // A type missing from this list does not reach _dispatch, so a new branch there needs an entry
  // here too.
  static const char* const kTypes[] = {"connected",
                                       "chat_message",
                                       "chat_message_updated",
                                       "chat_message_edited",
                                       "chat_message_deleted",
                                       "chat_message_deleted_for_me",
                                       "task_comment_added",
                                       "task_deleted",
                                       "message_read",
                                       "message_delivered",
                                       "messages_delivered",
                                       "message_reaction_added",
                                       "message_reaction_removed",
                                       "typing",
                                       "typing_stop",
                                       "chat_updated",
                                       "chat_created",
                                       "chat_invite",
                                       "chat_invite_declined",
                                       "contact_request",
                                       "fallback_required",
                                       "auth_failed"};
  QPointer<RealtimeChatService> guard(this);
  for (const char* type : kTypes) {
    const QString name = QString::fromLatin1(type);
    // The label is captured by value, so an event is attributed to the transport that raised it
    // even if the service has since moved on to another.
    transport->on(name, makeRealtimeHandler([guard, label, name](const Json& payload) {
                    if (guard) guard->_dispatch(label, name, payload);
                  }));
  }
  // Handlers registered earlier are attached to each new transport, which is how they survive a
  // reconnect.
  for (const auto& [type, handler] : _external.all()) transport->on(type, handler);
}

void RealtimeChatService::_dropTransport(RealtimeTransportClient* transport) {
  if (!transport) return;
  // Deleted later: the transport may be in the middle of delivering the event that dropped it.
  transport->disconnect();
  transport->deleteLater();
}

void RealtimeChatService::_disposeTransportOnly() {
  _quicRetryTimer->stop();
  RealtimeTransportClient* transport = _transport;
  // The members are cleared before the old transport is disconnected, so an ordinary fallback
  // raised by disconnect() finds no current transport and returns early.
  _transport = nullptr;
  _transportKey.clear();
  _transportLabel.clear();
  _dropTransport(transport);
}

void RealtimeChatService::_savePreference(TransportPreference preference) {
  auto saving = _preferences.set(preference);  // not awaited: the write must not hold up the channel
  (void)saving;
}

// The shape handed on differs by branch: new messages, task events and contact requests go out as
// received, while updates are wrapped in a map whose "type" or "action" tells the listener what
// happened.
void RealtimeChatService::_dispatch(const QString& label, const QString& type, const Json& payload) {
  auto& remote = remoteLogger();
  const std::string t = type.toStdString();
  if (t == "connected") {
    if (label == kQuic) {
      // A successful connection restores the full retry budget, so the limits apply to failures in
      // a row and not to the whole lifetime of the service.
      _quicRetryAttempts = 0;
      _quicRetryTimer->stop();
      remote.i(QStringLiteral("QUIC_RT_RECOVERY event=connected budget_reset=true"));
      _savePreference(TransportPreference::quic);
    } else {
      // While WS is the stored value, _shouldPreferQuic answers no whether or not the cooldown is
      // running.
      _savePreference(TransportPreference::ws);
    }
  } else if (t == "chat_message") {
    _log.info(QStringLiteral("📨 Получено новое сообщение через ") + label);
    remote.i(label + QStringLiteral(": chat_message"), Json{{"chat_id", firstOf(payload, {"chatId", "chat_id"})},
                                                            {"from", firstOf(payload, {"senderId", "sender_id"})}});
    onNewMessage(payload);
  } else if (t == "chat_message_updated") {
    _log.info(QStringLiteral("🔄 Получено chat_message_updated через ") + label);
    Json chatId = firstOf(payload, {"chatId", "chat_id"});
    // The chat id may sit at the top level or under "data". A "data" of another type than a map
    // throws here, and no update is sent for the event.
    if (chatId.is_null()) chatId = nested(payload, "data", "chatId");
    onMessageUpdated(Json{{"type", "chat_message_updated"}, {"chatId", chatId}, {"data", payload}});
  } else if (t == "chat_message_edited") {
    _log.info(QStringLiteral("🔄 Получено chat_message_edited через ") + label);
    Json content = nested(payload, "message", "text");
    // The "content" key is consulted only when "text" is absent or null: {"content": "hi"} gives
    // "hi", but an empty "text" counts as present and is kept.
    if (content.is_null()) content = nested(payload, "message", "content");
    onMessageUpdated(Json{{"action", "edit"},
                          {"messageId", field(payload, "messageId")},
                          {"chatId", field(payload, "chatId")},
                          {"content", content},
                          {"message", field(payload, "message")},
                          {"type", "chat_message_edited"},
                          {"data", payload}});
  } else if (t == "chat_message_deleted" || t == "chat_message_deleted_for_me") {
    _log.info(QStringLiteral("🗑️ Получено %1 через %2").arg(type, label));
    // Both kinds of deletion produce the same map, without "type" or "data", so listeners have to
    // recognise it by "action".
    onMessageUpdated(
        Json{{"action", "delete"}, {"messageId", field(payload, "messageId")}, {"chatId", field(payload, "chatId")}});
  } else if (t == "task_comment_added") {
    _log.info(QStringLiteral("💬 Получено task_comment_added через ") + label);
    Q_EMIT taskEvent(type, payload);
  } else if (t == "task_deleted") {
    _log.info(QStringLiteral("🗑️ Получено task_deleted через ") + label);
    Q_EMIT taskEvent(type, payload);
  } else if (t == "message_read") {
    // The reader arrives as "readBy" and is handed on as "userId"; listeners that need the
    // original names find them under "data".
    onMessageUpdated(Json{{"type", "message_read"},
                          {"messageId", field(payload, "messageId")},
                          {"chatId", field(payload, "chatId")},
                          {"userId", field(payload, "readBy")},
                          {"data", payload}});
  } else if (t == "message_delivered") {
    _log.info(QStringLiteral("📨 Получено message_delivered через ") + label);
    onMessageUpdated(Json{{"type", "message_delivered"},
                          {"messageId", field(payload, "messageId")},
                          {"chatId", field(payload, "chatId")},
                          {"deliveredTo", field(payload, "deliveredTo")},
                          {"data", payload}});
  } else if (t == "messages_delivered") {
    onMessageUpdated(Json{{"type", "messages_delivered"},
                          {"chatId", field(payload, "chatId")},
                          {"messageId", field(payload, "messageId")},
                          {"deliveredTo", field(payload, "deliveredTo")},
                          {"count", field(payload, "count")},
                          {"data", payload}});
  } else if (t == "message_reaction_added" || t == "message_reaction_removed") {
    onMessageUpdated(Json{{"type", t}, {"chatId", field(payload, "chatId")}, {"data", payload}});
  } else if (t == "typing" || t == "typing_stop") {
    _log.info(QStringLiteral("⌨️ Получен typing индикатор через ") + label);
    // A member who stopped typing says so (a false flag, or a stop event): the indicator goes at
    // once instead of lingering until its own timer runs out.
    const Json flag = firstOf(payload, {"isTyping", "is_typing"});
    // A missing or non-boolean flag counts as typing: "typing" without a flag gives true, "typing"
    // with false gives false, and "typing_stop" gives false whatever its flag says.
    const bool typing = t == "typing" && !(flag.is_boolean() && !flag.get<bool>());
    // The ids in either spelling, as the other events of this fan-out read them.
    onTypingEvent(Json{{"chatId", firstOf(payload, {"chatId", "chat_id"})},
                       {"userId", firstOf(payload, {"userId", "user_id"})},
                       {"isTyping", typing},
                       {"userName", firstOf(payload, {"userName", "user_name"})}});
  } else if (t == "chat_updated") {
    onMessageUpdated(Json{{"type", "chat_updated"},
                          {"chatId", field(payload, "chatId")},
                          {"title", field(payload, "title")},
                          {"updatedBy", field(payload, "updatedBy")},
                          {"data", payload}});
  } else if (t == "chat_created" || t == "chat_invite" || t == "chat_invite_declined") {
    Json chatId = firstOf(payload, {"chatId", "chat_id"});
    if (chatId.is_null()) chatId = nested(payload, "data", "chatId");
    onMessageUpdated(Json{{"type", t}, {"chatId", chatId}, {"data", payload}});
  } else if (t == "contact_request") {
    remote.i(label + QStringLiteral(": contact_request"),
             Json{{"from_slot_id", field(payload, "from_slot_id")}, {"from_name", field(payload, "from_name")}});
    onContactRequest(payload);
  } else if (t == "fallback_required") {
    const auto reasonText = jsonTextForm(field(payload, "reason"));
    // With no usable text the reason becomes one that maxRetryAttemptsForReason lists, so an
    // unexplained fallback can still be retried over QUIC.
    const QString reason =
        reasonText && !reasonText->trimmed().isEmpty() ? *reasonText : QStringLiteral("transport_listener_fallback");
    _handleQuicFallback(reason, jsonTextForm(field(payload, "error")));
  } else if (t == "auth_failed") {
    const QString reason = jsonTextForm(field(payload, "reason")).value_or(QStringLiteral("auth_failed"));
    _log.warning(QStringLiteral("🛑 %1 auth_failed: reason=%2").arg(label, reason));
    remote.w(QStringLiteral("QUIC_RT_RECOVERY event=server_auth_failed reason=") + reason, std::nullopt, std::nullopt,
             Json{{"event", "server_auth_failed"}, {"reason", toStd(reason)}, {"transport", toStd(label)}});
    // The fixed reason "auth_invalid" selects the token refresh path instead of a QUIC retry, and
    // the server's own reason moves into the error text: "expired" becomes
    // "server_auth_failed:expired".
    _handleQuicFallback(QStringLiteral("auth_invalid"), QStringLiteral("server_auth_failed:") + reason);
  }
}

bool RealtimeChatService::canRetryQuicFallback(const QString& reason) { return maxRetryAttemptsForReason(reason) > 0; }

// Reasons are matched by their exact text. An unlisted one gets 0, which sends the channel to
// WebSocket on the first failure, so a new transient reason must be added here to be retried.
int RealtimeChatService::maxRetryAttemptsForReason(const QString& reason) {
  if (reason == QLatin1String("quic_connect_failed")) return 4;
  static const QStringList kTransient = {QStringLiteral("quic_read_error"),
                                         QStringLiteral("quic_write_error"),
                                         QStringLiteral("quic_stream_closed"),
                                         QStringLiteral("pong_timeout"),
                                         QStringLiteral("resume_stale_pong"),
                                         QStringLiteral("transport_listener_fallback"),
                                         QStringLiteral("android_network_path_change")};
  return kTransient.contains(reason) ? 3 : 0;
}

// The delay grows linearly with the attempt, which counts from 1: a failed connect waits 5, 10, 15
// and 20 seconds, a network path change 0.8, 1.6 and 2.4 seconds, and the other retried reasons 1,
// 2 and 3 seconds.
std::chrono::milliseconds RealtimeChatService::retryDelayForReason(const QString& reason, int attempt) {
  if (reason == QLatin1String("quic_connect_failed")) return std::chrono::milliseconds(attempt * 5000);
  if (reason == QLatin1String("android_network_path_change")) return std::chrono::milliseconds(attempt * 800);
  return std::chrono::milliseconds(attempt * 1000);
}

void RealtimeChatService::_handleQuicFallback(const QString& reason, const std::optional<QString>& error) {
  // The token case comes before the transport test, so a rejection is handled even when the
  // transport has already been dropped.
  if (reason == QLatin1String("auth_invalid")) {
    _handleAuthRejection(error.value_or(QString()));
    return;
  }
  // Late or repeated reports find the transport dropped, or a WebSocket in its place, and stop
  // here. Without this test one failure could use up several attempts.
  if (!_transport || _transportLabel != kQuic) return;
  auto& remote = remoteLogger();
  // One counter serves all reasons. After three pong timeouts without a connection in between, a
  // fourth goes to WebSocket because 3 < 3 fails, while a "quic_connect_failed" still gets attempt
  // 4 because its limit is 4.
  if (canRetryQuicFallback(reason) && _quicRetryAttempts < maxRetryAttemptsForReason(reason)) {
    const int n = ++_quicRetryAttempts;
    const auto delay = retryDelayForReason(reason, n);
    _log.warning(
        QStringLiteral("⚠️ QUIC realtime transient fallback -> retry QUIC (%1, attempt=%2)").arg(reason).arg(n));
    remote.i(QStringLiteral("QUIC_RT_RECOVERY event=retry_scheduled reason=%1 attempt=%2 delay_ms=%3")
                 .arg(reason)
                 .arg(n)
                 .arg(delay.count()),
             Json{{"event", "retry_scheduled"},
                  {"reason", toStd(reason)},
                  {"attempt", n},
                  {"delay_ms", delay.count()},
                  {"error", realtimeChatOptionalText(error)}});
    // Detached before it is disconnected, so that a second report raised by disconnect() is not
    // counted as another failure. The slot then stays empty until the retry timer or another
    // connect call fills it, and isWebSocketConnecting returns false during that wait.
    RealtimeTransportClient* transport = _transport;
    _transport = nullptr;
    _transportKey.clear();
    _transportLabel.clear();
    _dropTransport(transport);
    _quicRetryTimer->stop();
    _quicRetryTimer->start(delay);
    return;
  }
  _log.warning(QStringLiteral("⚠️ QUIC realtime fallback -> WebSocket (%1), cooldown 180s").arg(reason));
  remote.i(QStringLiteral("QUIC_RT_RECOVERY event=legacy_fallback_cooldown reason=%1 attempts=%2 cooldown_sec=180")
               .arg(reason)
               .arg(_quicRetryAttempts),
           Json{{"event", "legacy_fallback_cooldown"},
                {"reason", toStd(reason)},
                {"attempts", _quicRetryAttempts},
                {"cooldown_sec", 180},
                {"error", realtimeChatOptionalText(error)}});
  // The flag must be set before the connect at the end, since _shouldPreferQuic reads it as soon
  // as that coroutine starts. The stored preference cannot take its place, because its write is
  // not waited for.
  _wsCooldown = true;
  _quicRetryAttempts = 0;
  _quicRetryTimer->stop();
  _cooldownTimer->stop();
  _savePreference(TransportPreference::ws);
  // The text is kept for the log line written when the timer fires; the token rejection path sets
  // its own.
  _cooldownExpiredReason = QStringLiteral("will_retry_quic_on_next_reconnect");
  _cooldownTimer->start(kCooldown);
  _disposeTransportOnly();
  _connectRealtimeTransport(QPointer<RealtimeChatService>(this));
}

// Drops the transport, bars QUIC for the cooldown and asks for a new token. It opens no connection
// itself, so the channel stays down until a connect is requested again.
void RealtimeChatService::_handleAuthRejection(const QString& error) {
  _log.warning(
      QStringLiteral("🛑 QUIC realtime auth_invalid — backend rejected token, требуется re-auth"));
  remoteLogger().w(QStringLiteral("QUIC_RT_RECOVERY event=auth_invalid action=request_reauth_then_cooldown"),
                   std::nullopt, std::nullopt,
                   Json{{"event", "auth_invalid"},
                        {"reason", "auth_invalid"},
                        {"attempts", _quicRetryAttempts},
                        {"error", toStd(error)}});
  _quicRetryAttempts = 0;
  // Unlike the ordinary fallback, this path stores no WS preference, so the rejection does not
  // weigh on the choice of transport once the cooldown is over.
  _wsCooldown = true;
  _disposeTransportOnly();
  _cooldownTimer->stop();
  _cooldownExpiredReason = QStringLiteral("will_retry_quic_after_auth_refresh");
  _cooldownTimer->start(kCooldown);
  _requestTokenRefresh(QPointer<RealtimeChatService>(this));
}

QCoro::Task<void> RealtimeChatService::_requestTokenRefresh(QPointer<RealtimeChatService> self) {
  if (!self) co_return;
  // Rejections in a row (a QUIC transport reports each twice) share one refresh.
  if (self->_refreshFlight.inFlight()) co_return;
  // The refresh gets its own guarded pointer to the session and uses nothing of the service, so it
  // does not depend on the service staying alive.
  QPointer<RealtimeSession> session(&self->_session);
  auto refresh = [session]() -> QCoro::Task<bool> { return _refreshTokenOnce(session); };
  bool ok = co_await self->_refreshFlight.run(refresh);
  (void)ok;
}

QCoro::Task<bool> RealtimeChatService::_refreshTokenOnce(QPointer<RealtimeSession> session) {
  // A logger of its own, because the service and its _log may be gone by the time the refresh
  // answers.
  const LeveledLogger log(QStringLiteral("RealtimeChatService"));
  auto& remote = remoteLogger();
  if (!session) co_return false;
  bool success = false;
  try {
    success = co_await session->refreshToken();
  } catch (...) {
    // An exception counts as a failed refresh and ends here, so it does not reach whoever awaits
    // the shared flight.
    const QString error = exceptionText(std::current_exception());
    log.warning(QStringLiteral("⚠️ Auth refresh после auth_invalid провалился: ") + error);
    remote.e(QStringLiteral("QUIC_RT_RECOVERY event=auth_refresh_error"), error);
    co_return false;
  }
  remote.i(QStringLiteral("QUIC_RT_RECOVERY event=auth_refresh_completed result=") +
               (success ? QStringLiteral("success") : QStringLiteral("failed")),
           Json{{"event", "auth_refresh_completed"}, {"success", success}});
  // Neither result reconnects or shortens the cooldown. A new token takes effect at the next
  // connect, which reads it from the session and builds the transport key from it.
  if (success) {
    remote.i(QStringLiteral("QUIC_RT_RECOVERY event=auth_refresh_ok_keep_cooldown cooldown_sec=180"),
             Json{{"event", "auth_refresh_ok_keep_cooldown"},
                  {"cooldown_sec", 180},
                  {"reason", "token_validity_does_not_imply_ws_upgrade_availability"}});
  } else {
    log.warning(QStringLiteral(
        "🛑 refreshToken=false — выдерживаем cooldown 180s, не ретраим сразу"));
    remote.w(QStringLiteral("QUIC_RT_RECOVERY event=auth_refresh_failed_cooldown_held cooldown_sec=180"), std::nullopt,
             std::nullopt, Json{{"event", "auth_refresh_failed_cooldown_held"}, {"cooldown_sec", 180}});
  }
  co_return success;
}

void RealtimeChatService::addExternalListener(const QString& type, RealtimeHandler handler) {
  // The stored entry serves transports created later, while the current one, if there is one, gets
  // the handler directly. With no transport the handler simply waits for _bindTransportListeners.
  _external.add(type, handler);
  if (_transport) _transport->on(type, handler);
}

void RealtimeChatService::removeExternalListener(const QString& type, const RealtimeHandler& handler) {
  if (!_external.contains(type)) return;
  // The handler has to leave both the registry and the live transport: left in the registry, it
  // would be bound again to the next transport.
  _external.remove(type, handler, true);
  if (_transport) _transport->off(type, handler);
}

void RealtimeChatService::onNewMessage(const Json& payload) {
  // Buffered before the signal goes out, so a listener that calls recentNewMessageEventsForChat in
  // response already finds this message.
  _bufferNewMessageEvent(payload);
  Q_EMIT newMessage(payload);
}

std::optional<int64_t> RealtimeChatService::extractChatId(const Json& payload) {
  Json value = firstOf(payload, {"chatId", "chat_id"});
  if (value.is_null()) {
    const Json message = field(payload, "message");
    // A "message" that is not a map is ignored here instead of throwing as nested() does, because
    // the caller still has to emit the message after buffering.
    if (message.is_object()) value = firstOf(message, {"chat_id", "chatId"});
  }
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<int64_t>();
  // Values other than integers go through their text: the string "42" gives 42, while "4x", an
  // empty string or a number too large for 64 bits fails to parse and gives nullopt.
  const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString::fromUtf8(dumpJson(value));
  bool ok = false;
  const qlonglong parsed = text.toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return parsed;
}

void RealtimeChatService::_bufferNewMessageEvent(const Json& payload) {
  const auto chatId = extractChatId(payload);
  // A message without a readable chat id is not kept for replay, but onNewMessage still emits it.
  if (!chatId) return;
  // Pruning can erase map entries, so it has to come before the reference to this chat's queue is
  // taken.
  _pruneNewMessageReplayBuffer();
  auto& queue = _replay[*chatId];
  // Appending at the back keeps each queue in arrival order. Both the size trim below and the
  // pruning by age rely on that, as they remove from the front.
  queue.push_back({_clock.nowMs(), payload});
  while (queue.size() > static_cast<size_t>(kReplayPerChat)) queue.pop_front();
}

void RealtimeChatService::_pruneNewMessageReplayBuffer() {
  // An event exactly as old as the window is kept. With a window of 1000 ms at time 5000 the
  // cutoff is 4000, so an event from 3999 goes and one from 4000 stays.
  const int64_t cutoff = _clock.nowMs() - kReplayWindowMs;
  for (auto it = _replay.begin(); it != _replay.end();) {
    auto& queue = it->second;
    while (!queue.empty() && queue.front().receivedAtMs < cutoff) queue.pop_front();
    // erase returns the next valid iterator, so the loop can go on. Removing empty queues keeps
    // the map from holding an entry for chats that have gone quiet.
    it = queue.empty() ? _replay.erase(it) : std::next(it);
  }
}

std::vector<Json> RealtimeChatService::recentNewMessageEventsForChat(int64_t chatId) {
  // Pruned on reading too, since events age even when no new message arrives to trigger it.
  _pruneNewMessageReplayBuffer();
  std::vector<Json> out;
  const auto it = _replay.find(chatId);
  if (it == _replay.end()) return out;
  // Payloads are copied out oldest first and stay in the buffer, so repeated calls within the
  // window return them again; an unknown chat gives an empty list.
  for (const auto& event : it->second) out.push_back(event.payload);
  return out;
}

}  // namespace tamrix
