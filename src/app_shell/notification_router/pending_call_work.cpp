// What waits for the call service and is replayed when it comes (the host's audio-session
// activations, the pending invite), and the listeners that follow the call afterwards: the call
// service's changes and the application's lifecycle.

#include "app_shell/notification_router/pending_call_work.h"

#include "app_shell/notification_router/call_event_gates.h"
#include "app_shell/notification_router/call_event_handlers.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/call_events/call_service_port.h"
#include "services/call_events/call_terminal_arbiter.h"
#include "services/policy/client_network_policy_service.h"

namespace tamrix {
namespace {

// The exception's text for the warnings in this file: an AppException gives its own message(), and
// another exception its what() read as UTF-8.
QString pendingErrorText(const std::exception& error) {
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

// No id, an empty id and a blank id such as "  " come out as the same empty string, so the callers
// need a single isEmpty() check.
QString pendingTrimmedText(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

}  // namespace

// _callService binds to the caller's QPointer itself, not to a copy of it. A call service set,
// replaced or destroyed later is therefore seen here without a setter, and that QPointer must
// outlive this object, as must the clock, the arbiter and the call events.
PendingCallWork::PendingCallWork(Parts parts, QObject* parent)
    : QObject(parent),
      _clock(parts.clock),
      _arbiter(parts.arbiter),
      _callEvents(parts.callEvents),
      _networkPolicy(parts.networkPolicy),
      _callService(parts.calls) {
  _audioReplayTimer = _clock.createTimer(this);
  _audioReplayTimer->setSingleShot(true);
  // The timer is single-shot, so one timeout makes one replay attempt; an attempt that finds no
  // active call arms the timer again itself.
  QObject::connect(_audioReplayTimer, &ClockTimer::timeout, this, [this] {
    _processPendingNativeAudioSessionEvents(QPointer<PendingCallWork>(this),
                                            QStringLiteral("retry:") + _audioReplayReason);
  });
}

void PendingCallWork::dispose() {
  _audioReplayTimer->stop();
  _pendingNativeAudioSessionEvents.clear();
}

// The public coroutines only forward to static ones that take a QPointer to this object. The
// pointer is kept in the coroutine's frame and turns null if the object is destroyed while the
// coroutine is suspended, which a plain `this` could not show.
QCoro::Task<void> PendingCallWork::onAudioSessionActivated(QString callId, Json event) {
  return _onAudioSessionActivated(QPointer<PendingCallWork>(this), std::move(callId), std::move(event));
}

QCoro::Task<void> PendingCallWork::onAudioSessionDeactivated(QString callId, Json event) {
  return _onAudioSessionDeactivated(QPointer<PendingCallWork>(this), std::move(callId), std::move(event));
}

QCoro::Task<void> PendingCallWork::processPendingNativeAudioSessionEvents(QString reason) {
  return _processPendingNativeAudioSessionEvents(QPointer<PendingCallWork>(this), std::move(reason));
}

// The arbiter is told the phase on every run with a call id, but the rest runs only when the phase
// differs from the last one seen. A call that is active or still ringing keeps its pending invite
// until it connects; with neither, the call counts as over and everything kept for it is cleared.
void PendingCallWork::handleCallServiceStateChange() {
  if (!_callService) return;
  const CallPhase phase = _callService->phase();
  const QString callId = pendingTrimmedText(_callService->callId());
  if (!callId.isEmpty()) _arbiter.markCallPhase(callId, phase);
  const std::optional<CallInvite> incoming = _callService->incomingInvite();
  // Either sign is enough: an invite still held by the service counts as ringing even if the phase
  // does not say so, and keeps the end-of-call clearing below from running.
  const bool ringing = phase == CallPhase::ringingIn || incoming.has_value();
  // Empty before the first run, so the first observed phase always passes and is logged as coming
  // from "unknown". A run that finds the same phase again, as the lifecycle re-check may, ends
  // here.
  if (_lastObservedCallPhase == phase) return;
  Json extra = Json::object();
  extra["phase_from"] = _lastObservedCallPhase ? toStd(callPhaseName(*_lastObservedCallPhase)) : std::string("unknown");
  extra["phase_to"] = toStd(callPhaseName(phase));
  extra["has_active_call"] = _callService->hasActiveCall();
  extra["has_incoming_invite"] = incoming.has_value();
  // While a call is only an invite the service may have no call id yet, so the invite's id stands
  // in for it in the log.
  CallEventGates::logCallDiag(!callId.isEmpty() ? callId : (incoming ? incoming->callId : QString()),
                              QStringLiteral("phase_transition"), extra, QStringLiteral("call_service_listener"));
  // Stored before the calls below, so that if one of them led back into this listener with the
  // phase unchanged, it would stop at the comparison above.
  _lastObservedCallPhase = phase;

  if (_callService->hasActiveCall() || ringing) {
    if (phase == CallPhase::connected) {
      _callEvents.clearPendingInvite();
      _callEvents.endCallkitForCallId(callId);
    }
    return;
  }
  // Reached only with no active call and no ringing. The arbiter forgets the call after it was
  // told the last phase above, and a transport reload that was put off is tried now, when it
  // cannot cut a call.
  if (!callId.isEmpty()) _arbiter.resetCall(callId);
  if (_networkPolicy) _networkPolicy->tryApplyDeferredCallTransportReload();
  _callEvents.clearPendingInvite();
  _callEvents.endCallkitForCallId(callId);
}

// Hands the kept invite to the call service, or drops it when it is unreadable, comes from the
// current account or meets another active call. For example, pending "b" with no active call is
// received; pending "b" while "a" is active is logged and cleared.
void PendingCallWork::processPendingIncomingInvite() {
  // Without a call service the invite stays pending, so a later run can still deliver it.
  if (!_callEvents.pendingInvitePayload() || !_callService) return;
  // A copy, because the payload is needed again after receiveIncomingInvite, and a phase change
  // set off by that call could clear the pending invite meanwhile.
  const Json payload = *_callEvents.pendingInvitePayload();
  const std::optional<CallInvite> invite = _callEvents.parseInvite(payload);
  if (!invite) {
    AppLogger::instance().w(QStringLiteral("⚠️ Pending call_invite невалиден, очищаем"));
    _callEvents.clearPendingInvite();
    return;
  }
  if (_callService->isInviteOwnedByCurrentAccount(*invite)) {
    _callEvents.clearPendingInvite();
    return;
  }
  const QString id = invite->callId.trimmed();
  const std::optional<CallInvite> held = _callService->incomingInvite();
  const QString currentCallId = pendingTrimmedText(_callService->callId());
  // The service already has this call, as its invite or as its current call, so it is not
  // delivered twice. The pending invite is left for the phase listener to clear.
  if ((held && held->callId.trimmed() == id) || currentCallId == id) return;
  // The pending invite is not cleared on delivery: while the call rings, followLifecycle can still
  // show it, and handleCallServiceStateChange clears it once the call connects or ends.
  if (!_callService->hasActiveCall() || currentCallId.isEmpty()) {
    _callService->receiveIncomingInvite(*invite);
    _callEvents.resolveAndUpdateInviteName(payload);
    return;
  }
  AppLogger::instance().w(
      QStringLiteral(
          "⚠️ Pending call_invite %1 отклонён: уже активен другой звонок (%2)")
          .arg(id, currentCallId));
  _callEvents.clearPendingInvite();
}

QCoro::Task<void> PendingCallWork::_onAudioSessionActivated(QPointer<PendingCallWork> self, QString callId,
                                                            Json event) {
  if (!self) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  // An activation goes straight to the service only during an active call. In all other cases it
  // is buffered, and the reason tells a missing service from one without a call.
  if (calls && calls->hasActiveCall()) {
    try {
      auto dispatching = calls->handleNativeAudioSessionEvent(callId, event, true);
      co_await dispatching;
    } catch (const std::exception& error) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ NativeCall: audio session activate failed: %1").arg(pendingErrorText(error)));
    }
    co_return;
  }
  self->_bufferNativeAudioSessionEvent(
      callId, event, calls ? QStringLiteral("call_service_not_active") : QStringLiteral("call_service_null"));
}

// Unlike an activation, a deactivation is never buffered and does not need an active call: an
// existing service gets it at once, and without a service it is dropped with a warning.
QCoro::Task<void> PendingCallWork::_onAudioSessionDeactivated(QPointer<PendingCallWork> self, QString callId,
                                                              Json event) {
  if (!self) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  if (!calls) {
    AppLogger::instance().w(QStringLiteral("📞 NativeCall: audio session deactivated dropped, CallService not ready"));
    co_return;
  }
  try {
    auto dispatching = calls->handleNativeAudioSessionEvent(callId, event, false);
    co_await dispatching;
  } catch (const std::exception& error) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ NativeCall: audio session deactivate failed: %1").arg(pendingErrorText(error)));
  }
}

void PendingCallWork::_bufferNativeAudioSessionEvent(const QString& callId, const Json& event, const QString& reason) {
  const QString id = callId.trimmed();
  if (id.isEmpty()) return;
  // At most one activation is held per call. A repeat replaces the older one and gets a new time,
  // so a call buffered at 0 s and again at 10 s is kept until 25 s, not 15 s.
  std::erase_if(_pendingNativeAudioSessionEvents,
                [&id](const PendingNativeAudioSessionEvent& held) { return held.activated && held.callId == id; });
  _pendingNativeAudioSessionEvents.push_back({id, event, true, _clock.nowUtc()});
  // New entries go to the back, so the front is the oldest: with eight calls held, a ninth makes
  // the size 9 and pushes out the first.
  while (int(_pendingNativeAudioSessionEvents.size()) > kAudioEventsHeld)
    _pendingNativeAudioSessionEvents.erase(_pendingNativeAudioSessionEvents.begin());
  AppLogger::instance().w(
      QStringLiteral("📞 NativeCall: buffered audio session activated callId=%1 reason=%2").arg(id, reason));
  _schedulePendingNativeAudioSessionReplay(reason);
}

void PendingCallWork::_schedulePendingNativeAudioSessionReplay(const QString& reason) {
  // A timer already running is left alone. Restarting it for each new event would push the replay
  // back every time.
  if (_pendingNativeAudioSessionEvents.empty() || _audioReplayTimer->isActive()) return;
  _audioReplayReason = reason;
  _audioReplayTimer->start(kAudioReplayDelay);
}

// Drops the expired events first, then either waits another round or delivers the rest in the
// order they were buffered. Expiry comes before the check for a call, so the retries end by
// themselves when no call ever becomes active.
QCoro::Task<void> PendingCallWork::_processPendingNativeAudioSessionEvents(QPointer<PendingCallWork> self,
                                                                           QString reason) {
  if (!self || self->_pendingNativeAudioSessionEvents.empty()) co_return;
  const QDateTime now = self->_clock.nowUtc();
  const auto before = self->_pendingNativeAudioSessionEvents.size();
  std::erase_if(self->_pendingNativeAudioSessionEvents, [&now](const PendingNativeAudioSessionEvent& held) {
    // The limit is exclusive: an event exactly 15000 ms old is still replayed, one of 15001 ms is
    // dropped.
    return held.createdAt.msecsTo(now) > kAudioEventLife.count();
  });
  const auto removed = before - self->_pendingNativeAudioSessionEvents.size();
  if (removed > 0)
    AppLogger::instance().w(
        QStringLiteral("📞 NativeCall: dropped stale pending audio session events: %1").arg(removed));
  if (self->_pendingNativeAudioSessionEvents.empty()) co_return;
  QPointer<CallServicePort> calls = self->_callService;
  if (!calls || !calls->hasActiveCall()) {
    self->_schedulePendingNativeAudioSessionReplay(reason);
    co_return;
  }
  // The list is emptied before the first await. A second run during the replay then finds nothing
  // to deliver twice, and an activation buffered meanwhile lands in the member list instead of
  // changing the vector being walked.
  const std::vector<PendingNativeAudioSessionEvent> batch = std::move(self->_pendingNativeAudioSessionEvents);
  self->_pendingNativeAudioSessionEvents.clear();
  for (const PendingNativeAudioSessionEvent& held : batch) {
    // Checked before each dispatch, since the service may have been destroyed during the previous
    // await.
    if (!calls) co_return;
    // The try is inside the loop, so one failed event is logged and the next ones are still
    // delivered.
    try {
      auto dispatching = calls->handleNativeAudioSessionEvent(held.callId, held.payload, held.activated);
      co_await dispatching;
    } catch (const std::exception& error) {
      AppLogger::instance().w(QStringLiteral("⚠️ NativeCall: pending audio session %1 failed: %2")
                                  .arg(held.activated ? QStringLiteral("activated") : QStringLiteral("deactivated"),
                                       pendingErrorText(error)));
    }
    if (!self) co_return;
  }
}

void PendingCallWork::followLifecycle(AppLifecycleState state) {
  const bool away = state == AppLifecycleState::paused || state == AppLifecycleState::inactive;
  // Showing the invite also clears it, so when inactive is followed by paused the second change
  // finds nothing pending and the call is not shown twice.
  if (away && _callEvents.pendingInvitePayload()) {
    _callEvents.showNativeIncomingCallGuarded(*_callEvents.pendingInvitePayload(), QStringLiteral("pending_invite"));
    _callEvents.clearPendingInvite();
  }
  if (_callService && _callService->hasActiveCall()) {
    // Counted for every state, a return to the foreground included, while only leaving it starts a
    // re-check. With inactive at 0 ms and paused at 200 ms, the re-check due at 700 ms finds the
    // number changed and ends; the one due at 900 ms runs.
    ++_lifecycleCheckGeneration;
    // Any later lifecycle change during the call makes this re-check obsolete.
    if (away) _recheckCallStateAfterLifecycle(QPointer<PendingCallWork>(this), _lifecycleCheckGeneration);
  }
}

QCoro::Task<void> PendingCallWork::_recheckCallStateAfterLifecycle(QPointer<PendingCallWork> self, int generation) {
  if (!self) co_return;
  Clock& clock = self->_clock;
  co_await clock.sleep(kLifecycleRecheckDelay);
  if (!self || self->_lifecycleCheckGeneration != generation) co_return;
  self->handleCallServiceStateChange();
}

}  // namespace tamrix
