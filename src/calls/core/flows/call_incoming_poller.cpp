/*
 * Asks the server for pending incoming calls on a self-renewing timer and hands the first usable
 * one to the invite hook. A poll runs as a coroutine that reads its guards, awaits the request and
 * then arms the one-shot timer again through scheduleNextIncomingPoll. _nextPollAtMs keeps the due
 * time beside the timer, and early checks and fast triggers are measured against it. Failures
 * stretch the delay through _errorCount, which a success or a fast trigger resets. The outside is
 * reached through hooks, and apart from get they are tested before they are called.
 */
#include "calls/core/flows/call_incoming_poller.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_log.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"

#include <QPointer>

namespace tamrix {

namespace {

// The first key that is present and not null decides the result, even when its text trims to
// nothing. A value that is not a string is taken as its JSON text, so an id of 42 becomes "42".
QString trimmedText(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    const auto it = map.find(key);
    if (it == map.end() || it->is_null()) continue;
    if (it->is_string()) return QString::fromStdString(it->get<std::string>()).trimmed();
    return QString::fromUtf8(dumpJson(*it)).trimmed();
  }
  return {};
}

std::optional<QString> nonEmpty(const QString& text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

CallIncomingPoller::CallIncomingPoller(Clock& clock, CallLog& log, Hooks hooks, QObject* parent)
    : QObject(parent), _clock(clock), _log(log), _h(std::move(hooks)) {}

// Disabling stops the timer and forgets the due time. Enabling only sets the flag and arms
// nothing.
void CallIncomingPoller::setEnabled(bool enabled) {
  _enabled = enabled;
  if (enabled) return;
  stop();
  _nextPollAtMs.reset();
}

void CallIncomingPoller::start() {
  if (!_enabled) return;
  if (_timer) _timer->stop();
  _nextPollAtMs.reset();
  _errorCount = 0;
  scheduleNextIncomingPoll(std::chrono::milliseconds(0), QStringLiteral("start"));
  // start() may run again on the same object. Without dropping the earlier connection, one
  // fallback update would reach the handler twice.
  QObject::disconnect(_runtime);
  _runtime = connect(&QuicRoutingConfig::runtimeUpdates(), &QuicRoutingConfig::runtimeUpdated, this,
                     [this](const QuicRuntimeStatus& status) {
                       if (status.service != QuicServiceKind::realtimeChat) return;
                       // Both the current and the fallback transport must be legacy; an update
                       // with only one of them set so triggers nothing.
                       if (status.transport == QuicTransportKind::legacy &&
                           status.fallbackTransport == QuicTransportKind::legacy)
                         triggerIncomingPollFast(QStringLiteral("quic_rt_fallback"));
                     });
}

void CallIncomingPoller::stop() {
  if (_timer) _timer->stop();
  QObject::disconnect(_runtime);
}

// A missing health hook counts as unhealthy and gives the shorter interval.
std::chrono::milliseconds CallIncomingPoller::baseInterval() const {
  return _h.realtimeHealthy && _h.realtimeHealthy() ? kHealthyInterval : kUnhealthyInterval;
}

// The argument is the number of failures before this one, so failures in a row wait 12, 20, 35 and
// 60 s, then 60 s again. The clamp keeps the index inside the table.
std::chrono::milliseconds CallIncomingPoller::errorBackoff(int errorCount) {
  static constexpr int kSeconds[] = {12, 20, 35, 60};
  return std::chrono::seconds(kSeconds[std::clamp(errorCount, 0, 3)]);
}

void CallIncomingPoller::scheduleNextIncomingPoll(std::chrono::milliseconds delay, const QString& reason) {
  if (!_enabled) return;
  if (delay.count() < 0) delay = std::chrono::milliseconds(0);
  // The due time is on the monotonic clock, so a change of the system's wall time does not move
  // it.
  _nextPollAtMs = _clock.monotonicMs() + delay.count();
  _arm(delay);
  if (reason != QLatin1String("success"))
    _log.add(QStringLiteral("📞 incoming-poll next in %1s (reason=%2)").arg(delay.count() / 1000).arg(reason));
}

void CallIncomingPoller::_arm(std::chrono::milliseconds delay) {
  // Stopping first means a new delay replaces the pending one, so at most one poll is waiting.
  // This happens even when the checks below then refuse to arm.
  if (_timer) _timer->stop();
  if (!_enabled || (_h.disposed && _h.disposed())) return;
  if (!_timer) {
    _timer = _clock.createTimer(this);
    _timer->setSingleShot(true);
    connect(_timer, &ClockTimer::timeout, this, [this] {
      // The owner may have been disposed of between arming and firing, so the state is read again
      // here.
      if (_h.disposed && _h.disposed()) return;
      checkForIncomingCalls();
    });
  }
  _timer->start(delay);
}

std::optional<CallInvite> CallIncomingPoller::inviteFromPolledCall(const Json& call, const QDateTime& receivedAt) {
  if (!call.is_object()) return std::nullopt;
  const QString id = trimmedText(call, {"id"});
  if (id.isEmpty()) return std::nullopt;
  CallInvite invite;
  invite.callId = id;
  // Only the exact text "group" makes a group call; a missing or different type becomes a direct
  // one.
  invite.callType =
      trimmedText(call, {"type", "call_type", "callType"}) == QLatin1String("group") ? QStringLiteral("group")
                                                                                     : QStringLiteral("direct");
  invite.callerName = trimmedText(call, {"caller_name", "host_name", "callerName", "hostName"});
  if (invite.callerName.isEmpty()) invite.callerName = QStringLiteral("Пользователь");
  invite.chatTitle = trimmedText(call, {"chat_title", "chatTitle", "title"});
  if (invite.chatTitle.isEmpty()) invite.chatTitle = QStringLiteral("Звонок");
  invite.callerSlotId = nonEmpty(trimmedText(call, {"caller_slot_id", "host_slot_id", "callerSlotId", "hostSlotId"}));
  invite.callerAvatarUrl =
      nonEmpty(trimmedText(call, {"caller_avatar_url", "caller_avatar", "callerAvatarUrl", "callerAvatar"}));
  invite.chatAvatarUrl = nonEmpty(trimmedText(call, {"chat_avatar_url", "chat_avatar", "chatAvatarUrl", "chatAvatar"}));
  // Zero stands for an id that is missing or cannot be parsed, here and for the chat below.
  invite.callerUserId = parseCallInt(call.contains("created_by") ? call["created_by"] : Json()).value_or(0);
  invite.chatId = parseCallInt(call.contains("chat_id") ? call["chat_id"] : Json()).value_or(0);
  invite.withVideo = true;
  if (call.contains("media") && call["media"].is_object() && call["media"].contains("video")) {
    const Json& video = call["media"]["video"];
    // In a poll this leaves through the catch in checkForIncomingCalls, so one such entry turns
    // the whole poll into a failed one with a backoff delay.
    if (!video.is_boolean()) throw std::runtime_error("media.video is not a boolean");
    invite.withVideo = video.get<bool>();
  }
  invite.ownerHost = call_errors::extractCallOwnerHostFromPayload(call);
  invite.withAudio = true;
  invite.receivedAt = receivedAt;
  invite.rawPayload = call;
  return invite;
}

QCoro::Task<void> CallIncomingPoller::checkForIncomingCalls() {
  // _checking stays true while the request is suspended, so a second caller returns at once
  // instead of sending a parallel request.
  if (_checking || !_enabled) co_return;
  QPointer<CallIncomingPoller> self(this);
  const bool active = _h.hasActiveCall && _h.hasActiveCall();
  // No request is sent during a call or while an invite is showing, but the next poll is still
  // scheduled, or the loop would end here.
  if (active || (_h.hasPendingInvite && _h.hasPendingInvite())) {
    scheduleNextIncomingPoll(baseInterval(),
                             active ? QStringLiteral("active_call") : QStringLiteral("incoming_visible"));
    co_return;
  }
  // An early ask (the return to the foreground) leaves the schedule alone.
  if (_nextPollAtMs && *_nextPollAtMs > _clock.monotonicMs()) co_return;
  if (_h.hasAuthToken && !_h.hasAuthToken()) {
    scheduleNextIncomingPoll(baseInterval(), QStringLiteral("no_auth_token"));
    co_return;
  }
  _checking = true;
  // The interval is read before the request, so a change in channel health while waiting counts
  // only from the following poll.
  const std::chrono::milliseconds base = baseInterval();
  bool failed = false;
  try {
    const Json answer = co_await _h.get(QStringLiteral("/webrtc/calls/incoming"));
    if (!self) co_return;
    if (!answer.is_null() && !answer.is_object()) throw std::runtime_error("incoming answer is not a map");
    // A null answer or one without "calls" is a successful poll with nothing in it, not an error.
    const Json calls = answer.is_object() && answer.contains("calls") ? answer["calls"] : Json();
    if (calls.is_array()) {
      for (const Json& entry : calls) {
        if (!entry.is_object()) continue;
        const QString id = trimmedText(entry, {"id"});
        if (id.isEmpty()) continue;
        if (_h.isTerminalSuppressed && _h.isTerminalSuppressed(id)) {
          _log.add(QStringLiteral("🧯 polling: skip terminal-suppressed incoming call (call_id=%1)").arg(id));
          continue;
        }
        const std::optional<CallInvite> invite = inviteFromPolledCall(entry, _clock.nowUtc());
        if (invite && _h.receiveIncomingInvite) _h.receiveIncomingInvite(*invite);
        // One poll delivers at most one invite. For a suppressed A followed by B and C, A is
        // skipped, B is delivered and C is not looked at.
        break;
      }
    }
  } catch (...) {
    failed = true;
  }
  // The request may also fail after this object is gone, and the catch swallows that. The pointer
  // must be tested again before a member is touched.
  if (!self) co_return;
  _checking = false;
  if (failed) {
    // The delay is taken before the count rises, so a first failure uses step 0, which is 12 s.
    const std::chrono::milliseconds delay = errorBackoff(_errorCount);
    _errorCount = std::min(_errorCount + 1, 3);
    scheduleNextIncomingPoll(delay, QStringLiteral("error_backoff"));
  } else {
    _errorCount = 0;
    scheduleNextIncomingPoll(base, QStringLiteral("success"));
  }
}

void CallIncomingPoller::triggerIncomingPollFast(const QString& reason) {
  if (!_enabled || (_h.disposed && _h.disposed())) return;
  const int64_t now = _clock.monotonicMs();
  // A poll due at 50000 ms makes a trigger at 40000 ms pointless, as 10000 is within the 12000
  // window. An overdue time gives a negative difference and is skipped too.
  if (_nextPollAtMs && *_nextPollAtMs - now <= kFastTriggerWindow.count()) {
    _log.add(QStringLiteral("📡 incoming-poll fast trigger skipped (reason=%1, next_due_soon)").arg(reason));
    return;
  }
  // Accepted triggers are at least 12 s apart; one exactly 12000 ms after the last goes through.
  if (_lastFastMs && now - *_lastFastMs < kFastTriggerWindow.count()) {
    _log.add(QStringLiteral("📡 incoming-poll fast trigger skipped (reason=%1, cooldown)").arg(reason));
    return;
  }
  _lastFastMs = now;
  _errorCount = 0;
  _log.add(QStringLiteral("📡 incoming-poll fast trigger (%1)").arg(reason));
  scheduleNextIncomingPoll(std::chrono::milliseconds(0), QStringLiteral("fast_trigger:") + reason);
}

void CallIncomingPoller::didChangeAppLifecycleState(AppLifecycleState state) {
  if (_h.disposed && _h.disposed()) return;
  // The old state must be saved before it is overwritten, because the resume branch depends on
  // where the application came from.
  const AppLifecycleState previous = _lifecycle;
  _lifecycle = state;
  switch (state) {
    case AppLifecycleState::resumed: {
      // The task is not awaited: it runs to its first suspension, and the rest of the resume
      // handling goes on without its result.
      checkForIncomingCalls();
      if (_h.syncDevices) _h.syncDevices(QStringLiteral("lifecycle_resumed"));
      const bool active = _h.hasActiveCall && _h.hasActiveCall();
      const bool wasAway = previous == AppLifecycleState::paused || previous == AppLifecycleState::hidden ||
                           previous == AppLifecycleState::detached;
      if (wasAway && active && _h.hasLocalStream && _h.hasLocalStream()) {
        _log.add(QStringLiteral("🔊 Восстановление аудио после возврата в приложение..."));
        if (_h.recoverAudio) _h.recoverAudio();
      } else if (active && previous == AppLifecycleState::inactive && _h.event) {
        _h.event(QStringLiteral("CALL_ANDROID_FOREGROUND_RESUME_RECOVERY_SKIPPED"),
                 Json{{"previous_lifecycle", "inactive"},
                      {"current_lifecycle", "resumed"},
                      {"phase", toStd(_h.phaseName ? _h.phaseName() : QString())},
                      {"call_id", toStd(_h.callId ? _h.callId() : QString())}});
      }
      break;
    }
    case AppLifecycleState::inactive:
    case AppLifecycleState::paused:
      if (_h.syncDevices) _h.syncDevices(QStringLiteral("lifecycle_background"));
      break;
    default:
      if (_h.syncDevices) _h.syncDevices(QStringLiteral("lifecycle_") + appLifecycleStateName(state));
      break;
  }
}

}  // namespace tamrix
