/*
 * Keeps the display wake lock in step with the call and reacts to the host's audio session. A sync
 * records the wished lock state, and a single running loop switches until the real state matches
 * it. An audio activation has the devices read again, tries to recover a silent peer at once and
 * tries again when a timer fires. Work that resumes after a wait first checks that the object
 * still exists, since it can be destroyed in between.
 */
#include "calls/core/call_service_devices.h"

#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_readout.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/surfaces/call_surfaces.h"
#include "core/clock.h"
#include "platform/app_lifecycle.h"

namespace tamrix {

namespace {

// Ringing counts as well as talking. A phase not listed here, a newly added one included, lets the
// display sleep.
bool holdsDisplayAwakeIn(CallPhase phase) {
  switch (phase) {
    case CallPhase::preparing:
    case CallPhase::ringingIn:
    case CallPhase::ringingOut:
    case CallPhase::connecting:
    case CallPhase::connected:
    case CallPhase::reconnecting:
      return true;
    default:
      return false;
  }
}

// A session that is no object and a missing key both give a null value, so the logged events keep
// the same set of fields either way.
Json audioSessionValue(const Json& session, const char* key) {
  if (!session.is_object()) return Json();
  const auto it = session.find(key);
  return it == session.end() ? Json() : *it;
}

}  // namespace

CallServiceDevices::CallServiceDevices(Services services, QObject* parent) : QObject(parent), _s(std::move(services)) {}

CallServiceDevices::~CallServiceDevices() = default;

// Every condition must hold. In a connected audio call with its screen shown in the resumed app,
// withVideo and localVideoEnabled are both false, so the result is false; turning the local camera
// on makes it true.
bool CallServiceDevices::_shouldEnableDisplayWakelock() const {
  const CallSessionState& state = _s.state;
  return !_s.disposed && _s.calls.hasActiveCall() && holdsDisplayAwakeIn(state.phase) &&
         AppLifecycle::instance().state() == AppLifecycleState::resumed && _s.calls.surfaces().isCallScreenVisible() &&
         (state.withVideo || state.localVideoEnabled);
}

// Nothing in this class watches the inputs of the wish, so it is only as fresh as the last call:
// callers sync again after a change of phase, video, screen or app state.
void CallServiceDevices::syncDisplayWakelock(const QString& reason, bool forceDisable) {
  if (_s.disposed) return;
  // The wish is stored before the in-flight test below, because a loop already running learns of
  // it only through this field.
  _wakeLockDesired = forceDisable ? false : _shouldEnableDisplayWakelock();
  // A running sync picks the new wish up when its switch is done.
  if (_wakeLockSyncInFlight) return;
  _runWakeLockLoop(QPointer<CallServiceDevices>(this), reason);
}

// Static, with a guarded pointer and its own copy of the reason, because the caller's string and
// the object itself may be gone when a switch completes. The reason of the call that started the
// loop is logged for later switches of that loop too.
QCoro::Task<void> CallServiceDevices::_runWakeLockLoop(QPointer<CallServiceDevices> self, QString reason) {
  self->_wakeLockSyncInFlight = true;
  // The wish can change during a switch. Say it is true and the lock is off: while the switch to
  // true is awaited, the wish turns false; the lock is then recorded as on, false differs from
  // true, and a second round switches it off.
  while (self && !self->_s.disposed && self->_wakeLockDesired != self->_wakeLockEnabled) {
    const bool desired = self->_wakeLockDesired;
    QString failure;
    try {
      // Without a lock function the loop still records the wish as reached, so
      // displayWakelockEnabled() follows the wish on such a platform.
      if (self->_s.displayWakeLock) co_await self->_s.displayWakeLock(desired);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    if (!self) co_return;
    if (!failure.isEmpty()) {
      self->_s.log.add(QStringLiteral("⚠️ Ошибка переключения Display WakeLock (%1): %2")
                           .arg(reason, failure));
      // A lock that failed to go is taken as gone; one that failed to come stays as it was.
      if (!desired) self->_wakeLockEnabled = false;
      // Looping on would repeat a lasting failure without end; the next sync tries again.
      break;
    }
    self->_wakeLockEnabled = desired;
    self->_s.log.add(desired ? QStringLiteral("🔒 Display WakeLock: включён (%1)").arg(reason)
                             : QStringLiteral("🔓 Display WakeLock: выключен (%1)").arg(reason));
  }
  // Reached after a failure too. A flag left set would make later syncs return early and freeze
  // the lock state.
  if (self) self->_wakeLockSyncInFlight = false;
}

// Only records the event: neither the call state nor a waiting delayed recovery is changed here.
void CallServiceDevices::handleNativeAudioSessionDeactivated(const QString& nativeCallId, const Json& session) {
  _s.log.add(QStringLiteral("🔇 native_audio_session_deactivated source=callkit native_call_id=%1 phase=CallPhase.%2")
                 .arg(nativeCallId, callPhaseName(_s.state.phase)));
  _s.log.event(QStringLiteral("CALL_IOS_AUDIO_SESSION_DEACTIVATED"),
               Json{{"source", "callkit"},
                    {"native_call_id", toStd(nativeCallId)},
                    {"native_sample_rate", audioSessionValue(session, "sampleRate")},
                    {"native_input_channels", audioSessionValue(session, "inputChannels")},
                    {"native_output_channels", audioSessionValue(session, "outputChannels")},
                    {"native_route_inputs", audioSessionValue(session, "routeInputs")},
                    {"native_route_outputs", audioSessionValue(session, "routeOutputs")}});
}

QCoro::Task<void> CallServiceDevices::handleNativeAudioSessionActivated(QString nativeCallId, Json session) {
  if (_s.disposed || !_s.calls.hasActiveCall()) co_return;
  QPointer<CallServiceDevices> self(this);
  _s.log.add(QStringLiteral("🔊 native_audio_session_activated source=callkit native_call_id=%1 phase=CallPhase.%2")
                 .arg(nativeCallId, callPhaseName(_s.state.phase)));
  _s.log.event(QStringLiteral("CALL_IOS_AUDIO_SESSION_ACTIVATED"),
               Json{{"source", "callkit"},
                    {"native_call_id", toStd(nativeCallId)},
                    {"quic_native_audio_deferred", false},
                    {"quic_media_active", false},
                    {"quic_native_audio_started", false},
                    {"native_sample_rate", audioSessionValue(session, "sampleRate")},
                    {"native_input_channels", audioSessionValue(session, "inputChannels")},
                    {"native_output_channels", audioSessionValue(session, "outputChannels")},
                    {"native_route_inputs", audioSessionValue(session, "routeInputs")},
                    {"native_route_outputs", audioSessionValue(session, "routeOutputs")}});
  // The host's session is new: the devices are read again.
  _s.state.audioDevicesReadied = true;
  if (_s.media.readyAudioDevices) _s.media.readyAudioDevices();
  co_await _s.calls.readout().logAudioRouteSnapshot(QStringLiteral("native_audio_session_activated"));
  if (!self) co_return;
  // Read after the wait, since the phase may have moved on meanwhile. A call that is still
  // ringing, or is over, gets no recovery.
  const CallPhase phase = _s.state.phase;
  if (phase != CallPhase::preparing && phase != CallPhase::connecting && phase != CallPhase::connected &&
      phase != CallPhase::reconnecting)
    co_return;
  _recoverPeerAfterActivation(QStringLiteral("callkit_audio_session_activated"));
  // A newer activation replaces the waiting timer, so at most one delayed recovery is pending.
  if (_activationRecovery) {
    _activationRecovery->stop();
    _activationRecovery->deleteLater();
  }
  _activationRecovery = _s.clock.createTimer(this);
  _activationRecovery->setSingleShot(true);
  ClockTimer* timer = _activationRecovery;
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    // The field is cleared only if it still names this timer; otherwise a replacement would be
    // forgotten and could no longer be cancelled.
    if (_activationRecovery == timer) _activationRecovery = nullptr;
    timer->deleteLater();
    _recoverPeerAfterActivation(QStringLiteral("callkit_audio_session_activated_delayed"));
  });
  _activationRecovery->start(CallService::kAudioSessionRecoveryDelay);
}

void CallServiceDevices::cancelActivationRecovery() {
  if (!_activationRecovery) return;
  _activationRecovery->stop();
  _activationRecovery->deleteLater();
  _activationRecovery = nullptr;
}

// Peers that have joined come before those merely registered, and the own id is skipped. With own
// id 7, joined peers {7} and participants {7, 12}, the result is 12. While the own id is unknown,
// the first entry found is taken.
std::optional<int64_t> CallServiceDevices::_activationRecoveryPeer() const {
  const std::optional<int64_t> own = _s.calls.currentUserId();
  for (int64_t peer : _s.state.joinedPeers) {
    if (!own || peer != *own) return peer;
  }
  for (const auto& [peer, entry] : _s.state.participants) {
    if (!own || peer != *own) return peer;
  }
  return std::nullopt;
}

// The active call is tested here again because the delayed run may come after the call has ended.
QCoro::Task<void> CallServiceDevices::_recoverPeerAfterActivation(QString reason) {
  if (_s.disposed || !_s.calls.hasActiveCall()) co_return;
  const std::optional<int64_t> peer = _activationRecoveryPeer();
  if (!peer) {
    _s.log.add(QStringLiteral("ℹ️ native_audio_session_activated: recovery deferred (peer not ready)"));
    co_return;
  }
  // The route is not nudged for an activated session: the session itself just chose it.
  CallQualityWatch* quality = _s.calls.webrtcPath().qualityWatch();
  if (!quality) co_return;
  auto recovering = quality->runSilentPlayoutRecovery(*peer, reason, false);
  // No member is used after this wait, so the object's lifetime is not checked again.
  co_await recovering;
}

}  // namespace tamrix
