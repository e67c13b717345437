/*
 * Keeps a call's QoS policy current and carries it out. Policies arrive from the bootstrap, the
 * refresh loop, a fetch on request and the answers to telemetry reports, and they all meet in
 * applyQosPolicy, which drops, defers or applies them. An applied policy sets the audio profile,
 * peer connection settings, hybrid routing, key rotation and loop timers. The requests are
 * coroutines that hold a QPointer and the call id they began with, and they compare both before an
 * answer is applied. Everything outside is reached through the ports in _p, and resetCall clears
 * what belongs to one call.
 */
#include "calls/qos/call_qos_controller.h"

#include "calls/core/state/call_error_model.h"
#include "calls/core/state/call_session_state.h"
#include "calls/qos/call_qos_telemetry_service.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "services/api/api_service.h"

#include <algorithm>

namespace tamrix {

namespace {

// An answer without a policy gives JSON null, so callers can hand the result straight to
// isPolicyMap.
Json policyMember(const Json& answer) {
  if (!answer.is_object() || !answer.contains("policy")) return Json();
  return answer["policy"];
}

// A call-scoped request that answered 409 comes back as the conflict map; it fails as its text.
QString failureOfAnswer(const Json& answer) {
  // An empty result means the answer was no conflict, and callers take that as success.
  if (call_errors::isConflictResponseMap(answer)) return call_errors::buildConflictExceptionMessage(answer);
  return {};
}

std::optional<int64_t> optionalMetric(const CallStartupWindow& window, const char* kind) {
  return window.metric(QLatin1String(kind));
}

// An absent value becomes JSON null, so the report keeps the key instead of losing it.
Json orNull(const std::optional<int64_t>& value) { return value ? Json(*value) : Json(); }

}  // namespace

CallQosController::CallQosController(CallSessionState& state, Clock& clock, Ports ports, QObject* parent)
    : QObject(parent), _state(state), _clock(clock), _p(std::move(ports)) {
  // The window gets lambdas rather than values, so it reads the call state and policy as they are
  // at the moment it asks, not as they were at construction.
  CallStartupWindow::Ports w;
  w.vpnPresent = _p.vpnPresent;
  w.directCall = [this] { return !_state.isGroupCall; };
  w.networkType = _p.networkType;
  // Without a policy yet, no relay is forced.
  w.forceRelay = [this] { return _policy && _policy->forceRelay; };
  w.withVideo = [this] { return _state.withVideo; };
  w.resetTokenState = _p.resetTokenState;
  w.log = _p.log;
  w.reportMetric = [this](const QString& kind, int64_t elapsed) {
    if (!_p.remote) return;
    _p.remote(QStringLiteral("CALL_STARTUP_METRIC"),
              Json{{"call_id", toStd(_state.effectiveCallIdForLogs())},
                   {"kind", toStd(kind)},
                   {"elapsed_ms", elapsed},
                   {"phase", toStd(callPhaseName(_state.phase))},
                   {"platform", wire::kClientPlatform},
                   {"route", toStd(resolveTransportRouteHint())}},
              false);
  };
  w.probeStartedAt = _p.probeStartedAt;
  w.connectingSince = _p.connectingSince;
  _window = std::make_unique<CallStartupWindow>(_clock, std::move(w), this);
  // A policy put off during startup is applied when the window signals its completion.
  connect(_window.get(), &CallStartupWindow::completed, this, [this] { applyDeferredStartupQosIfNeeded(); });
}

CallQosController::~CallQosController() = default;

CallQosTelemetryService& CallQosController::collector() {
  // Made at first use and then kept, so a later start reuses the same collector.
  if (!_collector) _collector = std::make_unique<CallQosTelemetryService>(_p.postBatch, _clock, this);
  return *_collector;
}

QString CallQosController::_callId() const { return _state.currentCallId(); }

// Takes the pointer by reference and clears it, so a dropped timer can't be stopped twice. The
// deletion is deferred because this can run inside the timer's own timeout, for instance when a
// refresh fails at once and stops the loops.
void CallQosController::_drop(ClockTimer*& timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
}

// The controller is both the timer's parent and the connection's context, so no tick reaches a
// destroyed controller.
ClockTimer* CallQosController::_periodic(std::chrono::milliseconds period, std::function<void()> tick) {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(false);
  connect(timer, &ClockTimer::timeout, this, std::move(tick));
  timer->start(period);
  return timer;
}

// --- bootstrap, loops, refresh ------------------------------------------------------------

bool CallQosController::isFatalQosBootstrapError(const QString& error) {
  // The code is tried first; the text search catches failures whose message carries no HTTP code,
  // such as "Rate limit exceeded", compared in lower case.
  const std::optional<int> code = call_errors::extractHttpCode(error);
  if (code == 401 || code == 429) return true;
  const QString text = call_errors::stripExceptionPrefix(error).toLower();
  return text.contains(QLatin1String("invalid or expired token")) || text.contains(QLatin1String("rate limit")) ||
         text.contains(QStringLiteral("лимит запросов"));
}

// The work runs in a coroutine that gets a QPointer instead of relying on this, since the
// controller may be destroyed while a request is waiting. The source is passed by value so that
// the coroutine owns its copy across suspensions.
QCoro::Task<void> CallQosController::bootstrapQosPolicy(QString source, bool fatalOnAuthFailure) {
  return _bootstrap(QPointer<CallQosController>(this), std::move(source), fatalOnAuthFailure);
}

// Fetches the first policy of a call and sorts its failures into three: a finished call stops the
// loops quietly, an authentication or rate limit failure is rethrown if the caller asked for that,
// and the rest is only logged.
QCoro::Task<void> CallQosController::_bootstrap(QPointer<CallQosController> self, QString source, bool fatal) {
  if (!self) co_return;
  const QString callId = self->_callId();
  if (callId.isEmpty()) co_return;
  QString failure;
  std::exception_ptr error;
  try {
    // Called inside the try block, so an exception from the account check is sorted like a failed
    // request.
    if (self->_p.ensureBoundInviteAccount)
      self->_p.ensureBoundInviteAccount(callId, QStringLiteral("qos_policy_bootstrap"));
    const Json answer = co_await self->_p.get(
        QStringLiteral("/webrtc/calls/%1/qos-policy").arg(ApiService::requirePathSegment(callId)));
    // While the request waited, the controller may have gone or another call begun; the answer
    // would then put an old policy on the new call.
    if (!self || self->_callId() != callId) co_return;
    failure = failureOfAnswer(answer);
    if (failure.isEmpty()) {
      const Json policy = policyMember(answer);
      if (CallQosPolicy::isPolicyMap(policy)) self->applyQosPolicy(CallQosPolicy::fromMap(policy), source);
      // The loops start even when the answer held no usable policy, with the default periods. If
      // applying the policy has already started them, this replaces those timers rather than
      // adding a second pair.
      self->startQosLoops();
      co_return;
    }
    // A conflict came back as an ordinary answer, so an exception is made from its text to give
    // the rethrow below something to throw.
    error = std::make_exception_ptr(AppException(failure));
  } catch (...) {
    error = std::current_exception();
    failure = call_errors::errorText(error);
  }
  // The exception path arrives here without the check made after the await, so it is repeated
  // before the loops are touched.
  if (!self || self->_callId() != callId) co_return;
  // Tested before the fatal errors, so a call that is already over never makes the setup throw.
  if (call_errors::isCallTerminalLifecycleError(failure)) {
    self->_log(QStringLiteral("ℹ️ QoS bootstrap skipped: terminal lifecycle (%1)").arg(failure));
    self->stopQosLoops(QStringLiteral("bootstrap_terminal"));
    co_return;
  }
  if (isFatalQosBootstrapError(failure)) {
    if (fatal) {
      self->_log(QStringLiteral("🛑 QoS bootstrap aborted setup: ") + failure);
      self->stopQosLoops(QStringLiteral("bootstrap_auth_failure"));
      std::rethrow_exception(error);
    }
    self->_log(QStringLiteral("⚠️ QoS bootstrap deferred until authenticated signaling is ready: ") + failure);
    co_return;
  }
  self->_log(QStringLiteral("⚠️ QoS bootstrap failed: ") + failure);
}

// Replaces both timers with periods taken from the policy in force. A telemetry interval of 5 s
// gives reports each 5 s and refreshes each 10 s; 25 s gives 20 and 30 after the clamps; 2 s gives
// 4 and 8. With no policy they are 8 and 20.
void CallQosController::startQosLoops() {
  _drop(_telemetryTimer);
  _drop(_refreshTimer);
  const int telemetry = std::clamp(_policy ? _policy->telemetryIntervalSec : 8, 4, 20);
  const int refresh = std::clamp(_policy ? _policy->telemetryIntervalSec * 2 : 20, 8, 30);
  // The returned task is not kept: a QCoro task starts at once and runs on without being awaited.
  _telemetryTimer = _periodic(std::chrono::seconds(telemetry), [this] { reportQosTelemetry(); });
  _refreshTimer = _periodic(std::chrono::seconds(refresh), [this] { refreshQosPolicy(); });
}

void CallQosController::stopQosLoops(const QString& reason) {
  _drop(_telemetryTimer);
  _drop(_refreshTimer);
  _log(QStringLiteral("ℹ️ QoS loops stopped: ") + reason);
}

QCoro::Task<void> CallQosController::refreshQosPolicy() { return _refresh(QPointer<CallQosController>(this)); }

// Asks for the policy again unless a recent report was answered. A failure that doesn't mean the
// call is over is dropped without a log line, and the next tick tries again.
QCoro::Task<void> CallQosController::_refresh(QPointer<CallQosController> self) {
  if (!self || self->_disposed()) co_return;
  const QString callId = self->_callId();
  if (callId.isEmpty()) co_return;
  // A report answered within 20 s carried the policy already.
  if (self->_lastTelemetryAt &&
      self->_lastTelemetryAt->msecsTo(self->_clock.nowUtc()) < kRefreshQuietAfterReport.count())
    co_return;
  QString failure;
  try {
    const Json answer = co_await self->_p.get(
        QStringLiteral("/webrtc/calls/%1/qos-policy").arg(ApiService::requirePathSegment(callId)));
    if (!self || self->_callId() != callId) co_return;
    failure = failureOfAnswer(answer);
    if (failure.isEmpty()) {
      const Json policy = policyMember(answer);
      if (CallQosPolicy::isPolicyMap(policy))
        self->applyQosPolicy(CallQosPolicy::fromMap(policy), QStringLiteral("refresh"));
      co_return;
    }
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  if (!self || self->_callId() != callId) co_return;
  // Beyond this point the server has said that the call is over.
  if (!call_errors::isCallTerminalLifecycleError(failure)) co_return;
  // The loops stop before the call is ended, so no tick starts a new request while that is
  // awaited.
  self->stopQosLoops(QStringLiteral("refresh_terminal"));
  self->_log(QStringLiteral("📵 QoS refresh: сервер сообщил о завершении звонка (%1)").arg(failure));
  // Ending the call may destroy the controller, so nothing touches it after this await.
  if (self->_p.endCall) co_await self->_p.endCall();
}

QCoro::Task<void> CallQosController::applyPolicyFromServer(QString source) {
  return _fromServer(QPointer<CallQosController>(this), std::move(source));
}

// A single fetch outside the loops: it applies what it gets and logs what fails, but neither stops
// the loops nor ends the call, whatever the error says.
QCoro::Task<void> CallQosController::_fromServer(QPointer<CallQosController> self, QString source) {
  if (!self || self->_disposed()) co_return;
  const QString callId = self->_callId();
  if (callId.isEmpty() || !self->_p.get) co_return;
  QString failure;
  try {
    const Json answer = co_await self->_p.get(
        QStringLiteral("/webrtc/calls/%1/qos-policy").arg(ApiService::requirePathSegment(callId)));
    if (!self || self->_callId() != callId) co_return;
    failure = failureOfAnswer(answer);
    const Json policy = policyMember(answer);
    if (failure.isEmpty() && CallQosPolicy::isPolicyMap(policy))
      self->applyQosPolicy(CallQosPolicy::fromMap(policy), source);
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  if (self && !failure.isEmpty())
    self->_log(QStringLiteral("⚠️ QoS policy fetch (%1) failed: ").arg(source) + failure);
}

// --- apply ----------------------------------------------------------------------------------

void CallQosController::applyQosPolicy(const CallQosPolicy& policy, const QString& source) {
  // The held policy's flag decides, not the incoming one's. With revision 7 held, revision 6 is
  // dropped and reported as a security event, while another 7 passes and is applied again.
  if (_policy && _policy->antiDowngrade && policy.revision < _policy->revision) {
    _log(QStringLiteral("🚨 QoS anti-downgrade: drop revision %1 < %2").arg(policy.revision).arg(_policy->revision));
    reportSecurityEvent(
        Json{
            {"current_revision", _policy->revision}, {"incoming_revision", policy.revision}, {"source", toStd(source)}},
        QStringLiteral("qos_policy_downgrade_blocked"), QStringLiteral("warning"));
    return;
  }
  // A deferred policy changes nothing yet: _policy, the timers and the peer connection stay as
  // they are until the window completes and applyDeferredStartupQosIfNeeded brings it back here.
  if (shouldFreezeAdaptiveQosUpdate(_policy.has_value(), source, _window->isStartupWindowActive())) {
    _window->deferPolicy(policy, source);
    _log(QStringLiteral("🧊 QoS policy[%1] deferred during startup mode=%2 rev=%3")
             .arg(source, _window->startupMode().mode)
             .arg(policy.revision));
    return;
  }
  // Worked out before _policy is overwritten, since it compares old with new. Telemetry answers
  // can repeat the same policy, and restarting the loops for each would keep putting off the
  // refresh timer, whose period is the longer one.
  const bool restartLoops = !_policy || _policy->revision != policy.revision ||
                            _policy->routingMode != policy.routingMode || _policy->forceRelay != policy.forceRelay ||
                            _policy->profile != policy.profile;
  // Stored before the startup mode is refreshed, because the window's forceRelay port reads
  // _policy.
  _policy = policy;
  _window->refreshStartupMode(QStringLiteral("qos_") + source);
  _log(QStringLiteral("📶 QoS policy[%1]: profile=%2, routing=%3, relay=%4, rev=%5")
           .arg(source, policy.profile, policy.routingMode,
                policy.forceRelay ? QStringLiteral("true") : QStringLiteral("false"))
           .arg(policy.revision));
  if (_state.isGroupCall && !policy.sfuAvailable)
    _log(
        QStringLiteral("ℹ️ SFU controller недоступен: group call остаётся на mesh/relay path"));
  if (_p.applyVoiceProfile) _p.applyVoiceProfile(policy.minAudioBitrateKbps, policy.profile);
  if (_p.enableStatsLogging) _p.enableStatsLogging(std::chrono::seconds(std::clamp(policy.statsIntervalSec, 2, 12)));
  // Needs both ports, as the configuration is read, changed and handed back whole; a missing or
  // non-object configuration is left alone.
  if (_p.peerConnectionConfig && _p.setPeerConnectionConfig) {
    // The candidate pool is 4 for the "good" profile, 1 for "critical" and 2 for any other name.
    if (std::optional<Json> configuration = _p.peerConnectionConfig(); configuration && configuration->is_object()) {
      (*configuration)["iceCandidatePoolSize"] = policy.profile == QLatin1String("good")       ? 4
                                                 : policy.profile == QLatin1String("critical") ? 1
                                                                                               : 2;
      // Either the policy or the routing can demand relay. Otherwise the key is erased, because a
      // "relay" left from an earlier policy would keep the connection on relays.
      if (policy.forceRelay || (_p.routingForcesRelay && _p.routingForcesRelay()))
        (*configuration)["iceTransportPolicy"] = "relay";
      else
        configuration->erase("iceTransportPolicy");
      _p.setPeerConnectionConfig(std::move(*configuration));
    }
  }
  syncHybridRoutingFromPolicy(policy);
  startKeyRotationMaintenance(policy);
  // Comes after _policy is set, since startQosLoops takes its periods from there.
  if (restartLoops) startQosLoops();
}

// Goes through applyQosPolicy again instead of storing the policy directly, so the revision check
// runs against whatever is held by now. The suffix added to the source tells this second attempt
// from the first in the logs and in the freeze test.
void CallQosController::applyDeferredStartupQosIfNeeded() {
  std::optional<CallStartupWindow::Deferred> deferred = _window->takeDeferred();
  if (!deferred) return;
  const QString source = deferred->source.isEmpty() ? QStringLiteral("deferred") : deferred->source;
  _log(QStringLiteral("📶 Applying deferred QoS after startup freeze (reason=%1, source=%2)")
           .arg(QStringLiteral("startup_window_elapsed"), source));
  applyQosPolicy(deferred->policy, source + QStringLiteral("_post_startup"));
}

// --- hybrid routing -----------------------------------------------------------------------

void CallQosController::syncHybridRoutingFromPolicy(const CallQosPolicy& policy) {
  // Compares the policy with _hybridActive and sends messages only on a change, so a repeated
  // policy neither subscribes twice nor restarts the watchdog. Outside group calls, or without an
  // own user id, nothing is sent.
  const QString callId = _callId();
  if (callId.isEmpty() || !_state.isGroupCall) return;
  const std::optional<int64_t> own = _p.currentUserId ? _p.currentUserId() : std::nullopt;
  if (!own) return;
  // The peer id joins user and call: user 42 in call "abc" is "42-abc". Subscribe and unsubscribe
  // have to use the same form.
  const std::string peerId = toStd(QStringLiteral("%1-%2").arg(*own).arg(callId));
  const auto send = [this](Json message) {
    if (_p.sendSignaling) _p.sendSignaling(std::move(message));
  };
  if (policy.isSfuHybrid() && !_hybridActive) {
    _hybridActive = true;
    // The watchdog later compares this mark with the last acknowledgement; both come from the
    // monotonic clock, so a change of the wall clock doesn't matter.
    _hybridEnabledAtMs = _clock.monotonicMs();
    send(Json{
        {"type", "sfu-subscribe"}, {"peerId", peerId}, {"layers", Json::array({"audio", "video_low", "video_mid"})}});
    send(Json{
        {"type", "routing-preference"},
        {"payload",
         Json{{"mode", "sfu_hybrid"}, {"policy_epoch", toStd(policy.policyEpoch)}, {"revision", policy.revision}}}});
    _log(QStringLiteral("🛰️ Hybrid routing enabled (mesh + SFU)"));
    _drop(_hybridWatchdog);
    _hybridWatchdog = _clock.createTimer(this);
    _hybridWatchdog->setSingleShot(true);
    // User and call are captured now, so that the watchdog's unsubscribe names the subscription it
    // was started for.
    const int64_t userId = *own;
    ClockTimer* timer = _hybridWatchdog;
    connect(timer, &ClockTimer::timeout, this, [this, timer, userId, callId] {
      // Ignores a timeout from a timer that has since been replaced or dropped, which would
      // otherwise act on the newer hybrid session.
      if (_hybridWatchdog != timer) return;
      _hybridWatchdog = nullptr;
      timer->deleteLater();
      _onHybridWatchdog(userId, callId);
    });
    _hybridWatchdog->start(kHybridWatchdog);
    return;
  }
  // Leaving hybrid mode also drops the watchdog, as there is no longer an acknowledgement to wait
  // for.
  if (!policy.isSfuHybrid() && _hybridActive) {
    _hybridActive = false;
    _drop(_hybridWatchdog);
    send(Json{{"type", "sfu-unsubscribe"}, {"peerId", peerId}});
    _log(QStringLiteral("🛰️ Hybrid routing disabled, back to mesh"));
  }
}

void CallQosController::noteSfuAck() { _lastSfuAckAtMs = _clock.monotonicMs(); }

void CallQosController::_onHybridWatchdog(int64_t userId, QString callId) {
  if (!_hybridActive || _disposed()) return;
  // An acknowledgement counts only from the moment hybrid routing was enabled: with 5000 ms as
  // that mark, one at 4800 belongs to an earlier session and leads to the fallback, while one at
  // 5000 keeps the routing.
  if (_lastSfuAckAtMs && _hybridEnabledAtMs && *_lastSfuAckAtMs >= *_hybridEnabledAtMs) return;
  _log(QStringLiteral("⚠️ Hybrid routing watchdog: no remote SFU acks, fallback to mesh"));
  // With the flag cleared, the next hybrid policy counts as a change again and makes a new attempt
  // to subscribe.
  _hybridActive = false;
  if (_p.sendSignaling)
    _p.sendSignaling(
        Json{{"type", "sfu-unsubscribe"}, {"peerId", toStd(QStringLiteral("%1-%2").arg(userId).arg(callId))}});
}

// --- key rotation, security events ------------------------------------------------------

void CallQosController::startKeyRotationMaintenance(const CallQosPolicy& policy) {
  // Dropped before the conditions are tested, so a timer from an earlier policy doesn't outlive a
  // switch away from encrypted SFU routing.
  _drop(_keyRotationTimer);
  const bool encrypted = _p.frameEncryption && _p.frameEncryption();
  if (!encrypted || !_state.isGroupCall || !policy.isSfuHybrid()) return;
  const int period = std::clamp(policy.keyRotationIntervalSec, 45, 300);
  _keyRotationTimer = _periodic(std::chrono::seconds(period), [this] {
    // The exception is caught inside the tick because Qt doesn't support exceptions that leave a
    // slot.
    try {
      if (_p.publishCallKeysForced) _p.publishCallKeysForced();
      _log(QStringLiteral("🔐 QoS security: periodic key rotation done"));
    } catch (...) {
      _log(QStringLiteral("⚠️ Key rotation failed: ") +
           exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
    }
  });
}

void CallQosController::reportSecurityEvent(Json details, QString event, QString severity) {
  const QString callId = _callId();
  // Without a call there is no path to post to, so the event is dropped; otherwise it is sent
  // without waiting for the result.
  if (callId.isEmpty() || !_p.post) return;
  _postSecurityEvent(QPointer<CallQosController>(this), callId,
                     Json{{"event", toStd(event)}, {"severity", toStd(severity)}, {"details", std::move(details)}});
}

QCoro::Task<void> CallQosController::_postSecurityEvent(QPointer<CallQosController> self, QString callId, Json body) {
  if (!self) co_return;
  try {
    co_await self->_p.post(
        QStringLiteral("/webrtc/calls/%1/security-events").arg(ApiService::requirePathSegment(callId)),
        std::move(body));
  } catch (...) {
    // A lost security event is only lost.
  }
}

// --- reports --------------------------------------------------------------------------------

QString CallQosController::resolveTransportRouteHint() const {
  // With no port the hint is resolved from an empty list of pairs.
  return CallQosReport::resolveTransportRouteHint(_p.selectedPairSignatures ? _p.selectedPairSignatures()
                                                                            : std::vector<QString>{});
}

QString CallQosController::resolveCandidateTypeHint() const {
  return CallQosReport::resolveCandidateTypeHint(_p.selectedPairSignatures ? _p.selectedPairSignatures()
                                                                           : std::vector<QString>{});
}

// Gathers the WebRTC figures and, while QUIC carries media, lays the QUIC figures over them. The
// result is an object even when a source gives something else or the controller goes away during
// the wait.
QCoro::Task<Json> CallQosController::collectTransportTelemetrySummary() {
  QPointer<CallQosController> self(this);
  Json webrtc = Json::object();
  if (_p.webRtcSummary) {
    auto collecting = _p.webRtcSummary();
    webrtc = co_await collecting;
    if (!self) co_return Json::object();
  }
  if (!webrtc.is_object()) webrtc = Json::object();
  if (_p.quicMediaActive && _p.quicMediaActive() && _p.quicSummary) {
    // The own entry is taken off the count, never going below zero: three participants give 2, an
    // empty list gives 0.
    const int remote = std::max(0, int(_state.participants.size()) - 1);
    const Json quic = _p.quicSummary(remote);
    if (quic.is_object() && !quic.empty()) {
      Json merged = webrtc;
      // Where both summaries have a key, the QUIC value replaces the WebRTC one.
      for (const auto& [key, value] : quic.items()) merged[key] = value;
      co_return merged;
    }
  }
  co_return webrtc;
}

QCoro::Task<void> CallQosController::reportQosTelemetry() { return _report(QPointer<CallQosController>(this)); }

// Collects one report, sends it and applies the policy in the answer. The call id is compared
// after each wait, so figures from one call are not posted under another.
QCoro::Task<void> CallQosController::_report(QPointer<CallQosController> self) {
  if (!self || self->_disposed()) co_return;
  // The report belongs to the call it was begun for; an answer that comes after the call changed
  // is dropped with its policy.
  const QString callId = self->_callId();
  if (callId.isEmpty() || !self->_p.hasActiveCall || !self->_p.hasActiveCall()) co_return;
  Json payload = co_await self->collectTransportTelemetrySummary();
  if (!self || self->_callId() != callId) co_return;
  // Tested before any field is added below; afterwards the payload would no longer be empty and a
  // report without transport figures would go out.
  if (payload.empty()) co_return;
  Json route = Json::object();
  if (self->_p.audioRouteSnapshot) {
    auto snapshotting = self->_p.audioRouteSnapshot();
    route = co_await snapshotting;
    if (!self || self->_callId() != callId) co_return;
    // Remembered for buildQosSnapshot, which uses it when there is no audio debug port.
    if (route.is_object()) self->_lastAudioRoute = route;
  }
  CallSessionState& state = self->_state;
  const std::optional<int64_t> own = self->_p.currentUserId ? self->_p.currentUserId() : std::nullopt;
  payload["participants_count"] = state.participants.size();
  const bool live = state.phase == CallPhase::connecting || state.phase == CallPhase::connected ||
                    state.phase == CallPhase::reconnecting;
  // A direct call in a live phase should have two participants; fewer are logged with the ids
  // needed to trace it, and the report goes on as usual.
  if (!state.isGroupCall && state.participants.size() < 2 && live && self->_p.remote) {
    Json keys = Json::array();
    for (const auto& [id, entry] : state.participants) keys.push_back(id);
    Json allowed = Json::array();
    for (const int64_t id : state.allowedParticipantIds) allowed.push_back(id);
    self->_p.remote(QStringLiteral("CALL_PARTICIPANTS_LOW_FOR_DIRECT"),
                    Json{{"call_id", toStd(callId)},
                         {"phase", toStd(callPhaseName(state.phase))},
                         {"participants_keys", keys},
                         {"participants_count", state.participants.size()},
                         {"allowed_keys", allowed},
                         {"host_user_id", state.hostUserId ? Json(*state.hostUserId) : Json()},
                         {"self_user_id", own ? Json(*own) : Json()},
                         {"is_host", state.isHost}},
                    true);
  }
  CallStartupWindow& window = *self->_window;
  payload["network_type"] = toStd(self->_p.networkType ? self->_p.networkType() : QStringLiteral("other"));
  payload["route"] = toStd(self->resolveTransportRouteHint());
  payload["candidate_type"] = toStd(self->resolveCandidateTypeHint());
  payload["profile_hint"] = toStd(self->_policy ? self->_policy->profile : QStringLiteral("balanced"));
  payload["startup_mode"] = toStd(window.startupMode().mode);
  payload["startup_request_id"] = window.requestId() ? Json(toStd(*window.requestId())) : Json();
  payload["startup_window_active"] = window.isStartupWindowActive();
  payload["startup_first_rtp_ms"] = orNull(optionalMetric(window, "first_rtp"));
  payload["startup_first_audio_ms"] = orNull(optionalMetric(window, "first_audio"));
  // These metrics keep their own name with "_ms" added, so "playout_started" is sent as
  // "playout_started_ms"; the ones written out singly carry a "startup_" prefix.
  for (const char* kind : {"remote_track_added", "first_inbound_rtp", "first_non_zero_audio", "playout_started",
                           "audio_route_nudge", "ice_restart_started", "ice_restart_offer_sent"})
    payload[std::string(kind) + "_ms"] = orNull(optionalMetric(window, kind));
  payload["startup_connected_media_ms"] = orNull(optionalMetric(window, "connected_media"));
  // When the port is set its maps replace the controller's own as a whole; a null pointer among
  // them is read as an empty map, not as the controller's one.
  SignalSources sources = self->_p.signalMaps
                              ? self->_p.signalMaps()
                              : SignalSources{&self->_signals.oneWayAudio,       &self->_signals.playoutStall,
                                              &self->_signals.noInboundRtp,      &self->_signals.statsBlindConnected,
                                              &self->_signals.autoVoiceRecovery, &self->_signals.silentPlayoutRecovery,
                                              &self->_signals.lastAudibleInbound};
  // Stands in for a null map. It is cleared at each use because the counting functions may change
  // the map they are given.
  CallQosReport::SignalMap none;
  const auto map = [&none](CallQosReport::SignalMap* held) -> CallQosReport::SignalMap& {
    none.clear();
    return held ? *held : none;
  };
  // One time serves all the counts, so they describe the same moment.
  const QDateTime now = self->_clock.nowUtc();
  // The recent counts prune their maps where they are held; the window counts after them see
  // only the last 180 s.
  const int oneWay = CallQosReport::countRecentSignals(map(sources.oneWayAudio), now);
  const int stalls = CallQosReport::countRecentSignals(map(sources.playoutStall), now);
  payload["one_way_audio_events"] = oneWay;
  payload["playout_stall_events"] = stalls;
  payload["no_inbound_rtp_events"] = CallQosReport::countRecentSignals(map(sources.noInboundRtp), now);
  payload["stats_blind_connected_fallback_events"] =
      CallQosReport::countRecentSignals(map(sources.statsBlindConnected), now);
  payload["recent_voice_recoveries"] = CallQosReport::countRecentSignals(map(sources.autoVoiceRecovery), now);
  payload["recent_playout_recoveries"] = CallQosReport::countRecentSignals(map(sources.silentPlayoutRecovery), now);
  // Derived from the count above, so the flag and the number can't disagree.
  payload["playout_stall_recent"] = stalls > 0;
  payload["remote_audio_tracks"] = self->_p.remoteAudioTracks ? self->_p.remoteAudioTracks() : 0;
  payload["recent_audible_inbound_peers"] = CallQosReport::countWithin(map(sources.lastAudibleInbound), now, 20000);
  const std::optional<QDateTime> start = window.startedAt();
  const std::optional<QDateTime> end = window.endsAt();
  payload["startup_no_inbound_rtp_events"] = CallQosReport::countSignalsInWindow(map(sources.noInboundRtp), start, end);
  payload["startup_stats_blind_connected_fallback_events"] =
      CallQosReport::countSignalsInWindow(map(sources.statsBlindConnected), start, end);
  // Recovery is counted from the end of the startup window, or from its start while no end is
  // known, and has no upper limit.
  const std::optional<QDateTime> recoveryFrom = end ? end : start;
  payload["recovery_no_inbound_rtp_events"] =
      CallQosReport::countSignalsInWindow(map(sources.noInboundRtp), recoveryFrom, {});
  payload["recovery_one_way_audio_events"] =
      CallQosReport::countSignalsInWindow(map(sources.oneWayAudio), recoveryFrom, {});
  payload["recovery_playout_stall_events"] =
      CallQosReport::countSignalsInWindow(map(sources.playoutStall), recoveryFrom, {});
  const Counters counters = self->_p.counters ? self->_p.counters() : Counters{};
  payload["short_retry_cycle_started"] = counters.shortRetryStarted;
  payload["short_retry_cycle_restored"] = counters.shortRetryRestored;
  payload["reconnect_watchdog_stage"] = state.reconnectWatchdogStage;
  payload["extended_reconnect_escalations"] = state.extendedReconnectEscalations;
  payload["proactive_quality_recoveries"] = counters.proactiveQualityRecoveries;
  payload["forced_relay_recoveries"] = 0;
  // Merged last, so an audio route field replaces a payload field of the same name.
  if (route.is_object())
    for (const auto& [key, value] : route.items()) payload[key] = value;

  // Copies the named payload fields, with null for missing ones, so each event has the same keys
  // whatever was collected. It runs after the route merge and therefore sees the final values.
  const auto copy = [&payload](std::initializer_list<const char*> keys) {
    Json fields = Json::object();
    for (const char* key : keys) fields[key] = payload.contains(key) ? payload[key] : Json();
    return fields;
  };
  if (self->_p.event) {
    self->_p.event(QStringLiteral("CALL_AUDIO_INBOUND_RTP"),
                   copy({"stats_interval_sec", "no_inbound_rtp_peers", "silent_rtp_peers", "audio_level_avg",
                         "remote_audio_tracks"}));
    Json report =
        copy({"participants_count", "route", "no_inbound_rtp_peers", "silent_rtp_peers", "remote_audio_tracks"});
    report["profile"] = payload["profile_hint"];
    self->_p.event(QStringLiteral("CALL_QOS_REPORT"), report);
  }

  QString failure;
  Json answer;
  try {
    answer = co_await self->_p.post(
        QStringLiteral("/webrtc/calls/%1/qos-telemetry").arg(ApiService::requirePathSegment(callId)), payload);
    if (self) failure = failureOfAnswer(answer);
  } catch (...) {
    failure = call_errors::errorText(std::current_exception());
  }
  // Reached after an answer as well as after an exception, so both outcomes are dropped if the
  // call has changed.
  if (!self || self->_callId() != callId) co_return;
  if (failure.isEmpty()) {
    // Set for a successful report only: this time keeps the refresh loop quiet, and a failed
    // report must not do that.
    self->_lastTelemetryAt = self->_clock.nowUtc();
    const Json policy = policyMember(answer);
    if (CallQosPolicy::isPolicyMap(policy))
      self->applyQosPolicy(CallQosPolicy::fromMap(policy), QStringLiteral("telemetry"));
    co_return;
  }
  // Handled before the terminal check, so a 409 stops the reports but doesn't end the call from
  // here.
  if (call_errors::extractHttpCode(failure) == 409) {
    self->stopQosLoops(QStringLiteral("telemetry_409_conflict"));
    self->_log(QStringLiteral("📵 QoS telemetry 409: вызов завершён на сервере, останавливаем отправку"));
    co_return;
  }
  // Other failures leave the loops running, and the next tick sends a fresh report.
  if (!call_errors::isCallTerminalLifecycleError(failure)) co_return;
  self->stopQosLoops(QStringLiteral("telemetry_terminal"));
  self->_log(QStringLiteral("📵 QoS telemetry: сервер сообщил о завершении звонка (%1)").arg(failure));
  if (self->_p.endCall) co_await self->_p.endCall();
}

// Collects the present facts for the telemetry collector, giving a missing port a neutral value
// such as false, zero or null.
Json CallQosController::buildQosSnapshot() {
  CallQosReport::SnapshotFacts f;
  f.callId = _callId();
  const std::optional<int64_t> own = _p.currentUserId ? _p.currentUserId() : std::nullopt;
  f.userId = own.value_or(0);
  // Takes the first participant with a positive id other than the own one, in the container's
  // order. A group call therefore names one peer too, and with no such entry the field keeps its
  // default.
  for (const auto& [id, entry] : _state.participants)
    if (id >= 1 && id != f.userId) {
      f.peerUserId = id;
      break;
    }
  f.withVideo = _state.withVideo;
  f.isHost = _state.isHost;
  f.group = _state.isGroupCall;
  f.e2ee = _p.frameEncryption && _p.frameEncryption();
  f.stats = _p.quicStats ? _p.quicStats() : Json();
  f.quicMediaCarriesCall = _p.quicMediaActive && _p.quicMediaActive();
  f.mediaRttMs = _p.quicRttMs ? _p.quicRttMs() : 0.0;
  f.video = _p.quicVideo ? _p.quicVideo() : std::nullopt;
  f.quicVideoEnabled = _p.quicVideoEnabled && _p.quicVideoEnabled();
  f.warmupApplied = _p.warmupApplied && _p.warmupApplied();
  // The fallback is the route from the latest report, which is an empty object until a report has
  // read one.
  f.audio = _p.audioDebugSnapshot ? _p.audioDebugSnapshot() : _lastAudioRoute;
  return CallQosReport::buildQosSnapshot(f);
}

// Does nothing without a call or while a collector is running, so repeated calls are harmless. The
// collector gets a function rather than a snapshot, which lets it read the facts anew whenever it
// calls it.
void CallQosController::startQosTelemetryCollector() {
  const QString callId = _callId();
  if (callId.isEmpty() || (_collector && _collector->running())) return;
  collector().start(callId, [this] { return buildQosSnapshot(); });
}

void CallQosController::stopQosTelemetryCollector() {
  // Looks at the member instead of calling collector(), which would create one only to stop it.
  if (_collector) _collector->stop();
}

// Drops the timers before the state they work on. Clearing the policy matters for the next call:
// with revision 9 still held and its downgrade guard on, that call's revision 1 would be refused.
// The telemetry collector is not stopped here; stopQosTelemetryCollector does that.
void CallQosController::resetCall() {
  _drop(_telemetryTimer);
  _drop(_refreshTimer);
  _drop(_hybridWatchdog);
  _drop(_keyRotationTimer);
  _policy.reset();
  _lastTelemetryAt.reset();
  _hybridActive = false;
  _hybridEnabledAtMs.reset();
  _lastSfuAckAtMs.reset();
  _signals = Signals{};
  _lastAudioRoute = Json::object();
  _window->stopStartupWindow();
}

}  // namespace tamrix
