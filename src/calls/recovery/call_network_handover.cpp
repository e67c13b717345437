/*
 * Carries a live call over a change of network by restarting ICE for its peers. Connectivity
 * listeners feed it: a switch goes straight to triggerNetworkRecovery, while a path change first
 * passes a time gate and a debounce timer. That method is the common funnel, which applies the
 * cooldown, opens a new epoch for network triggers, arms the two fallback timers and then walks
 * the peers. The timers hold the epoch they were armed with and do nothing once it has moved on.
 * Ports may be left unset, so they are tested before a call, and a missing one falls back to a
 * default.
 */
#include "calls/recovery/call_network_handover.h"

#include "calls/recovery/call_ice_recovery.h"
#include "core/clock.h"
#include "providers/connectivity_provider.h"

namespace tamrix {

namespace {

// Matches on the end of the string, so a state with an enum prefix in front is recognised too. An
// empty state counts as broken: a peer whose state is unknown gets recovered rather than skipped.
// Connected, Completed or Closed give false.
bool brokenOrPending(const QString& state) {
  return state.isEmpty() || state.endsWith(QLatin1String("Disconnected")) || state.endsWith(QLatin1String("Failed")) ||
         state.endsWith(QLatin1String("Checking")) || state.endsWith(QLatin1String("New"));
}

}  // namespace

CallNetworkHandover::CallNetworkHandover(Clock& clock, CallIceRecovery& ice, Ports ports, QObject* parent)
    : QObject(parent), _clock(clock), _ice(ice), _p(std::move(ports)) {}

CallNetworkHandover::~CallNetworkHandover() { detach(); }

QDateTime CallNetworkHandover::_now() const { return _clock.nowUtc(); }

void CallNetworkHandover::attach(ConnectivityProvider* connectivity) {
  // Leaving the former provider first keeps a second attach from registering this object twice.
  detach();
  _connectivity = connectivity;
  if (!connectivity) return;
  // The provider holds the callbacks, so they carry a guarded pointer and turn into no-ops if this
  // object is gone.
  QPointer<CallNetworkHandover> self(this);
  _switchListener = connectivity->addNetworkSwitchListener([self] {
    if (self) self->onNetworkSwitched();
  });
  _pathListener = connectivity->addNetworkPathChangeListener([self] {
    if (self) self->onNetworkPathChanged();
  });
}

void CallNetworkHandover::detach() {
  // The QPointer reads null when the provider died first. The listener ids then mean nothing and
  // are not used.
  if (_connectivity) {
    _connectivity->removeNetworkSwitchListener(_switchListener);
    _connectivity->removeNetworkPathChangeListener(_pathListener);
  }
  _connectivity = nullptr;
}

// Without a hasActiveCall port the answer is no, and a missing phase port reads as idle, which is
// also a no. A call that is still being set up is left alone: only connected and reconnecting
// qualify.
bool CallNetworkHandover::canHandleNetworkRecovery() const {
  if (_p.disposed && _p.disposed()) return false;
  if (!_p.hasActiveCall || !_p.hasActiveCall()) return false;
  const CallPhase phase = _p.phase ? _p.phase() : CallPhase::idle;
  return phase == CallPhase::connected || phase == CallPhase::reconnecting;
}

bool CallNetworkHandover::_signatureContainsVpn(const QString& signature) {
  return !signature.isEmpty() && signature.contains(QLatin1String("vpn"));
}

QString CallNetworkHandover::_typeName(std::optional<NetworkType> type) {
  return type ? networkTypeName(*type) : QStringLiteral("null");
}

// deleteLater leaves the timer object alive until the event loop runs again, so a timer may be
// stopped from inside its own timeout handler. Nulling the pointer makes a second stop harmless.
void CallNetworkHandover::_stop(QPointer<ClockTimer>& timer) {
  if (!timer) return;
  timer->stop();
  timer->deleteLater();
  timer = nullptr;
}

bool CallNetworkHandover::signalingFallbackArmed() const {
  return _signalingFallback && _signalingFallback->isActive();
}

bool CallNetworkHandover::rebuildFallbackArmed() const { return _rebuildFallback && _rebuildFallback->isActive(); }

void CallNetworkHandover::onNetworkPathChanged() {
  if (!canHandleNetworkRecovery()) return;
  // The gate counts from the last accepted change, and a dropped one does not extend it. With
  // changes at 0 s, 1.5 s and 2.1 s, the first and the third pass.
  if (_lastNetworkPathChangeAt && _lastNetworkPathChangeAt->msecsTo(_now()) < kPathGate.count()) return;
  _lastNetworkPathChangeAt = _now();
  if (!_connectivity) return;
  const std::optional<NetworkType> previous = _connectivity->previousNetworkType();
  const NetworkType current = _connectivity->networkType();
  const QString previousSignature = _connectivity->previousSignature();
  const QString currentSignature = _connectivity->currentSignature();
  const bool hadVpn = _signatureContainsVpn(previousSignature);
  const bool hasVpn = _signatureContainsVpn(currentSignature);
  // The overlay flag shapes only the log and the report. A VPN going up or down on the same WiFi
  // takes the same recovery path as other changes.
  const bool overlay = previous == NetworkType::wifi && current == NetworkType::wifi && hadVpn != hasVpn;
  const QString callId = _p.callId ? _p.callId() : QString();
  const auto yes = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  _log(QStringLiteral("🌐 Network path change detected: %1 -> %2").arg(_typeName(previous), networkTypeName(current)));
  _log(QStringLiteral("🌐 net_path_ctx call=%1 transport=%2->%3 vpn=%4->%5 sig=%6->%7")
           .arg(callId.isEmpty() ? QStringLiteral("-") : callId, _typeName(previous), networkTypeName(current),
                yes(hadVpn), yes(hasVpn), previousSignature, currentSignature));
  const size_t peers = _p.webRtcPeers ? _p.webRtcPeers().size() : 0;
  _remote(QStringLiteral("Network path change detected during call"),
          Json{{"call_id", toStd(callId)},
               {"previous_type", toStd(_typeName(previous))},
               {"current_type", toStd(networkTypeName(current))},
               {"previous_signature", toStd(previousSignature)},
               {"current_signature", toStd(currentSignature)},
               {"had_vpn_before", hadVpn},
               {"has_vpn_now", hasVpn},
               {"equivalent_vpn_overlay", overlay},
               {"phase", toStd(callPhaseName(_p.phase ? _p.phase() : CallPhase::idle))},
               {"peer_count", peers}});
  if (overlay)
    _log(QStringLiteral("🌐 Path change: VPN overlay changed (WiFi base same) — proceeding with debounced ICE restart"));
  // Coming from or going to no network gets the longer debounce, 1200 ms instead of 500 ms. An
  // unknown previous type is not the same as none and keeps the short one.
  const bool involvesNone = previous == NetworkType::none || current == NetworkType::none;
  // The number is captured by the timer below, so a timeout that belongs to an older change is
  // recognised and dropped even if it still gets through.
  const int seq = ++_networkPathChangeSeq;
  _stop(_pathDebounce);
  _pathDebounce = _clock.createTimer(this);
  _pathDebounce->setSingleShot(true);
  QPointer<CallNetworkHandover> self(this);
  connect(_pathDebounce, &ClockTimer::timeout, this, [self, seq, current, involvesNone] {
    if (self) self->_pathDebounceFired(seq, current, involvesNone);
  });
  _pathDebounce->start(involvesNone ? kPathDebounceFromNone : kPathDebounce);
}

void CallNetworkHandover::_pathDebounceFired(int seq, NetworkType seenAtDetection, bool involvedNone) {
  if (_p.disposed && _p.disposed()) return;
  if (seq != _networkPathChangeSeq || !canHandleNetworkRecovery() || !_connectivity) return;
  // The network is read again because it may have moved on during the debounce. The type captured
  // at detection serves only the log line further down.
  const std::optional<NetworkType> previous = _connectivity->previousNetworkType();
  const NetworkType current = _connectivity->networkType();
  // ICE has nothing to run over without a network, so neither the cooldown nor an epoch is spent
  // on it.
  if (current == NetworkType::none) {
    _log(QStringLiteral("🌐 Network path change ignored after debounce: network is none"));
    return;
  }
  const QString previousSignature = _connectivity->previousSignature();
  const QString currentSignature = _connectivity->currentSignature();
  if (previous == NetworkType::wifi && current == NetworkType::wifi &&
      _signatureContainsVpn(previousSignature) != _signatureContainsVpn(currentSignature))
    _remote(QStringLiteral("VPN overlay path-change confirmed after debounce — proceeding with ICE restart"),
            Json{{"call_id", toStd(_p.callId ? _p.callId() : QString())},
                 {"phase", toStd(callPhaseName(_p.phase ? _p.phase() : CallPhase::idle))},
                 {"previous_type", "wifi"},
                 {"current_type", "wifi"},
                 {"previous_signature", toStd(previousSignature)},
                 {"current_signature", toStd(currentSignature)}});
  if (involvedNone && current != seenAtDetection)
    _log(QStringLiteral("🌐 Network path changed again during debounce: %1 -> %2")
             .arg(networkTypeName(seenAtDetection), networkTypeName(current)));
  // The cooldown also merges the two listeners. If a switch and a path change arrive together, the
  // switch recovers at 0 ms, the debounce ends at 500 ms, and 500 < 2000 means this second call is
  // skipped.
  triggerNetworkRecovery(std::chrono::seconds(45), QStringLiteral("network path change"), std::chrono::seconds(2),
                         QStringLiteral("network_path_change"));
}

void CallNetworkHandover::onNetworkSwitched() {
  // Runs ahead of the call check, so unconfirmed hang-ups are flushed on a switch even when no
  // call is active.
  if (_p.flushHangups) _p.flushHangups();
  if (!canHandleNetworkRecovery() || !_connectivity) return;
  const std::optional<NetworkType> previous = _connectivity->previousNetworkType();
  const NetworkType current = _connectivity->networkType();
  const bool hadVpn = _connectivity->hadVpnInPreviousPath();
  const bool hasVpn = _signatureContainsVpn(_connectivity->currentSignature());
  const QString callId = _p.callId ? _p.callId() : QString();
  const auto yes = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
  _log(QStringLiteral("🌐 Network switch detected: %1 -> %2").arg(_typeName(previous), networkTypeName(current)));
  _log(QStringLiteral("🌐 net_switch_ctx call=%1 transport=%2->%3 vpn=%4->%5")
           .arg(callId.isEmpty() ? QStringLiteral("-") : callId, _typeName(previous), networkTypeName(current),
                yes(hadVpn), yes(hasVpn)));
  const size_t peers = _p.webRtcPeers ? _p.webRtcPeers().size() : 0;
  _remote(QStringLiteral("Network switch detected during call"),
          Json{{"call_id", toStd(callId)},
               {"previous_type", toStd(_typeName(previous))},
               {"current_type", toStd(networkTypeName(current))},
               {"had_vpn_before", hadVpn},
               {"has_vpn_now", hasVpn},
               {"phase", toStd(callPhaseName(_p.phase ? _p.phase() : CallPhase::idle))},
               {"peer_count", peers}});
  triggerNetworkRecovery(std::chrono::seconds(25), QStringLiteral("network switch"), std::chrono::seconds(2),
                         QStringLiteral("network_switch"));
}

void CallNetworkHandover::triggerNetworkRecovery(std::chrono::milliseconds window, const QString& description,
                                                 std::chrono::milliseconds cooldown, const QString& trigger) {
  if (!canHandleNetworkRecovery()) return;
  // The time stamp is shared but the cooldown is the caller's own. Three seconds after a recovery,
  // a caller with 2 s gets through and one with 4 s is skipped. The stamp is set even when there
  // turn out to be no peers.
  if (_lastNetworkRecoveryAt) {
    const int64_t elapsed = _lastNetworkRecoveryAt->msecsTo(_now());
    if (elapsed < cooldown.count()) {
      _log(QStringLiteral("🌐 Skip %1: cooldown %2ms < %3ms").arg(trigger).arg(elapsed).arg(cooldown.count()));
      return;
    }
  }
  _lastNetworkRecoveryAt = _now();
  if (_p.clearTurnLatencyCache) _p.clearTurnLatencyCache();
  const bool network = CallIceRecovery::isNetworkTrigger(trigger);
  // Order matters here. Raising the epoch first disarms what older timers still hold, and queued
  // offers and answers are dropped before the loop schedules restarts, so that nothing belonging
  // to the new epoch is thrown away with them. Other triggers skip this block but still restart
  // ICE below.
  if (network) {
    ++_handoverEpoch;
    _dropPendingSignalingForHandoverEpoch();
    _scheduleSignalingFallback(trigger, _handoverEpoch);
    _scheduleRebuildFallback(trigger, _handoverEpoch);
  }
  const std::vector<int64_t> peers = _p.webRtcPeers ? _p.webRtcPeers() : std::vector<int64_t>();
  for (const int64_t peer : peers) {
    if (network) {
      if (_p.setLocalHandoverEpoch) _p.setLocalHandoverEpoch(peer, _handoverEpoch);
      _ice.markHandoverRecovery(peer);
    }
    // A restart already under way keeps its attempt count; resetting it would hide the tries it
    // has made.
    if (!_ice.inFlight(peer))
      _ice.resetAttempts(peer);
    else
      _log(QStringLiteral("⏳ ICE restart[%1] in-flight, skip hard reset [trigger=%2]").arg(peer).arg(trigger));
    // Old timers are cancelled before the new restart is scheduled. The other way round, the
    // cancel could take the new one with it.
    _ice.cancelPeerTimers(peer);
    if (_p.setFastFailoverUntil) _p.setFastFailoverUntil(peer, _now().addMSecs(window.count()));
    _log(QStringLiteral("🌐 Triggering ICE restart for peer %1 due to %2").arg(peer).arg(description));
    _ice.scheduleIceRestartForPeer(peer, trigger);
  }
}

void CallNetworkHandover::_scheduleSignalingFallback(const QString& trigger, int epoch) {
  _stop(_signalingFallback);
  _signalingFallback = _clock.createTimer(this);
  _signalingFallback->setSingleShot(true);
  QPointer<CallNetworkHandover> self(this);
  connect(_signalingFallback, &ClockTimer::timeout, this, [self, trigger, epoch] {
    if (!self || (self->_p.disposed && self->_p.disposed())) return;
    if (!self->canHandleNetworkRecovery() || self->_handoverEpoch != epoch) return;
    // One sign is enough, from the phase, a running restart or a single peer's ICE state, because
    // the signaling channel serves the whole call. When all of them look recovered, the channel is
    // left untouched.
    bool late = self->_p.phase && self->_p.phase() == CallPhase::reconnecting;
    late = late || self->_ice.anyInFlight();
    const std::vector<int64_t> peers = self->_p.webRtcPeers ? self->_p.webRtcPeers() : std::vector<int64_t>();
    for (const int64_t peer : peers)
      if (brokenOrPending(self->_p.iceState ? self->_p.iceState(peer) : QString())) late = true;
    if (!late) return;
    self->_log(QStringLiteral("📡 Handover fallback: forcing signaling reconnect after delayed ICE recovery"));
    if (self->_p.forceSignalingReconnect) self->_p.forceSignalingReconnect(trigger + QStringLiteral("_fallback"));
  });
  _signalingFallback->start(kSignalingFallback);
}

void CallNetworkHandover::_scheduleRebuildFallback(const QString& trigger, int epoch) {
  Q_UNUSED(trigger);
  // Group calls get no rebuild timer; for them the signaling reconnect is the last step armed
  // here.
  if (_p.isGroupCall && _p.isGroupCall()) return;
  _stop(_rebuildFallback);
  _rebuildFallback = _clock.createTimer(this);
  _rebuildFallback->setSingleShot(true);
  QPointer<CallNetworkHandover> self(this);
  connect(_rebuildFallback, &ClockTimer::timeout, this, [self, epoch] {
    if (!self || (self->_p.disposed && self->_p.disposed())) return;
    // Looser than the signaling fallback: an active call is enough, whatever its phase.
    if (!self->_p.hasActiveCall || !self->_p.hasActiveCall()) return;
    if (self->_handoverEpoch != epoch || self->_ice.handoverRebuildDone()) return;
    // Set before the loop, so the single rebuild round is spent as soon as this point is reached,
    // even if no peer below still needs it.
    self->_ice.setHandoverRebuildDone();
    self->_log(QStringLiteral("🧯 Handover controller escalated to single rebuild (epoch=%1)").arg(epoch));
    const std::vector<int64_t> peers = self->_p.webRtcPeers ? self->_p.webRtcPeers() : std::vector<int64_t>();
    for (const int64_t peer : peers) {
      if (!self->isPeerStillRecovering(peer)) continue;
      self->_log(
          QStringLiteral("🛠️ Handover fallback: controlled rebuild for peer=%1 epoch=%2").arg(peer).arg(epoch));
      self->_ice.rebuildPeerConnectionForPeer(peer, QStringLiteral("handover_rebuild"),
                                              QStringLiteral("handover_rebuild"));
    }
  });
  _rebuildFallback->start(kRebuildFallback);
}

// The phase belongs to the whole call, so while it is reconnecting this holds for any peer, even
// one whose own ICE is up.
bool CallNetworkHandover::isPeerStillRecovering(int64_t peer) const {
  if (_p.phase && _p.phase() == CallPhase::reconnecting) return true;
  if (_ice.inFlight(peer)) return true;
  return brokenOrPending(_p.iceState ? _p.iceState(peer) : QString());
}

void CallNetworkHandover::_dropPendingSignalingForHandoverEpoch() {
  const int dropped = _p.dropPendingOfferAnswer ? _p.dropPendingOfferAnswer() : 0;
  if (dropped > 0) _log(QStringLiteral("🧹 Handover epoch: dropped %1 pending offer/answer item(s)").arg(dropped));
}

// Only the two safety nets are stopped. The epoch, the cooldown and a pending path debounce stay
// as they are.
void CallNetworkHandover::cancelFallbacks() {
  _stop(_signalingFallback);
  _stop(_rebuildFallback);
}

void CallNetworkHandover::clearCallState() {
  // The timers have to go before the epoch returns to 0. The next call's first hand-over is epoch
  // 1 again, so a leftover timer armed with epoch 1 would pass its check and act on the wrong
  // call.
  cancelFallbacks();
  _stop(_pathDebounce);
  _handoverEpoch = 0;
  _lastNetworkRecoveryAt.reset();
  _networkPathChangeSeq = 0;
}

}  // namespace tamrix
