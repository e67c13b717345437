/*
 * Decides, peer by peer, how the members of a group call get connected, and moves a running QUIC
 * call into conference mode or the whole group to WebRTC. Marking a promotion pending arms a
 * deadline timer and tests readiness at once; the outcome is either
 * handleQuicMediaForGroupPromotion or fallbackGroupPromotionToWebRtc. Both clear `_pending` and
 * the timer before they do their work. The per-peer transport sets belong to the negotiator and
 * are edited here in place, so code that follows a suspension has to expect them to have changed.
 */
#include "calls/transport/call_group_quic_promotion.h"

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_state.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_quic_permission.h"
#include "calls/transport/call_transport_negotiator.h"
#include "core/clock.h"

namespace tamrix {

namespace {

std::string s(const QString& text) { return text.toStdString(); }

// The owner and the log are touched only after the step has ended, and only while the owner lives.
// The step itself may outlive its owner, so it has to carry its own guard for whatever it uses.
QCoro::Task<void> detachedStep(std::function<QCoro::Task<void>()> step, QPointer<CallGroupQuicPromotion> owner,
                               CallLog* log, QString prefix) {
  QString failure;
  try {
    auto running = step();
    co_await running;
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QStringLiteral("unknown error");
  }
  if (!failure.isEmpty() && owner && log) log->add(prefix + failure);
}

}  // namespace

CallGroupQuicPromotion::CallGroupQuicPromotion(CallTransportContext& context, CallTransportNegotiator& negotiator,
                                               CallQuicMediaPipeline& pipeline, QObject* parent)
    : QObject(parent), _c(context), _negotiator(negotiator), _pipeline(pipeline) {}

CallGroupQuicPromotion::~CallGroupQuicPromotion() = default;

bool CallGroupQuicPromotion::windowArmed() const { return _window && _window->isActive(); }

// Merges the allowed, present, WebRTC-connected and host ids, then drops the own id and ids below
// 1. With allowed {3, 5}, participants {5, 7} and own id 3 the result is {5, 7}. Invited members
// who have not joined yet are therefore expected too.
std::set<int64_t> CallGroupQuicPromotion::collectExpectedGroupPeerIds() const {
  std::set<int64_t> ids = _c.state.allowedParticipantIds;
  for (const auto& [id, map] : _c.state.participants) ids.insert(id);
  if (_c.webRtcPeers)
    for (int64_t id : _c.webRtcPeers()) ids.insert(id);
  if (_c.state.hostUserId) ids.insert(*_c.state.hostUserId);
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  for (auto it = ids.begin(); it != ids.end();) {
    if (*it < 1 || (own && *it == *own))
      it = ids.erase(it);
    else
      ++it;
  }
  return ids;
}

// Counts people in the call, this user included, and leaves out those merely allowed. Participants
// {5, 7}, joined peers {7, 9} and own id 3 give {3, 5, 7, 9}, so 4.
int CallGroupQuicPromotion::joinedGroupParticipantCount() const {
  std::set<int64_t> ids;
  for (const auto& [id, map] : _c.state.participants)
    if (id > 0) ids.insert(id);
  for (int64_t id : _c.state.joinedPeers)
    if (id > 0) ids.insert(id);
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  if (own && *own > 0) ids.insert(*own);
  return int(ids.size());
}

// --- the mesh ----------------------------------------------------------------------------------

QCoro::Task<void> CallGroupQuicPromotion::reconcileGroupMeshPeers(QString reason) {
  if ((_c.disposed && _c.disposed()) || !_c.state.isGroupCall) co_return;
  if (!(_c.currentUserId && _c.currentUserId())) co_return;
  const std::set<int64_t> peers = collectExpectedGroupPeerIds();  // ascending
  if (peers.empty()) co_return;
  QPointer<CallGroupQuicPromotion> self(this);
  int blocked = 0;
  QStringList absent;
  for (int64_t peer : peers) {
    // A member invited but not yet on the call's signaling gets nothing from the relay: an offer
    // made now would be lost and, counted as the initial one, never made again. Its user-joined
    // runs this reconcile once more, and the offer goes then.
    if (!_c.state.joinedPeers.count(peer)) {
      absent.push_back(QString::number(peer));
      continue;
    }
    co_await _negotiator.preparePeerTransportForSignaling(peer, reason);
    // The negotiator call may have suspended for long enough that this object is gone, so the loop
    // stops before it touches a member again.
    if (!self) co_return;
    co_await maybeReplayGroupWebRtcFallbackForJoinedPeer(peer, reason);
    if (!self) co_return;
    // Tested after the replay step above, which can put the peer back among the QUIC candidates; a
    // WebRTC offer would then compete with the QUIC media.
    if (_negotiator.shouldSkipWebRTCForQuicMedia(peer)) {
      _c.log.add(QStringLiteral("📡 group_mesh_reconcile: WebRTC suppressed for %1 (Group QUIC candidate, reason=%2)")
                     .arg(peer)
                     .arg(reason));
      continue;
    }
    // Only one side of a pair offers; the other just had its transport prepared and waits for the
    // offer.
    if (!_c.isOfferer || !_c.isOfferer(peer)) continue;
    if (_c.state.phase == CallPhase::reconnecting && !shouldAllowGroupBootstrapOfferDuringReconnect(peer)) {
      ++blocked;
      continue;
    }
    if (_c.createAndSendOffer) {
      // The callback is copied into the step, which runs detached. A slow or failing offer to one
      // peer thus neither delays nor stops the offers to the others.
      auto offer = _c.createAndSendOffer;
      detachedStep([offer, peer]() { return offer(peer); }, self, &_c.log,
                   QStringLiteral("❌ Offer[%1] failed: ").arg(peer));
    }
  }
  if (!absent.isEmpty())
    _c.log.add(QStringLiteral("⏳ group_mesh_reconcile: ждём user-joined от %1 (reason=%2)")
                   .arg(absent.join(QStringLiteral(", ")), reason));
  if (blocked > 0)
    _c.log.add(QStringLiteral("👥 group_mesh_reconcile: %1 peer(s) still blocked (phase=reconnecting, reason=%2)")
                   .arg(blocked)
                   .arg(reason));
}

// While the call reconnects, an offer is let through only where it would be the first one for that
// peer. An ICE restart, an offer in flight or a local offer awaiting its answer rules it out. A
// peer without a WebRTC connection passes; one with a connection passes only if its initial offer
// was not sent.
bool CallGroupQuicPromotion::shouldAllowGroupBootstrapOfferDuringReconnect(int64_t peer) const {
  if (!_c.state.isGroupCall || _c.state.phase != CallPhase::reconnecting) return false;
  if (_c.iceRestartInFlight && _c.iceRestartInFlight(peer)) return false;
  if (_c.offerInFlight && _c.offerInFlight(peer)) return false;
  const QString state = (_c.signalingState ? _c.signalingState(peer) : std::nullopt).value_or(QString());
  if (state.contains(QLatin1String("HaveLocalOffer"))) return false;
  const std::set<int64_t> connected = _c.webRtcPeers ? _c.webRtcPeers() : std::set<int64_t>{};
  if (!connected.count(peer)) return true;
  return !(_c.initialOfferSent && _c.initialOfferSent(peer));
}

// Tells whether a late joiner should wait for QUIC instead of getting the WebRTC fallback again. A
// pinned peer, one whose stream already arrives, or a running group fallback means no. Otherwise
// any sign of QUIC in the call is enough: a pending promotion, active media, a negotiated or
// pending peer, or a "quic" selection by either side.
bool CallGroupQuicPromotion::shouldHoldLateJoinWebRtcFallbackForGroupQuic(int64_t peer, const QString& reason) const {
  if (!_c.state.isGroupCall || !_c.permission.isQuicMediaNegotiationEnabledForCurrentCall() || _fallbackInProgress)
    return false;
  const auto& peers = _negotiator.peers();
  if (peers.pinned.count(peer) || (_c.hasRemoteStream && _c.hasRemoteStream(peer))) return false;
  if (!reason.startsWith(QLatin1String("late_join_"))) return false;
  if (_pending || _pipeline.isActive() || !peers.negotiated.empty()) return true;
  if (!peers.pending.empty()) return true;
  const auto local = peers.localSelections.find(peer);
  const auto remote = peers.remoteSelections.find(peer);
  return (local != peers.localSelections.end() && local->second == QLatin1String("quic")) ||
         (remote != peers.remoteSelections.end() && remote->second == QLatin1String("quic"));
}

// Acts only for a peer that is marked as fallen back, is present in the call and has no remote
// stream yet. It either returns the peer to QUIC negotiation or repeats the WebRTC choice and, on
// the offering side, makes a new offer.
QCoro::Task<void> CallGroupQuicPromotion::maybeReplayGroupWebRtcFallbackForJoinedPeer(int64_t peer, QString reason) {
  auto& peers = _negotiator.peers();
  if (!_c.state.isGroupCall || !peers.fallback.count(peer) || !_c.state.participants.count(peer) ||
      (_c.hasRemoteStream && _c.hasRemoteStream(peer)))
    co_return;
  const QString tag = QStringLiteral("late_join_") + reason + QStringLiteral("_webrtc_fallback");
  if (shouldHoldLateJoinWebRtcFallbackForGroupQuic(peer, tag)) {
    // Undoes the peer's fallback completely before it is negotiated again. A leftover fallback
    // mark, sent-offer mark or old selection would contradict the "quic" selection announced
    // below.
    peers.fallback.erase(peer);
    peers.fallbackOfferSent.erase(peer);
    if (_c.forgetInitialOffer) _c.forgetInitialOffer(peer);
    peers.localSelections.erase(peer);
    peers.remoteSelections.erase(peer);
    peers.pending.insert(peer);
    const QString held = QStringLiteral("late_join_group_quic_hold_") + reason;
    _negotiator.sendTransportCapabilitiesToPeer(peer, held);
    _negotiator.sendTransportSelectedToPeer(peer, held, QStringLiteral("quic"), true);
    _c.log.event(QStringLiteral("CALL_GROUP_QUIC_LATE_JOIN_WEBRTC_REPLAY_HELD"),
                 Json{{"peer_user_id", peer},
                      {"reason", s(tag)},
                      {"pending", _pending},
                      {"quic_media_active", _pipeline.isActive()},
                      {"quic_negotiated_peers", CallTransportPeers::ids(peers.negotiated)},
                      {"quic_capability_pending_peers", CallTransportPeers::ids(peers.pending)}});
    co_return;
  }
  _negotiator.sendTransportSelectedToPeer(peer, tag, QStringLiteral("webrtc"), true);
  if (!_c.isOfferer || !_c.isOfferer(peer)) co_return;
  const QString state = (_c.signalingState ? _c.signalingState(peer) : std::nullopt).value_or(QString());
  // An offer made before the peer joined is still waiting for an answer. The connection is closed
  // and its ICE recovery state dropped, so that the new offer starts from a clean connection.
  if (state.contains(QLatin1String("HaveLocalOffer"))) {
    _c.log.add(QStringLiteral("👋 group late-join: пересоздаём stale WebRTC offer для %1 (signaling=%2, reason=%3)")
                   .arg(peer)
                   .arg(state, reason));
    QPointer<CallGroupQuicPromotion> self(this);
    if (_c.closePeerConnection) {
      auto closing = _c.closePeerConnection(peer);
      co_await closing;
    }
    if (!self) co_return;
    if (_c.dropIceRecoveryState) _c.dropIceRecoveryState(peer);
  }
  // Both marks of the earlier offer are removed before the new one is requested, otherwise it
  // would still be recorded as made.
  _negotiator.peers().fallbackOfferSent.erase(peer);
  if (_c.forgetInitialOffer) _c.forgetInitialOffer(peer);
  _negotiator.maybeStartWebRtcOfferAfterFallback(peer, tag);
}

// --- the promotion -----------------------------------------------------------------------------

void CallGroupQuicPromotion::_cancelWindow() {
  if (!_window) return;
  // Stopped at once, because deleteLater() leaves the object alive until the event loop runs and
  // it could still fire in between.
  _window->stop();
  _window->deleteLater();
  _window = nullptr;
}

// Marking again while pending restarts the window but writes no second event. Marks at 0 s and 4 s
// put the deadline at 10 s, and the deadline carries the reason of the later mark. During a
// fallback the call is ignored.
void CallGroupQuicPromotion::markGroupQuicPromotionPending(const QString& reason) {
  if (_fallbackInProgress) return;
  if (!_pending) {
    _pending = true;
    _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_PENDING_MARKED"),
                 Json{{"reason", s(reason)},
                      {"expected_peers", CallTransportPeers::ids(collectExpectedGroupPeerIds())},
                      {"joined_participants", joinedGroupParticipantCount()}});
  }
  _cancelWindow();
  ClockTimer* timer = _c.clock.createTimer(this);
  timer->setSingleShot(true);
  _window = timer;
  QPointer<CallGroupQuicPromotion> self(this);
  connect(timer, &ClockTimer::timeout, this, [self, timer, reason] {
    if (!self) return;
    // Compared with the captured timer so that a handler of an older window cannot clear the
    // pointer to a newer one.
    if (self->_window == timer) self->_window = nullptr;
    timer->deleteLater();
    if (!self->_pending) return;
    self->_c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_DEADLINE_FIRED"),
                       Json{{"reason", s(reason)},
                            {"window_ms", int64_t(kPromotionWindow.count())},
                            {"expected_peers", CallTransportPeers::ids(self->collectExpectedGroupPeerIds())},
                            {"joined_participants", self->joinedGroupParticipantCount()},
                            {"negotiated_peers", CallTransportPeers::ids(self->_negotiator.peers().negotiated)}},
                       true);
    const QString fallbackReason = QStringLiteral("group_quic_promotion_deadline_") + reason;
    // A timer slot cannot await, so the fallback runs detached and what it rethrows ends up in the
    // call log.
    detachedStep(
        [self, fallbackReason]() -> QCoro::Task<void> {
          if (self) co_await self->fallbackGroupPromotionToWebRtc(fallbackReason);
        },
        self, &self->_c.log, QStringLiteral("❌ Group QUIC fallback failed: "));
  });
  timer->start(kPromotionWindow);
  // The peers may all be ready already (a member that learns of the promotion after it agreed
  // QUIC with the newcomer): nothing else would ask again before the window ends.
  const QString promoteReason = QStringLiteral("pending_marked_") + reason;
  detachedStep(
      [self, promoteReason]() -> QCoro::Task<void> {
        if (self) co_await self->maybePromotePendingGroupQuicConference(promoteReason);
      },
      self, &_c.log, QStringLiteral("❌ Group QUIC promotion failed: "));
}

QCoro::Task<void> CallGroupQuicPromotion::maybePromotePendingGroupQuicConference(QString reason) {
  if (!_pending) co_return;
  if (!_c.permission.isQuicMediaNegotiationEnabledForCurrentCall()) {
    co_await fallbackGroupPromotionToWebRtc(QStringLiteral("group_quic_disabled_") + reason);
    co_return;
  }
  // Needs at least three people joined, this user included, and QUIC readiness from all expected
  // peers. With own id 1 and peers {2, 3} ready but only 2 joined, the count is 2 and the
  // promotion keeps waiting. An invited member who is not ready holds it back until the window
  // ends.
  if (joinedGroupParticipantCount() >= kConferenceParticipants && allExpectedGroupPeersQuicReady()) {
    // Cleared before the switch, because the pipeline defers its start while a promotion is
    // pending and direct media is running.
    _pending = false;
    _cancelWindow();
    co_await handleQuicMediaForGroupPromotion(QStringLiteral("pending_group_quic_ready_") + reason);
  }
}

bool CallGroupQuicPromotion::allExpectedGroupPeersQuicReady() const {
  const std::set<int64_t> expected = collectExpectedGroupPeerIds();
  // Without this minimum an empty set would pass the loop below and count as ready.
  if (int(expected.size()) < kReadyExpectedPeers) return false;
  for (int64_t peer : expected)
    if (!_negotiator.isPeerReadyForQuicMedia(peer)) return false;
  return true;
}

QCoro::Task<void> CallGroupQuicPromotion::handleQuicMediaForGroupPromotion(QString reason) {
  auto& peers = _negotiator.peers();
  const bool hadMedia = _pipeline.exists();
  // Copied before the await, so the event below names the peers as they stood when the switch
  // began.
  std::set<int64_t> affected = peers.negotiated;
  affected.insert(peers.pending.begin(), peers.pending.end());
  for (int64_t id : affected) peers.fallback.erase(id);
  const bool group = _c.state.isGroupCall;
  // The mode is changed on the running service before the pipeline is asked to be ready. With a
  // mode that differs from the call's, startQuicMediaPipeline would stop the active media and
  // start it over.
  if (QuicMediaService* media = _pipeline.media(); media && media->conferenceMode() != group) {
    media->setConferenceMode(group);
    _c.log.event(QStringLiteral("CALL_QUIC_MEDIA_CONFERENCE_HOT_SWITCH"),
                 Json{{"enabled", group}, {"reason", s(reason)}, {"is_group_call", group}});
  }
  QPointer<CallGroupQuicPromotion> self(this);
  co_await _pipeline.ensureQuicMediaPipelineReady(reason);
  if (!self) co_return;
  _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_MEDIA_CONFERENCE_READY"),
               Json{{"reason", s(reason)},
                    {"affected_peers", CallTransportPeers::ids(affected)},
                    {"had_quic_media", hadMedia},
                    {"call_type", "group"},
                    {"quic_media_active", _pipeline.isActive()},
                    {"conference_audio_engine", _pipeline.isConference()}});
  _c.log.add(QStringLiteral("📡 direct→group: QUIC media переведён в conference audio engine"));
}

QCoro::Task<void> CallGroupQuicPromotion::fallbackGroupPromotionToWebRtc(QString reason) {
  // The deadline, a lost permission and outside callers can all ask for the fallback; the first
  // one runs and the others return at once.
  if (_fallbackInProgress) co_return;
  _fallbackInProgress = true;
  _pending = false;
  _cancelWindow();
  auto& peers = _negotiator.peers();
  // Gathered before the migration and held as a copy, because the calls below may alter the
  // negotiator's sets while the loop walks them.
  std::set<int64_t> all = collectExpectedGroupPeerIds();
  all.insert(peers.negotiated.begin(), peers.negotiated.end());
  all.insert(peers.pending.begin(), peers.pending.end());
  QPointer<CallGroupQuicPromotion> self(this);
  // The error is kept rather than thrown on directly, so that `_fallbackInProgress` is cleared
  // first. Left set, it would block later promotions and fallbacks until resetCall().
  std::exception_ptr failure;
  std::set<int64_t> migrated;
  try {
    std::set<int64_t> moved = co_await _negotiator.migrateQuicPeersToWebRtcForCurrentCall(reason);
    migrated = std::move(moved);
    if (self) {
      for (int64_t peer : all) _negotiator.applyWebRtcFallbackForPeer(peer, reason);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (!failure)
    _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_FALLBACK_ALL_WEBRTC"),
                 Json{{"reason", s(reason)},
                      {"expected_peers", CallTransportPeers::ids(all)},
                      {"migrated_peers", CallTransportPeers::ids(migrated)},
                      {"joined_participants", joinedGroupParticipantCount()}},
                 true);
  _fallbackInProgress = false;
  if (failure) std::rethrow_exception(failure);
}

void CallGroupQuicPromotion::resetCall() {
  _pending = false;
  _fallbackInProgress = false;
  // Stopping the timer keeps the deadline of the ended call from firing in the next one.
  _cancelWindow();
}

}  // namespace tamrix
