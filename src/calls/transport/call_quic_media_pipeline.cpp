/*
 * Starts, watches and stops the QUIC media of a call, and hands peers to the negotiator for WebRTC
 * when QUIC cannot carry them. ensureQuicMediaPipelineReady finds the eligible peers, arms a
 * timeout for each and awaits the start. The start clones the signaling connection, creates or
 * reuses the media service, wires its signals and runs it; after an await it checks that the
 * object, the call and the service are still the ones it began with. `_media` and `_started` hold
 * the shared state. Running media then feeds statistics, stall handling, audio recovery and a
 * detached P2P attempt until stopQuicMedia takes it down.
 */
#include "calls/transport/call_quic_media_pipeline.h"

#include "calls/audio/native_audio_bridge.h"
#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_state.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_p2p/p2p_config.h"
#include "calls/quic_p2p/quic_p2p_service.h"
#include "calls/signaling/quic_call_signaling_service.h"
#include "calls/transport/call_detached_step.h"
#include "calls/transport/call_group_quic_promotion.h"
#include "calls/transport/call_quic_permission.h"
#include "calls/transport/call_transport_negotiator.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"

#include <utility>

namespace tamrix {

namespace {

// Reads a counter as an integer: 12.7 becomes 12, and a missing key, a boolean or a text becomes
// 0.
int64_t num(const Json& stats, const char* key) {
  if (!stats.is_object()) return 0;
  const auto it = stats.find(key);
  if (it == stats.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number()) return int64_t(it->get<double>());
  return 0;
}

// Keeps the fraction that num() would cut off, so 1.5 is printed as 1.5. QString::number uses six
// significant digits, so a large float such as 1234567.0 appears as 1.23457e+06.
QString numText(const Json& stats, const char* key) {
  if (stats.is_object()) {
    const auto it = stats.find(key);
    if (it != stats.end() && it->is_number_float()) return QString::number(it->get<double>());
  }
  return QString::number(num(stats, key));
}

// Only a real JSON boolean counts; a missing key or the number 1 gives "false".
QString flag(const Json& stats, const char* key) {
  if (stats.is_object()) {
    const auto it = stats.find(key);
    if (it != stats.end() && it->is_boolean())
      return it->get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  }
  return QStringLiteral("false");
}

// A missing key gives JSON null, which lets the remote log tell "not reported" from a measured 0.
Json field(const Json& stats, const char* key) {
  if (!stats.is_object()) return Json();
  const auto it = stats.find(key);
  return it == stats.end() ? Json() : *it;
}

}  // namespace

CallQuicMediaPipeline::CallQuicMediaPipeline(CallTransportContext& context, CallTransportNegotiator& negotiator,
                                             Media media, QObject* parent)
    : QObject(parent), _c(context), _negotiator(negotiator), _m(std::move(media)) {}

CallQuicMediaPipeline::~CallQuicMediaPipeline() { dispose(); }

void CallQuicMediaPipeline::dispose() {
  // Set first and not cleared again here: queued callbacks and timers test it before they act. The
  // destructor runs this method too, and a second run finds the connections already gone.
  _disposed = true;
  detachNativeAudioFailureListener();
  disconnect(_stats);
  disconnect(_collisions);
  disconnect(_micRecovery);
}

// Runs a step without waiting for it. The step can outlive this object, so it has to capture a
// QPointer and test it; only the logging of a failure is guarded here.
void CallQuicMediaPipeline::_launch(std::function<QCoro::Task<void>()> step, const QString& failurePrefix) {
  runDetachedCallStep(std::move(step), QPointer<QObject>(this), &_c.log, failurePrefix);
}

// Needs the service, a completed start and the service's own word. During a start `_media` already
// exists while `_started` is still false, so the pipeline does not yet count as active.
bool CallQuicMediaPipeline::isActive() const { return _media && _started && _media->isActive(); }
bool CallQuicMediaPipeline::isConference() const { return _media && _media->conferenceMode(); }

void CallQuicMediaPipeline::clearMicRecoveryUserHint() {
  // Without a hint there is nothing to clear, and listeners get no needless signal.
  if (!_micHint) return;
  _micHint.reset();
  Q_EMIT micRecoveryUserHintChanged();
}

// With `quic` true the reason and the last error passed in are ignored and the fallback fields are
// cleared; `clear` decides whether the stored last error goes as well. With `quic` false the
// legacy transport is reported and `clear` has no effect.
void CallQuicMediaPipeline::_reportStatus(bool quic, const QString& label, std::optional<QString> reason,
                                          std::optional<QString> lastError, bool clear) {
  QuicRuntimeStatus::Changes changes;
  if (quic) {
    changes.clearFallback = true;
    changes.clearReason = true;
    changes.clearLastError = clear;
  } else {
    changes.fallbackTransport = QuicTransportKind::legacy;
    changes.reason = std::move(reason);
    changes.lastError = std::move(lastError);
  }
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::callsMedia,
                                         quic ? QuicTransportKind::quic : QuicTransportKind::legacy, label, changes);
}

// Gives the media the own id and a list of the others without duplicates, present participants
// first and allowed ones after. Own id 2, participants {2, 5} and allowed {5, 8} give 5, 8. An
// unknown own id is passed as 0.
void CallQuicMediaPipeline::syncParticipants() {
  if (!_media) return;
  const int64_t own = (_c.currentUserId ? _c.currentUserId() : std::nullopt).value_or(0);
  std::vector<int64_t> remote;
  for (const auto& [id, map] : _c.state.participants)
    if (id != own) remote.push_back(id);
  for (int64_t id : _c.state.allowedParticipantIds)
    if (id != own && std::find(remote.begin(), remote.end(), id) == remote.end()) remote.push_back(id);
  _media->setParticipants(own, std::move(remote));
}

void CallQuicMediaPipeline::_onSenderIdCollision(const QList<qint64>& userIds) {
  // Peers whose 16-bit sender ids collide cannot be told apart in the datagrams: they are
  // carried over WebRTC instead.
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  for (qint64 id : userIds) {
    // The own id can be part of a collision but has no transport to change. Peers that are neither
    // negotiated nor pending for QUIC are left alone as well.
    if (own && id == *own) continue;
    if (_negotiator.peers().negotiated.count(id) || _negotiator.peers().pending.count(id))
      _negotiator.applyWebRtcFallbackForPeer(id, QStringLiteral("QUIC_MEDIA_SENDER_ID_COLLISION"));
  }
}

// --- ensuring ----------------------------------------------------------------------------------

QCoro::Task<void> CallQuicMediaPipeline::ensureQuicMediaPipelineReady(QString reason, std::optional<int64_t> peer) {
  const bool group = _c.state.isGroupCall;
  // While a promotion waits for its peers, the running direct media stays untouched. Going on
  // would reach startQuicMediaPipeline, which stops active media whose mode differs from the
  // call's. The promotion clears its pending mark before it calls here, so its own request passes.
  if (group && _promotion && _promotion->pending() && isActive() && !isConference()) {
    Json fields{{"reason", toStd(reason)},
                {"peer_id", peer ? Json(*peer) : Json()},
                {"joined_participants", _promotion->joinedGroupParticipantCount()},
                {"expected_peers", CallTransportPeers::ids(_promotion->collectExpectedGroupPeerIds())}};
    _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_MEDIA_BOOTSTRAP_DEFERRED"), fields);
    co_return;
  }
  const std::set<int64_t> eligible = _negotiator.eligibleQuicMediaPeers(peer);
  // Nobody can receive QUIC media yet. The event records what each side selected, and no timer is
  // armed.
  if (eligible.empty()) {
    const auto& peers = _negotiator.peers();
    Json fields{{"reason", toStd(reason)}, {"negotiated_peers", int(peers.negotiated.size())}, {"eligible_peers", 0}};
    if (peer) {
      if (auto it = peers.remoteSelections.find(*peer); it != peers.remoteSelections.end())
        fields["transport_selected_received"] = toStd(it->second);
      if (auto it = peers.localSelections.find(*peer); it != peers.localSelections.end())
        fields["transport_selected_sent"] = toStd(it->second);
    }
    if (const auto host = _c.routingSessionHost ? _c.routingSessionHost() : std::nullopt)
      fields["call_session_host"] = toStd(*host);
    if (_c.state.ownerHost) fields["owner_host"] = toStd(*_c.state.ownerHost);
    _negotiator.emitQuicNegotiationEvent(QStringLiteral("quic_media_waiting_for_eligible_peer"), fields, peer);
    co_return;
  }
  // A timer already running keeps its deadline. A peer armed at 0 s and asked for again at 3 s
  // still times out as counted from 0 s; rearming would let repeated calls postpone the WebRTC
  // fallback without end.
  for (int64_t id : eligible) {
    const auto it = _negotiator.peers().bootstrapTimers.find(id);
    if (it == _negotiator.peers().bootstrapTimers.end() || !it->second) _scheduleQuicMediaBootstrapTimeout(id, reason);
  }
  _negotiator.emitCallTransportState(QStringLiteral("CALL_MEDIA_BOOTSTRAP_STARTED"),
                                     Json{{"reason", toStd(reason)},
                                          {"eligible_peers", CallTransportPeers::ids(eligible)},
                                          {"timeout_ms", int64_t(kBootstrapTimeout.count())}},
                                     peer);
  QPointer<CallQuicMediaPipeline> self(this);
  const bool started = co_await startQuicMediaPipeline();
  if (!self) co_return;
  if (started) {
    for (int64_t id : eligible) cancelQuicMediaBootstrapTimeout(id);
    // The startup probe belongs to a call that is still connecting, and a probe already running is
    // not started twice.
    if (_c.state.phase == CallPhase::connecting && !(_m.startupProbeRunning && _m.startupProbeRunning()) &&
        _m.startStartupProbe)
      _m.startStartupProbe(QStringLiteral("quic_media_pipeline_started"));
    co_return;
  }
  // A start that merely found no connection migrates nobody, so its peers are still negotiated
  // here. They are reported as deferred and keep their timers, which decide later. Peers no longer
  // negotiated are reported as failed.
  for (int64_t id : eligible) {
    if (!_negotiator.peers().negotiated.count(id)) {
      _negotiator.emitQuicNegotiationEvent(QStringLiteral("quic_media_failed"), Json{{"reason", toStd(reason)}}, id,
                                           true);
      _negotiator.emitCallTransportState(QStringLiteral("CALL_MEDIA_BOOTSTRAP_FAILED"),
                                         Json{{"reason", toStd(QStringLiteral("quic_media_start_failed_") + reason)}},
                                         id, true);
      _negotiator.emitCallTransportState(QStringLiteral("CALL_WEBRTC_SAFETY_STARTED"),
                                         Json{{"reason", "quic_media_start_failed"}}, id, true);
    } else {
      _negotiator.emitQuicNegotiationEvent(QStringLiteral("quic_media_deferred"),
                                           Json{{"reason", toStd(reason)}, {"waiting_for_quic_conn", true}}, id);
    }
  }
}

void CallQuicMediaPipeline::_scheduleQuicMediaBootstrapTimeout(int64_t peer, const QString& reason) {
  // Leaves one timer per peer: the map entry is about to be replaced, and an older timer would
  // otherwise go on running with nothing to cancel it by.
  cancelQuicMediaBootstrapTimeout(peer);
  ClockTimer* timer = _c.clock.createTimer(this);
  timer->setSingleShot(true);
  QPointer<CallQuicMediaPipeline> self(this);
  connect(timer, &ClockTimer::timeout, this, [self, peer, reason, timer] {
    if (!self) return;
    auto& timers = self->_negotiator.peers().bootstrapTimers;
    const auto it = timers.find(peer);
    // The entry goes before the timeout is handled, so that later calls can arm the peer again. It
    // is erased only if it still holds this timer, since a newer one may have taken its place.
    if (it != timers.end() && it->second == timer) timers.erase(it);
    timer->deleteLater();
    self->_onBootstrapTimeout(peer, reason);
  });
  _negotiator.peers().bootstrapTimers[peer] = timer;
  timer->start(kBootstrapTimeout);
}

void CallQuicMediaPipeline::cancelQuicMediaBootstrapTimeout(int64_t peer) {
  auto& timers = _negotiator.peers().bootstrapTimers;
  const auto it = timers.find(peer);
  if (it == timers.end()) return;
  // The entry may hold an empty pointer, in which case only the map entry is removed.
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  timers.erase(it);
}

void CallQuicMediaPipeline::cancelAllBootstrapTimers() {
  auto& timers = _negotiator.peers().bootstrapTimers;
  for (auto& [peer, timer] : timers) {
    if (!timer) continue;
    timer->stop();
    timer->deleteLater();
  }
  timers.clear();
}

void CallQuicMediaPipeline::_onBootstrapTimeout(int64_t peer, QString reason) {
  // The timeout means something only if the peer is still on QUIC and the media is not running. A
  // peer that has moved to WebRTC meanwhile, or media that came up just in time, ends it here.
  if (_disposed || (_c.disposed && _c.disposed()) || !_negotiator.peers().negotiated.count(peer) || isActive()) return;
  _c.log.add(QStringLiteral("⏱️ QUIC media bootstrap timeout for %1 (4s, reason=%2) → WebRTC safety")
                 .arg(peer)
                 .arg(reason));
  const Json fields{{"reason", toStd(reason)}, {"timeout_ms", int64_t(kBootstrapTimeout.count())}};
  _negotiator.emitQuicNegotiationEvent(QStringLiteral("quic_media_bootstrap_timeout"), fields, peer, true);
  _negotiator.emitCallTransportState(QStringLiteral("CALL_MEDIA_BOOTSTRAP_TIMEOUT"), fields, peer, true);
  _negotiator.applyWebRtcFallbackForPeer(peer, QStringLiteral("quic_media_bootstrap_timeout"));
  _negotiator.emitCallTransportState(QStringLiteral("CALL_WEBRTC_SAFETY_STARTED"),
                                     Json{{"reason", "quic_media_bootstrap_timeout"}}, peer, true);
}

// --- starting ----------------------------------------------------------------------------------

QCoro::Task<bool> CallQuicMediaPipeline::startQuicMediaPipeline() {
  if (!_c.permission.isQuicMediaNegotiationEnabledForCurrentCall()) {
    _reportStatus(false, QStringLiteral("Fallback to Legacy"), _c.permission.quicMediaUnsupportedReasonForCurrentCall(),
                  std::nullopt, false);
    co_return false;
  }
  QPointer<CallQuicMediaPipeline> self(this);
  // Active media in the right mode is the answer already. In the wrong mode it is stopped and
  // built anew; for instance a direct pipeline in a call that has become a group.
  if (isActive()) {
    if (_media->conferenceMode() == _c.state.isGroupCall) co_return true;
    co_await stopQuicMedia();
    if (!self) co_return false;
  }
  // A caller that arrives during a start waits for that one instead of making a second media
  // service. Its answer comes from isActive(), which shows what is true after the wait.
  if (_startFlight.inFlight()) {
    auto sharing = _startFlight.run([]() -> QCoro::Task<bool> { co_return false; });
    co_await sharing;
    const bool active = self && self->isActive();
    co_return active;
  }
  // The lambda carries only the guarded pointer, so a start that first runs after this object has
  // gone ends with false instead of touching it.
  auto starting = _startFlight.run([self]() { return _runStart(self); });
  const bool result = co_await starting;
  co_return result;
}

QCoro::Task<bool> CallQuicMediaPipeline::_runStart(QPointer<CallQuicMediaPipeline> self) {
  if (!self) co_return false;
  const bool result = co_await self->_startQuicMediaPipelineInternal();
  co_return result;
}

// True means that the start has to end. It is stale when another media service took the place of
// this one, when the call id changed, or when no peer is eligible any more. A start begun for call
// A that resumes during call B is given up. If the service is still the current one, it is also
// detached here and stopped.
bool CallQuicMediaPipeline::_abandonStaleMediaBootstrap(const QString& stage, QuicMediaService* bootstrapping,
                                                        const QString& callId) {
  const bool sameMedia = _media.get() == bootstrapping;
  const std::set<int64_t> eligible = _negotiator.eligibleQuicMediaPeers();
  if (sameMedia && _c.state.currentCallId() == callId && !eligible.empty()) return false;
  _c.log.add(QStringLiteral("ℹ️ QUIC media start abandoned: call/transport changed during %1").arg(stage));
  const auto& peers = _negotiator.peers();
  _c.log.event(QStringLiteral("CALL_QUIC_MEDIA_START_ABANDONED"),
               Json{{"stage", toStd(stage)},
                    {"bootstrap_call_id", toStd(callId)},
                    {"current_call_id", toStd(_c.state.currentCallId())},
                    {"phase", toStd(callPhaseName(_c.state.phase))},
                    {"same_media", sameMedia},
                    {"eligible_peers", CallTransportPeers::ids(eligible)},
                    {"negotiated_peers", CallTransportPeers::ids(peers.negotiated)},
                    {"fallback_peers", CallTransportPeers::ids(peers.fallback)}},
               true);
  // A service that has replaced the bootstrapping one belongs to a newer start and is left
  // running.
  if (sameMedia && _media) {
    _started = false;
    if (_m.dropQuicVideo) _m.dropQuicVideo();
    std::unique_ptr<QuicMediaService> dropped = std::move(_media);
    // Cut before the background stop, so that the dropped service cannot deliver statistics or
    // collisions for the next call.
    disconnect(_stats);
    disconnect(_collisions);
    QuicMediaService* raw = dropped.release();
    // Stopped in the background; the object goes once its stop has run.
    QPointer<QuicMediaService> guard(raw);
    _launch(
        [guard]() -> QCoro::Task<void> {
          // The guard is tested before and after the stop, because the service can be destroyed by
          // someone else while the stop is suspended. An error in the stop does not keep it from
          // being deleted.
          if (!guard) co_return;
          QuicMediaService* media = guard.data();
          try {
            co_await media->stop();
          } catch (...) {
          }
          if (guard) guard->deleteLater();
        },
        QStringLiteral("⚠️ QUIC media stop error: "));
  }
  return true;
}

QCoro::Task<bool> CallQuicMediaPipeline::_startQuicMediaPipelineInternal() {
  // Remembered for the whole start and compared with the current id after the awaits, to notice
  // that the call has ended or been replaced.
  const QString callId = _c.state.currentCallId();
  QPointer<CallQuicMediaPipeline> self(this);
  std::optional<QuicConnectionHandle> clone;
  QString cloneError;
  try {
    // Three results are kept apart. No value means that signaling is not QUIC, and a thrown error
    // is remembered in `cloneError`; both move the peers to WebRTC. A null handle without an error
    // means that the connection is not up yet, and the peers stay on QUIC for a later start.
    clone = _m.cloneConnection ? _m.cloneConnection() : std::nullopt;
  } catch (...) {
    cloneError = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    clone = QuicConnectionHandle();
  }
  if (!clone) {
    _c.log.add(QStringLiteral("⚠️ QUIC media: signaling service is not QUIC"));
    _reportStatus(false, QStringLiteral("Fallback to Legacy"),
                  QStringLiteral("QUIC media не запущен, потому что signaling service сейчас не QUIC."), std::nullopt,
                  false);
    co_await _negotiator.migrateQuicPeersToWebRtcForCurrentCall(QStringLiteral("signaling_not_quic"));
    co_return false;
  }
  if (_c.state.isGroupCall && _promotion && _promotion->pending() && isActive() && !isConference()) {
    _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_MEDIA_BOOTSTRAP_DEFERRED"),
                 Json{{"reason", "pending_group_promotion_direct_quic_active"},
                      {"joined_participants", _promotion->joinedGroupParticipantCount()},
                      {"expected_peers", CallTransportPeers::ids(_promotion->collectExpectedGroupPeerIds())}});
    co_return true;
  }
  if (!cloneError.isEmpty()) {
    _c.log.add(QStringLiteral("❌ QUIC media clone failed: ") + cloneError);
    _reportStatus(false, QStringLiteral("QUIC media failed"),
                  QStringLiteral("Не удалось подготовить dedicated QUIC connection для media."), cloneError, false);
    co_await _negotiator.migrateQuicPeersToWebRtcForCurrentCall(QStringLiteral("clone_failed"));
    co_return false;
  }
  if (_c.state.currentCallId() != callId) {
    _c.log.add(QStringLiteral("ℹ️ QUIC media start skipped: call changed during bootstrap"));
    co_return false;
  }
  // Returns false without a migration, unlike the branches above. The bootstrap timers armed by
  // ensureQuicMediaPipelineReady go on running, so a connection that does not appear in time still
  // leads to WebRTC.
  if (clone->isNull()) {
    _c.log.add(QStringLiteral("⚠️ QUIC media: connection not ready (accept_early_ws race) — deferring"));
    _c.log.event(QStringLiteral("CALL_QUIC_MEDIA_DEFERRED_NO_CONN"),
                 Json{{"phase", toStd(callPhaseName(_c.state.phase))},
                      {"quic_negotiated", CallTransportPeers::ids(_negotiator.peers().negotiated)}});
    _reportStatus(false, QStringLiteral("QUIC media deferred — conn not ready"),
                  QStringLiteral("QUIC connection не поднят; pipeline будет запущен по onConnectionChanged."),
                  std::nullopt, false);
    co_return false;
  }
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  // Only the low 16 bits of the user id travel in the datagrams: 65541 sends as 5, the same as
  // user 5. Such a pair is what _onSenderIdCollision handles.
  const uint16_t senderId = quic_media::senderIdOfUser(own.value_or(0));
  // A known id whose low 16 bits are 0 (65536 and its multiples) sends as sender 0 too; that is
  // no missing id.
  if (senderId == 0)
    _c.log.remote(
        QStringLiteral("QUIC_MEDIA_SENDER_ID_FALLBACK call_id=%1 reason=%2")
            .arg(callId, own && *own > 0 ? QStringLiteral("user_id_low_bits_zero") : QStringLiteral("missing_user_id")),
        Json(), true);
  const bool conference = _c.state.isGroupCall;
  // A service left from before is kept and only switched to the call's mode; a new one is created
  // just when there is none.
  if (_media && _media->conferenceMode() != conference) {
    _media->setConferenceMode(conference);
    _c.log.event(
        QStringLiteral("CALL_QUIC_MEDIA_CONFERENCE_HOT_SWITCH"),
        Json{{"enabled", conference}, {"is_group_call", conference}, {"phase", toStd(callPhaseName(_c.state.phase))}});
  } else if (!_media) {
    if (!_m.create) co_return false;
    _media = _m.create(conference, senderId);
    if (!_media) co_return false;
  }
  QuicMediaService* media = _media.get();
  // Listening before the participants go in: the media reports a collision once, on the first
  // list that shows it. The fallback runs after this step, not inside the start.
  disconnect(_collisions);
  _collisions = connect(
      media, &QuicMediaService::senderIdCollision, this,
      [this](quint16, QList<qint64> userIds) { _onSenderIdCollision(userIds); }, Qt::QueuedConnection);
  syncParticipants();
  // Has to come after the service exists, because without `_media` the method finds no bridge and
  // returns.
  attachNativeAudioFailureListener();
  NativeAudioBridge* bridge = _m.audioBridge ? _m.audioBridge() : nullptr;
  if (bridge && _m.wireNativeQuicState) _m.wireNativeQuicState(*bridge);
  // Nothing is done on this callback; the hint to the user comes from the bridge's captureDied
  // signal instead.
  media->setOnCaptureStartExhausted([](const QString&) {});
  // The media keeps this callback, so it holds a guarded pointer and does nothing once the
  // pipeline is gone.
  media->setOnInboundStall([self](const QString& reason) {
    if (self) self->onInboundStall(reason);
  });
  // The handle is known to be present and not null here, as both cases returned above.
  media->attachConnection(*clone);
  // The microphone state is handed over before the start, so a user who muted early does not begin
  // by sending sound.
  co_await media->setMicrophoneEnabled(_c.state.microphoneEnabled);
  if (!self) co_return false;
  // The await above may have let the call end or another start replace the service. Without this
  // check a stale service would be started for the wrong call.
  if (_abandonStaleMediaBootstrap(QStringLiteral("set_microphone_enabled"), media, callId)) co_return false;
  // Applied before the start, so that frames do not begin to flow ahead of the encryptor.
  if (_m.applyFrameEncryptor) _m.applyFrameEncryptor(*media);

  // The error is carried out of the handler as text, because the cleanup below has to await and
  // C++ allows no co_await inside a catch block.
  QString failure;
  try {
    co_await media->start(true);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (!self) co_return false;
  if (failure.isEmpty()) {
    if (_abandonStaleMediaBootstrap(QStringLiteral("media_start"), media, callId)) co_return false;
    // From here on isActive() can be true. It is set only after the start has succeeded and was
    // found to belong to the current call.
    _started = true;
    const auto host = _c.routingSessionHost ? _c.routingSessionHost() : std::nullopt;
    _c.log.add(QStringLiteral("🎵 QUIC media started (call_session_host=%1, owner_host=%2)")
                   .arg(host.value_or(QStringLiteral("?")), _c.state.ownerHost.value_or(QStringLiteral("?"))));
    // A service that was reused may still be connected; a second connection would log each tick
    // twice.
    disconnect(_stats);
    if (_abandonStaleMediaBootstrap(QStringLiteral("stats_subscription_cancel"), media, callId)) co_return false;
    _stats = connect(media, &QuicMediaService::statsTick, this, [this](std::shared_ptr<Json> tick) {
      if (tick) _onStats(*tick);
    });
    _attachQuicMicRecoveryListener(bridge);
    _reportStatus(true, QStringLiteral("QUIC media active"), std::nullopt, std::nullopt, true);
    _c.log.add(QStringLiteral("🎵 QUIC media pipeline started (PCM 16kHz, datagrams)"));
    QPointer<QuicCallSignalingService> signalingGuard(_m.quicSignaling ? _m.quicSignaling() : nullptr);
    // Launched without waiting: the call already has its media over the relay connection, and a
    // failed upgrade leaves it there with one log line.
    _launch(
        [self, signalingGuard]() -> QCoro::Task<void> {
          if (self && signalingGuard) co_await self->_attemptQuicP2PUpgrade(signalingGuard.data());
        },
        QStringLiteral("📡 P2P upgrade failed (non-fatal): "));
    const bool withVideo = _c.state.withVideo;
    const bool mediaOk = _c.permission.isQuicMediaNegotiationEnabledForCurrentCall();
    const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    _c.log.remote(QStringLiteral("QUIC_VIDEO_CHECK withVideo=%1 mediaOk=%2 videoEnabled=%3")
                      .arg(b(withVideo), b(mediaOk), b(withVideo && mediaOk)),
                  Json{{"feature", "calls_video"},
                       {"protocol", "quic"},
                       {"network_route", "quic"},
                       {"call_transport", "quic"},
                       {"call_id", toStd(callId)},
                       {"with_video", withVideo},
                       {"media_ok", mediaOk},
                       {"video_enabled", withVideo && mediaOk}});
    _c.log.add(QStringLiteral("📹 QUIC video check: withVideo=%1, mediaOk=%2, videoEnabled=%3")
                   .arg(b(withVideo), b(mediaOk), b(withVideo && mediaOk)));
    _c.log.add(QStringLiteral("ℹ️ QUIC video skipped: withVideo=%1").arg(b(withVideo)));
    // Last check before the change becomes visible outside. A stale start must not set the
    // connected phase on another call.
    if (_abandonStaleMediaBootstrap(QStringLiteral("before_connected_phase"), media, callId)) co_return false;
    if (_m.logAudioRouteSnapshot) _m.logAudioRouteSnapshot(QStringLiteral("quic_media_started"));
    if (_m.setConnected) _m.setConnected(QStringLiteral("quic_media_started"));
    // Cancels the timers of all peers, not just of those this start was asked for, since the one
    // pipeline serves them all.
    cancelAllBootstrapTimers();
    _negotiator.emitCallTransportState(QStringLiteral("CALL_MEDIA_READY"), Json{{"reason", "quic_media_started"}});
    // Emitted after the state is complete, so a listener that asks isActive() sees the started
    // pipeline. stopQuicMedia sends the matching false.
    Q_EMIT mediaActiveChanged(true);
    co_return true;
  }
  _c.log.add(QStringLiteral("❌ QUIC media start failed: ") + failure);
  _c.log.remote(QStringLiteral("QUIC_MEDIA_START_FAILED"),
                Json{{"call_id", toStd(callId)}, {"error", toStd(failure)}, {"stackTrace", ""}}, true);
  _reportStatus(false, QStringLiteral("QUIC media failed"), QStringLiteral("Не удалось поднять QUIC media pipeline."),
                failure, false);
  // Only a service that is still the current one is taken down. It is moved out of `_media` before
  // the await, so other code no longer finds the failed service while it stops.
  if (_media.get() == media) {
    _started = false;
    if (_m.dropQuicVideo) _m.dropQuicVideo();
    std::unique_ptr<QuicMediaService> dropped = std::move(_media);
    disconnect(_stats);
    disconnect(_collisions);
    try {
      // An error here is swallowed, because the failure of the start has already been logged and
      // reported.
      co_await dropped->stop();
    } catch (...) {
    }
    if (!self) co_return false;
  }
  // Runs once the failed service has stopped and its signals are cut, so the change to WebRTC does
  // not overlap with QUIC media of the same call.
  co_await _negotiator.migrateQuicPeersToWebRtcForCurrentCall(QStringLiteral("media_start_failed"));
  co_return false;
}

// --- watching ----------------------------------------------------------------------------------

QString CallQuicMediaPipeline::statsLine(const Json& st) {
  // Each arg() call fills the nine lowest place numbers still open: the first takes %1 to %9, the
  // second %10 to %18, the third %19 to %27. The order of the values therefore has to follow the
  // numbers, not just the names. In "rxLoss=%18%" the last sign is a literal percent. The values
  // are numbers or true and false, so none can bring in a new place marker.
  QString line =
      QStringLiteral(
          "🎵 quic_media_stats capture=%1/%2 tx=%3/%4 rx=%5/%6 rxDatagrams=%7 playbackWrites=%8 invalid=%9 ping=%10 "
          "sendAttempts=%11 sendErrors=%12 queued=%13 maxDatagramSize=%14 sendBufferSpace=%15 capabilityErrors=%16 "
          "txSeq=%17 rxLoss=%18% rxJitter=%19ms rxBurst=%20 rxReorder=%21 fecRec=%22 e2ee=%23 opus=%24 jitter=%25 "
          "opusTx=%26 pcmFB=%27")
          .arg(numText(st, "captureCount"), numText(st, "captureBytes"), numText(st, "txCount"), numText(st, "txBytes"),
               numText(st, "rxCount"), numText(st, "rxBytes"), numText(st, "rxDatagrams"),
               numText(st, "playbackWrites"), numText(st, "invalidDatagrams"))
          .arg(numText(st, "pingFrames"), numText(st, "sendAttempts"), numText(st, "sendErrors"),
               numText(st, "queuedFrames"), numText(st, "maxDatagramSize"), numText(st, "sendBufferSpace"),
               numText(st, "capabilityErrors"), numText(st, "txSeq"), numText(st, "rxLossPct"))
          .arg(numText(st, "rxJitterMs"), numText(st, "rxMaxBurstLoss"), numText(st, "rxReorderedPackets"),
               numText(st, "fecRecoveredFrames"), flag(st, "e2eEncryption"), flag(st, "opusEnabled"),
               flag(st, "jitterEnabled"), numText(st, "opusTxFrames"), numText(st, "pcmFallbackFrames"));
  // The conference part is added only while at least one sender is active, which keeps the line
  // short in direct calls.
  if (num(st, "conferenceActiveSenders") > 0)
    line += QStringLiteral(" confSenders=%1 confMixed=%2 confPlayed=%3 confPlc=%4")
                .arg(numText(st, "conferenceActiveSenders"), numText(st, "conferenceMixedFrames"),
                     numText(st, "conferenceSenderPlayedFrames"), numText(st, "conferencePlcFrames"));
  const Json jitter = field(st, "jitter");
  if (jitter.is_object()) {
    line += QStringLiteral(" jDepth=%1 jUnder=%2 jOver=%3")
                .arg(numText(jitter, "depth"), numText(jitter, "underruns"), numText(jitter, "overflows"));
    // A drain counter that is absent is left out rather than printed as 0.
    if (jitter.contains("drainDrops")) line += QStringLiteral(" jTrim=%1").arg(numText(jitter, "drainDrops"));
  }
  return line;
}

// Writes one tick three times: as a line in the call log, as the same line to the remote log, and
// as a remote event with separate fields.
void CallQuicMediaPipeline::_onStats(const Json& st) {
  const QString line = statsLine(st);
  _c.log.add(line);
  Json base{{"feature", "calls_media"},
            {"protocol", "quic"},
            {"network_route", "quic"},
            {"call_transport", "quic"},
            {"call_id", toStd(_c.state.currentCallId())},
            {"phase", toStd(callPhaseName(_c.state.phase))}};
  _c.log.remote(QStringLiteral("CALL: ") + line, base);
  Json full = base;
  for (const char* key :
       {"captureCount", "captureBytes", "txCount", "rxCount", "txBytes", "rxBytes", "rxDatagrams", "playbackWrites"})
    full[key] = field(st, key);
  // Missing conference counters are sent as 0 through num(), while the groups before and after use
  // field() and send null for a missing value.
  for (const char* key :
       {"conferenceMixedFrames", "conferenceSenderPlayedFrames", "conferenceActiveSenders", "conferencePlcFrames"})
    full[key] = num(st, key);
  for (const char* key : {"invalidDatagrams", "pingFrames", "sendAttempts", "sendErrors", "queuedFrames",
                          "maxDatagramSize", "sendBufferSpace", "capabilityErrors", "txSeq", "rxLossPct", "rxJitterMs",
                          "rxMaxBurstLoss", "rxReorderedPackets", "fecRecoveredFrames", "e2eEncryption"})
    full[key] = field(st, key);
  _c.log.remote(QStringLiteral("CALL_QUIC_MEDIA_STATS"), full);
}

// Reconnects signaling when media stops arriving, except in two cases. During a promotion or group
// fallback the transport is being changed on purpose, and in an active group conference the stall
// is only logged. The order matters: a pending promotion is reported as such even if the
// conference already runs.
void CallQuicMediaPipeline::onInboundStall(const QString& reason) {
  const QString callId = _c.state.currentCallId();
  const bool pending = _promotion && _promotion->pending();
  const bool fallback = _promotion && _promotion->fallbackInProgress();
  const auto b = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  if (pending || fallback) {
    _c.log.remote(QStringLiteral("QUIC_MEDIA_RX_STALL_SKIPPED_DURING_GROUP_PROMOTION reason=%1 call_id=%2 pending=%3 "
                                 "fallback=%4")
                      .arg(reason, callId, b(pending), b(fallback)),
                  Json(), true);
    return;
  }
  if (_c.state.isGroupCall && isActive() && isConference()) {
    _c.log.remote(QStringLiteral("QUIC_MEDIA_RX_STALL_HANDLES_ONLY_GROUP reason=%1 call_id=%2 participants=%3")
                      .arg(reason, callId)
                      .arg(_c.state.participants.size()),
                  Json(), true);
    return;
  }
  _c.log.remote(QStringLiteral("QUIC_MEDIA_RX_STALL_RECOVERY reason=%1 call_id=%2").arg(reason, callId), Json(), true);
  // The call comes from the media's own callback, so an error is caught here and logged instead of
  // travelling back into the media code.
  try {
    if (_m.forceReconnectSignaling) _m.forceReconnectSignaling(QStringLiteral("media_inbound_stall:") + reason);
  } catch (...) {
    _c.log.add(QStringLiteral("⚠️ forceReconnect after RX stall failed: ") +
               exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
}

void CallQuicMediaPipeline::_attachQuicMicRecoveryListener(NativeAudioBridge* bridge) {
  // The old listener is removed even if there is no new bridge, so a repeated start does not
  // produce the hint twice.
  disconnect(_micRecovery);
  if (!bridge) return;
  _micRecovery = connect(bridge, &NativeAudioBridge::captureDied, this, [this](const QString& event) {
    // captureDied carries other events too; only the one saying that automatic recovery has given
    // up concerns the user. The hint then stays until clearMicRecoveryUserHint() is called, which
    // stopQuicMedia does.
    if (event != QLatin1String("mic_recovery_exhausted") || _disposed) return;
    _micHint = QStringLiteral("Микрофон не отвечает. Выключите и снова включите микрофон на экране звонка.");
    Q_EMIT micRecoveryUserHintChanged();
    _c.log.add(QStringLiteral(
        "⚠️ Микрофон: автовосстановление исчерпано — нужен ручной "
        "mute/unmute"));
    _c.log.remote(QStringLiteral("CALL_AUDIO_DIAG"),
                  Json{{"event", "mic_recovery_exhausted"},
                       {"call_id", toStd(_c.state.currentCallId())},
                       {"phase", toStd(callPhaseName(_c.state.phase))}},
                  true);
  });
}

void CallQuicMediaPipeline::attachNativeAudioFailureListener() {
  NativeAudioBridge* bridge = _media && _m.audioBridge ? _m.audioBridge() : nullptr;
  if (!bridge) return;
  // Runs on each start, so a bridge that is already wired is kept as it is. A different bridge
  // replaces the old connection.
  if (bridge == _playbackFailureBridge && _playbackFailure) return;
  disconnect(_playbackFailure);
  _playbackFailureBridge = bridge;
  QPointer<NativeAudioBridge> guard(bridge);
  _playbackFailure = connect(bridge, &NativeAudioBridge::playbackFailed, this, [this, guard](const QString& reason) {
    if (_disposed || !guard) return;
    const int64_t nowUs = _c.clock.monotonicMs() * 1000;
    // The clock gives milliseconds and the spacing is in microseconds, hence the factor: 2500 ms
    // becomes 2500000. A failure that comes too soon after the last accepted one is dropped and
    // does not move the stored time, so a stream of failures cannot put off the next attempt for
    // ever.
    if (_lastRearmAtUs && nowUs - *_lastRearmAtUs < kPlaybackRearmSpacingUs) return;
    _lastRearmAtUs = nowUs;
    _c.log.add(QStringLiteral("🔊 Native playback failed (%1) — rearm попытка").arg(reason));
    ClockTimer* timer = _c.clock.createTimer(this);
    timer->setSingleShot(true);
    QPointer<CallQuicMediaPipeline> self(this);
    connect(timer, &ClockTimer::timeout, this, [self, guard, timer] {
      timer->deleteLater();
      // The delay leaves time for the pipeline to be disposed or the bridge to be destroyed, so
      // both are tested again before the rearm is launched.
      if (!self || self->_disposed || !guard) return;
      NativeAudioBridge* b = guard.data();
      self->_launch(
          [self, b]() -> QCoro::Task<void> {
            if (self) co_await self->_rearmPlayback(b);
          },
          QStringLiteral("rearmPlayback failed: "));
    });
    timer->start(kPlaybackRearmDelay);
  });
}

QCoro::Task<void> CallQuicMediaPipeline::_rearmPlayback(NativeAudioBridge* bridge) {
  QPointer<CallQuicMediaPipeline> self(this);
  QPointer<NativeAudioBridge> guard(bridge);
  const bool ok = co_await bridge->rearmPlayback();
  if (!self) co_return;
  _c.log.add(ok ? QStringLiteral("🔊 Native playback rearm OK")
                : QStringLiteral("🔊 Native playback rearm не подтверждён"));
}

void CallQuicMediaPipeline::detachNativeAudioFailureListener() {
  disconnect(_playbackFailure);
  // Connection and bridge are both cleared, so that the next attach does not take the same bridge
  // for already wired.
  _playbackFailure = {};
  _playbackFailureBridge = nullptr;
}

void CallQuicMediaPipeline::handleP2PSignalingMessage(const Json& message) {
  // A running attempt receives the message whatever its type. Without one, only an offer for the
  // current call is kept, and a later offer replaces an earlier one; other messages are dropped.
  if (_p2p) {
    _p2p->handleSignalingMessage(message);
    return;
  }
  const auto type = message.find("type");
  const auto callId = message.find("call_id");
  if (type == message.end() || *type != "p2p_offer" || callId == message.end() || !callId->is_string()) return;
  if (toQString(callId->get<std::string>()) == _c.state.currentCallId()) _earlyP2POffer = message;
}

QCoro::Task<void> CallQuicMediaPipeline::_attemptQuicP2PUpgrade(QuicCallSignalingService* signaling) {
  // The default policy applies when there is no cached one, or when it cannot be parsed or has no
  // constraints object.
  P2PConfig policy;
  if (_m.preferences) {
    if (const auto cached = _m.preferences->getString(QStringLiteral("client_network_policy_cache_v1"))) {
      // Parsed with exceptions turned off: damaged text gives a discarded value, which the next
      // test rejects.
      const Json decoded = Json::parse(cached->toStdString(), nullptr, false);
      if (!decoded.is_discarded() && decoded.is_object() && decoded.contains("constraints") &&
          decoded["constraints"].is_object()) {
        const Json& constraints = decoded["constraints"];
        const auto p2p = constraints.find("p2p");
        policy = P2PConfig::fromJson(p2p == constraints.end() ? nullptr : &*p2p);
      }
    }
  }
  if (!policy.enabled) {
    _c.log.add(QStringLiteral("📡 P2P: disabled by policy"));
    co_return;
  }
  if (_c.state.isGroupCall) {
    _c.log.add(QStringLiteral("📡 P2P: not supported for group calls"));
    co_return;
  }
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  std::optional<int64_t> target;
  // Takes the first participant that is not this user. A direct call has just one such person, and
  // group calls have returned above.
  for (const auto& [id, map] : _c.state.participants) {
    if (own && id == *own) continue;
    target = id;
    break;
  }
  if (!target) {
    _c.log.add(QStringLiteral("📡 P2P: no remote participant yet"));
    co_return;
  }
  if (!_media || !_m.remote) co_return;
  // An earlier attempt is disposed before it is destroyed and before the new one takes its place.
  if (_p2p) _p2p->dispose();
  _p2p.reset();
  QPointer<QuicCallSignalingService> channel(signaling);
  QuicP2PService::Signaling wire;
  // Signaling can go away during the attempt, so the callbacks hold a guarded pointer: a message
  // is then dropped and a clone request yields an empty handle.
  wire.send = [channel](const Json& message) {
    if (channel) channel->send(message);
  };
  wire.cloneRelayConnection = [channel]() {
    return channel ? channel->cloneConnectionForMedia() : QuicConnectionHandle();
  };
  const bool e2ee = _m.frameEncryptionActive && _m.frameEncryptionActive();
  _p2p = std::make_unique<QuicP2PService>(QuicP2PService::Services{_c.clock, *_m.remote}, _c.state.currentCallId(),
                                          policy, e2ee, own ? QString::number(*own) : QString(), *_media,
                                          QString::number(*target), std::move(wire));
  _c.log.add(QStringLiteral("📡 P2P: starting upgrade attempt"));
  // The peer's offer that came first: the attempt answers it once its own offer is out.
  if (std::optional<Json> early = std::exchange(_earlyP2POffer, std::nullopt)) _p2p->handleSignalingMessage(*early);
  QPointer<QuicP2PService> p2p(_p2p.get());
  co_await p2p->start();
}

// --- stopping ----------------------------------------------------------------------------------

QCoro::Task<void> CallQuicMediaPipeline::stopQuicMedia() {
  // These steps come before the test for `_media`, so a stop without media still forgets the start
  // in flight, the stored offer and the hint.
  _startFlight.reset();
  _earlyP2POffer.reset();
  disconnect(_micRecovery);
  clearMicRecoveryUserHint();
  // The P2P service was given a reference to the media, so it is disposed and destroyed before the
  // media is taken away.
  if (_p2p) {
    _p2p->dispose();
    _p2p.reset();
  }
  if (!_media) co_return;
  QPointer<CallQuicMediaPipeline> self(this);
  disconnect(_stats);
  disconnect(_collisions);
  if (_m.dropQuicVideo) _m.dropQuicVideo();
  // Moved out before the await: isActive() is false from here on, and a start made during the stop
  // creates its own service. The local pointer keeps the old one alive until its stop has
  // finished.
  std::unique_ptr<QuicMediaService> media = std::move(_media);
  // Read before `_started` is cleared and the service stops, since afterwards nothing would show
  // that it had been running.
  const bool wasActive = _started && media->isActive();
  _started = false;
  QString failure;
  try {
    co_await media->stop();
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (!self) co_return;
  _reportStatus(true, QStringLiteral("QUIC idle"), std::nullopt, std::nullopt, false);
  if (!failure.isEmpty()) _c.log.add(QStringLiteral("⚠️ QUIC media stop error: ") + failure);
  // Sent only if the media had really been active, so stopping a half-finished start reports no
  // change that listeners had not been told of.
  if (wasActive) Q_EMIT mediaActiveChanged(false);
}

}  // namespace tamrix
