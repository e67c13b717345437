/*
 * Settles, peer by peer, whether call media runs over QUIC or stays on WebRTC, by exchanging
 * capability and selection messages and keeping the result in _peers. Preparing a peer marks it
 * pending and sends our capabilities; its answer, or a probe timer that runs out, then leads to
 * markQuicNegotiatedForPeer or applyWebRtcFallbackForPeer. Those two move the peer between the
 * pending, negotiated and fallback sets and launch media, group promotion and WebRTC offers as
 * detached steps. A fallback sticks: a later QUIC answer is refused until a signaling restore or a
 * held selection takes the peer out of the fallback set. Media and promotion can be reached once
 * bind has supplied them, and resetCall clears the state of a call.
 */
#include "calls/transport/call_transport_negotiator.h"

#include "calls/core/state/call_log.h"
#include "calls/core/state/call_session_state.h"
#include "calls/transport/call_detached_step.h"
#include "calls/transport/call_group_quic_promotion.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_quic_permission.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "platform/preferences.h"

namespace tamrix {

namespace {

// The payload map of a message: its `payload` when that is a map, else the message.
Json payloadOf(const Json& message) {
  if (message.is_object()) {
    const auto it = message.find("payload");
    if (it != message.end() && it->is_object()) return *it;
  }
  // A message that is not an object becomes an empty object, so the readers find no keys and use
  // their defaults instead of failing.
  return message.is_object() ? message : Json::object();
}

// The order of the keys is their priority, and a null counts as absent. {"quic_capable": null,
// "quicCapable": true} gives true, but {"quic_capable": false, "quicCapable": true} gives false,
// because false is a value and ends the search.
Json firstNonNull(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return Json();
  for (const char* key : keys) {
    const auto it = map.find(key);
    if (it != map.end() && !it->is_null()) return *it;
  }
  return Json();
}

// The key may also hold a plain selection string, which handlePeerTransportSelected reads itself,
// so anything but an object gives an empty map here.
Json nestedTransport(const Json& payload) {
  if (!payload.is_object()) return Json::object();
  const auto it = payload.find("transport");
  return it != payload.end() && it->is_object() ? *it : Json::object();
}

bool isGroup(const CallTransportContext& c) { return c.state.isGroupCall; }

}  // namespace

CallTransportNegotiator::CallTransportNegotiator(CallTransportContext& context, QObject* parent)
    : QObject(parent), _c(context) {}

CallTransportNegotiator::~CallTransportNegotiator() = default;

// Either pointer may be null. The code below tests them before each use, and without them peers
// are still negotiated but no media or promotion step is launched.
void CallTransportNegotiator::bind(CallQuicMediaPipeline* pipeline, CallGroupQuicPromotion* promotion) {
  _pipeline = pipeline;
  _promotion = promotion;
}

// Asked again on each use and not stored here, so one peer can be negotiated under one answer and
// judged later under another. That is why markQuicNegotiatedForPeer and the eligibility checks
// repeat the question.
bool CallTransportNegotiator::_negotiationEnabled() const {
  return _c.permission.isQuicMediaNegotiationEnabledForCurrentCall();
}

bool CallTransportNegotiator::_quicMediaActive() const { return _pipeline && _pipeline->isActive(); }

// The caller does not wait for the step, so steps capture a QPointer to the object they work on
// and test it first. The step lambdas are coroutines whose captures live in the closure, which
// must outlive any suspension; it is therefore moved into the helper and not referenced from this
// frame.
void CallTransportNegotiator::_launch(std::function<QCoro::Task<void>()> step, const QString& failurePrefix) {
  runDetachedCallStep(std::move(step), QPointer<QObject>(this), &_c.log, failurePrefix);
}

// --- value readers -----------------------------------------------------------------------------

QString CallTransportNegotiator::normalizeTransportSelection(const Json& value) {
  // No selection means WebRTC, so a message that leaves the choice out can never switch a peer to
  // QUIC.
  if (value.is_null()) return QStringLiteral("webrtc");
  QString text;
  if (value.is_string())
    text = QString::fromStdString(value.get<std::string>());
  else
    text = QString::fromStdString(value.dump());
  text = text.trimmed().toLower();
  // Folds the accepted spellings into one value, so the stored selections can be compared as plain
  // text. " QUIC_Datagram " becomes "quic"; unknown text, and other JSON types through their
  // dumped form, become "webrtc".
  if (text == QLatin1String("quic") || text == QLatin1String("quic_datagram") || text == QLatin1String("quic-media"))
    return QStringLiteral("quic");
  return QStringLiteral("webrtc");
}

// Accepts flags sent as booleans, numbers or text: 2 and " Yes " are true, while 0, "on", null,
// arrays and objects are false. Unknown input thus reads as a missing capability.
bool CallTransportNegotiator::parseBoolish(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<int64_t>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes") ||
           text == QLatin1String("y");
  }
  return false;
}

bool CallTransportNegotiator::readQuicCapable(const Json& message) {
  const Json p = payloadOf(message);
  const Json n = nestedTransport(p);
  // The nested transport map is consulted when none of the aliases at the top level has a value,
  // so a top-level false is not overridden by a nested true.
  Json flag = firstNonNull(p, {"quic_capable", "quicCapable", "supports_quic", "supportsQuic"});
  if (flag.is_null()) flag = firstNonNull(n, {"quic_capable", "quicCapable", "supports_quic", "supportsQuic"});
  if (parseBoolish(flag)) return true;
  // A flag that is false or missing does not settle the matter: a QUIC media value also counts as
  // capable. {"media": "quic_datagram"} alone gives true, and so does the same message with
  // quic_capable set to false.
  Json media = firstNonNull(p, {"media", "selected_transport", "selectedTransport"});
  if (media.is_null()) media = firstNonNull(n, {"media", "selected_transport", "selectedTransport"});
  return !media.is_null() && normalizeTransportSelection(media) == QLatin1String("quic");
}

bool CallTransportNegotiator::readPfsBundleV2(const Json& message) {
  const Json p = payloadOf(message);
  Json flag = firstNonNull(p, {"pfs_bundle_v2", "pfsBundleV2", "supports_pfs_bundle_v2", "supportsPfsBundleV2"});
  if (flag.is_null())
    flag = firstNonNull(nestedTransport(p),
                        {"pfs_bundle_v2", "pfsBundleV2", "supports_pfs_bundle_v2", "supportsPfsBundleV2"});
  return parseBoolish(flag);
}

// --- probe policy ------------------------------------------------------------------------------

int CallTransportNegotiator::clampQuicCapabilityProbeTimeoutMs(int value) {
  return std::clamp(value, kMinProbeTimeoutMs, kMaxProbeTimeoutMs);
}

// Accepts a JSON array or a comma-separated list. The bare text user_joined, invite_participants
// is not valid JSON and is split into two entries.
QStringList CallTransportNegotiator::decodeProbeTriggersFromString(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  // With exceptions turned off, a parse error gives a discarded value, which is the signal to try
  // the comma form.
  const Json decoded = Json::parse(trimmed.toStdString(), nullptr, false);
  if (!decoded.is_discarded()) {
    QStringList out;
    // Text that parses as JSON but is not an array, such as a quoted word or a number, gives an
    // empty list and is not split. The normalizer then puts the default triggers in its place.
    if (!decoded.is_array()) return out;
    for (const Json& entry : decoded)
      out << (entry.is_string() ? QString::fromStdString(entry.get<std::string>())
                                : QString::fromStdString(entry.dump()));
    return out;
  }
  QStringList out;
  for (const QString& piece : trimmed.split(QLatin1Char(','))) {
    const QString p = piece.trimmed();
    if (!p.isEmpty()) out << p;
  }
  return out;
}

// Trims, lowers and removes duplicates while keeping the first order: " User_Joined ",
// "user_joined" and "" become the single entry "user_joined". Lowercase matters because
// shouldDeferQuicCapabilityTimeout compares case-sensitively.
QStringList CallTransportNegotiator::normalizeQuicCapabilityProbeTriggers(const QStringList& triggers) {
  QStringList out;
  for (const QString& trigger : triggers) {
    const QString t = trigger.trimmed().toLower();
    if (!t.isEmpty() && !out.contains(t)) out << t;
  }
  // An empty list means the defaults, so deferral cannot be turned off by storing an empty
  // preference.
  if (out.isEmpty()) out = {QStringLiteral("participants_list"), QStringLiteral("allowed_participants_refresh")};
  return out;
}

void CallTransportNegotiator::loadQuicCapabilityProbePolicyPrefs(const platform::Preferences& preferences) {
  // Takes a stored integer first, then text that parses as an integer, then the fallback. The
  // clamp is applied last, so the fallback obeys the limits too.
  const auto readTimeout = [&](const QString& key, int fallback) {
    std::optional<int> value;
    if (const auto number = preferences.getInt(key))
      value = int(*number);
    else if (const auto text = preferences.getString(key)) {
      bool ok = false;
      const int parsed = text->trimmed().toInt(&ok);
      if (ok) value = parsed;
    }
    return clampQuicCapabilityProbeTimeoutMs(value.value_or(fallback));
  };
  const int direct = readTimeout(QStringLiteral("calls_quic_capability_probe_timeout_ms"), 3000);
  const int group = readTimeout(QStringLiteral("calls_quic_capability_probe_timeout_group_ms"), 5000);
  _directTimeout = std::chrono::milliseconds(direct);
  // A group probe never waits less than a direct one. With clamped values of 4000 for direct and
  // 3000 for group, the group timeout becomes 4000.
  _groupTimeout = std::chrono::milliseconds(std::max(direct, group));
  const QString key = QStringLiteral("calls_quic_capability_probe_defer_triggers");
  QStringList triggers;
  if (const auto list = preferences.getStringList(key))
    triggers = *list;
  else if (const auto text = preferences.getString(key))
    triggers = decodeProbeTriggersFromString(*text);
  // Missing preferences pass through here as an empty list and so pick up the default triggers.
  _deferTriggers = normalizeQuicCapabilityProbeTriggers(triggers);
}

bool CallTransportNegotiator::shouldDeferQuicCapabilityTimeout(const QString& trigger) const {
  // Comes before the configured list on purpose of order: participants_list is among the default
  // triggers, yet in a one-to-one call it must still arm the timer at once.
  if (trigger == QLatin1String("participants_list") && !isGroup(_c)) return false;
  // While a group promotion is pending, these triggers are deferred whatever the preferences say,
  // so a slow peer is not dropped to WebRTC by a timer they started.
  if (_promotion && _promotion->pending() &&
      (trigger == QLatin1String("invite_participants") || trigger == QLatin1String("allowed_participants_refresh") ||
       trigger == QLatin1String("user_joined")))
    return true;
  return _deferTriggers.contains(trigger);
}

// The longer group timeout applies to these two triggers. Other triggers use the direct timeout
// even in a group call.
std::chrono::milliseconds CallTransportNegotiator::probeTimeoutFor(const QString& trigger) const {
  if (isGroup(_c) &&
      (trigger == QLatin1String("user_joined") || trigger == QLatin1String("allowed_participants_refresh")))
    return _groupTimeout;
  return _directTimeout;
}

// --- preparing a peer --------------------------------------------------------------------------

QCoro::Task<void> CallTransportNegotiator::preparePeerTransportForSignaling(int64_t peer, QString trigger) {
  const std::optional<int64_t> own = _c.currentUserId ? _c.currentUserId() : std::nullopt;
  // Without a known own id the peer cannot be told apart from ourselves, so nothing is prepared in
  // either case.
  if (!own || *own == peer) co_return;
  QPointer<CallTransportNegotiator> self(this);
  const bool webRtcOnly = !_negotiationEnabled() || _peers.fallback.count(peer) > 0;
  // Pinned peers take the same WebRTC path as below. The event is kept for the case where the pin
  // alone is what rules out QUIC.
  if (!webRtcOnly && _peers.pinned.count(peer)) {
    emitQuicNegotiationEvent(QStringLiteral("probe_skipped_legacy_peer"), Json{{"trigger", toStd(trigger)}}, peer);
  }
  if (webRtcOnly || _peers.pinned.count(peer)) {
    if (_c.prepareWebRtc) {
      auto preparing = _c.prepareWebRtc(peer, trigger);
      co_await preparing;
    } else if (_c.ensurePeerConnection) {
      auto ensuring = _c.ensurePeerConnection(peer);
      co_await ensuring;
    }
    co_return;
  }
  // An agreed peer needs no new probe. Media is started without waiting for it, and WebRTC may
  // still be prepared beside it as a safety net.
  if (_peers.negotiated.count(peer)) {
    _c.log.add(QStringLiteral("🎵 QUIC negotiated with %1 — starting media").arg(peer));
    if (_pipeline) {
      QPointer<CallQuicMediaPipeline> pipeline = _pipeline;
      const QString reason = QStringLiteral("prepare_peer_transport_") + trigger;
      _launch(
          [pipeline, reason, peer]() -> QCoro::Task<void> {
            if (pipeline) co_await pipeline->ensureQuicMediaPipelineReady(reason, peer);
          },
          QStringLiteral("❌ QUIC media ensure failed: "));
    }
    // Members are read again below, so the object is checked once the step has been launched.
    if (!self) co_return;
    // In a one-to-one call this is true only once QUIC media is active and both sides have
    // selected QUIC, so WebRTC is still prepared during startup. In a group call without a running
    // fallback, a peer that is neither in fallback nor pinned skips it straight away.
    if (shouldSkipWebRTCForQuicMedia(peer)) {
      _c.log.add(
          QStringLiteral("📡 WebRTC safety deferred for %1 (Group QUIC promotion, trigger=%2)").arg(peer).arg(trigger));
    } else if (_c.prepareWebRtc) {
      auto preparing = _c.prepareWebRtc(peer, trigger);
      co_await preparing;
    }
    co_return;
  }
  // The insert result separates a first contact from a repeat. In a group call with default
  // triggers and no pending promotion, participants_list sends capabilities without a timer; a
  // later user_joined finds the peer pending and arms the probe. A deferrable repeat does nothing.
  const bool newlyPending = _peers.pending.insert(peer).second;
  const bool deferrable = shouldDeferQuicCapabilityTimeout(trigger);
  if (newlyPending) {
    sendTransportCapabilitiesToPeer(peer, trigger);
    if (deferrable) {
      _c.log.add(
          QStringLiteral("📡 QUIC capabilities prewarmed for %1 (trigger=%2, timeout deferred)").arg(peer).arg(trigger));
      emitQuicNegotiationEvent(QStringLiteral("probe_prewarmed"),
                               Json{{"trigger", toStd(trigger)}, {"timeout_deferred", true}}, peer);
    } else {
      armQuicCapabilityProbeForPeer(peer, trigger);
    }
  } else if (!deferrable) {
    // Sends the capabilities again as the timer is armed, because the first message may have gone
    // out long before this trigger. If a timer is already running, neither happens.
    armQuicCapabilityProbeForPeer(peer, trigger, true);
  }
}

void CallTransportNegotiator::armQuicCapabilityProbeForPeer(int64_t peer, const QString& trigger,
                                                            bool resendCapabilities) {
  const auto armed = _peers.probeTimers.find(peer);
  // A running probe keeps its deadline. Restarting it on each trigger would let frequent triggers
  // postpone the fallback without end.
  if (armed != _peers.probeTimers.end() && armed->second && armed->second->isActive()) return;
  if (resendCapabilities) sendTransportCapabilitiesToPeer(peer, trigger);
  _scheduleQuicCapabilityTimeout(peer, trigger);
  // Same inputs as in the scheduling call, so the reported value matches the timer. The log line
  // shows whole seconds, so 2500 ms appears as 2s, while the event carries milliseconds.
  const auto timeout = probeTimeoutFor(trigger);
  _c.log.add(QStringLiteral("📡 QUIC probe started for %1 (timeout=%2s, trigger=%3)")
                 .arg(peer)
                 .arg(timeout.count() / 1000)
                 .arg(trigger));
  emitQuicNegotiationEvent(QStringLiteral("probe_started"),
                           Json{{"trigger", toStd(trigger)}, {"timeout_ms", int64_t(timeout.count())}}, peer);
}

void CallTransportNegotiator::_scheduleQuicCapabilityTimeout(int64_t peer, const QString& trigger) {
  // Keeps at most one timer per peer; otherwise an older one could still fire and force a fallback
  // before the new deadline.
  cancelQuicCapabilityTimeout(peer);
  const auto timeout = probeTimeoutFor(trigger);
  ClockTimer* timer = _c.clock.createTimer(this);
  timer->setSingleShot(true);
  QPointer<CallTransportNegotiator> self(this);
  connect(timer, &ClockTimer::timeout, this, [self, peer, trigger, timeout, timer] {
    if (!self) return;
    const auto it = self->_peers.probeTimers.find(peer);
    // The entry is removed before the timeout is handled, since the fallback cancels whatever
    // timer the map still holds. Comparing the pointer protects a newer timer stored for the same
    // peer.
    if (it != self->_peers.probeTimers.end() && it->second == timer) self->_peers.probeTimers.erase(it);
    // Deletion waits for the event loop because this code runs inside the timer's own signal.
    timer->deleteLater();
    self->_onProbeTimeout(peer, trigger, timeout);
  });
  _peers.probeTimers[peer] = timer;
  timer->start(timeout);
}

// Does nothing when no timer is stored, so both outcomes of a probe can call it without checking.
void CallTransportNegotiator::cancelQuicCapabilityTimeout(int64_t peer) {
  const auto it = _peers.probeTimers.find(peer);
  if (it == _peers.probeTimers.end()) return;
  if (it->second) {
    it->second->stop();
    it->second->deleteLater();
  }
  _peers.probeTimers.erase(it);
}

void CallTransportNegotiator::_onProbeTimeout(int64_t peer, QString trigger, std::chrono::milliseconds timeout) {
  // The timer may fire after the peer has been settled or the call disposed. Only a peer still
  // pending and not negotiated may be moved to WebRTC by it.
  if ((_c.disposed && _c.disposed()) || !_peers.pending.count(peer) || _peers.negotiated.count(peer)) return;
  _c.log.add(QStringLiteral("⏱️ QUIC capability timeout for %1 (%2s, trigger=%3) → fallback WebRTC")
                 .arg(peer)
                 .arg(timeout.count() / 1000)
                 .arg(trigger));
  emitQuicNegotiationEvent(QStringLiteral("probe_timeout"),
                           Json{{"trigger", toStd(trigger)}, {"timeout_ms", int64_t(timeout.count())}}, peer, true);
  // This reason is not one that pins the peer, so a timed-out peer can be tried again by
  // restartQuicNegotiationAfterSignalingRestore.
  applyWebRtcFallbackForPeer(peer, QStringLiteral("probe_timeout_") + trigger);
}

// --- sending -----------------------------------------------------------------------------------

void CallTransportNegotiator::sendTransportCapabilitiesToPeer(int64_t peer, const QString& reason) {
  // Read once so that the fields of the message, the log and the event agree with one another.
  const bool enabled = _negotiationEnabled();
  // Sent even when QUIC is off, which lets the peer settle on WebRTC without waiting for its
  // timeout. The media field has to turn to webrtc along with the flag, because readQuicCapable
  // accepts a QUIC media value even beside a false flag.
  Json message{{"type", "transport-capabilities"},
               {"quic_capable", enabled},
               {"supports_session_transport_sync", true},
               {"supportsSessionTransportSync", true},
               {"pfs_bundle_v2", true},
               {"quic_version", 1},
               {"media", enabled ? "quic_datagram" : "webrtc"},
               {"preferred_transport", enabled ? "quic" : "webrtc"},
               {"platform", wire::kClientPlatform},
               {"reason", toStd(reason)}};
  if (_c.send) _c.send(std::move(message), peer);
  // The set limits the log line here and the automatic reply in handlePeerTransportCapabilities.
  // It does not hold back repeated sends.
  if (_peers.capabilitiesSent.insert(peer).second)
    _c.log.add(QStringLiteral("📡 Transport capabilities → %1 (quic_capable=%2)")
                   .arg(peer)
                   .arg(enabled ? QStringLiteral("true") : QStringLiteral("false")));
  emitQuicNegotiationEvent(QStringLiteral("capabilities_sent"),
                           Json{{"reason", toStd(reason)}, {"quic_capable", enabled}}, peer);
}

void CallTransportNegotiator::sendTransportSelectedToPeer(int64_t peer, const QString& reason, const QString& selection,
                                                          bool force) {
  QString value = normalizeTransportSelection(Json(toStd(selection)));
  // QUIC is never announced while negotiation is off locally, whatever the caller asked for.
  if (value == QLatin1String("quic") && !_negotiationEnabled()) value = QStringLiteral("webrtc");
  const auto last = _peers.localSelections.find(peer);
  // An unchanged selection is not sent twice unless forced. The stored value is also our half of
  // the agreement that isPeerReadyForQuicMedia checks.
  if (!force && last != _peers.localSelections.end() && last->second == value) return;
  _peers.localSelections[peer] = value;
  if (_c.send)
    _c.send(Json{{"type", "transport-selected"}, {"selected_transport", toStd(value)}, {"reason", toStd(reason)}},
            peer);
  _c.log.add(QStringLiteral("📡 Transport selected → %1: %2 (%3)").arg(peer).arg(value, reason));
  emitQuicNegotiationEvent(QStringLiteral("transport_selected_sent"),
                           Json{{"selected_transport", toStd(value)}, {"reason", toStd(reason)}}, peer);
  _c.log.event(
      QStringLiteral("CALL_TRANSPORT_SELECTED"),
      Json{{"peer_user_id", peer}, {"selected", toStd(value)}, {"reason", toStd(reason)}, {"direction", "outbound"}});
}

// --- receiving ---------------------------------------------------------------------------------

void CallTransportNegotiator::handlePeerTransportCapabilities(int64_t peer, const Json& payload) {
  // Replies once, which stops two peers from answering each other forever: A sends, B has sent
  // nothing and replies, and A, having B in its set, stays silent.
  if (!_peers.capabilitiesSent.count(peer)) sendTransportCapabilitiesToPeer(peer, QStringLiteral("capabilities_reply"));
  const bool quic = readQuicCapable(payload);
  const bool pfs = readPfsBundleV2(payload);
  // The value is recorded for the peer and reported, but plays no part in the transport choice
  // below.
  _peers.remotePfsBundleV2[peer] = pfs;
  const bool localEnabled = _negotiationEnabled();
  emitQuicNegotiationEvent(
      QStringLiteral("capabilities_received"),
      Json{{"supports_quic", quic}, {"supports_pfs_bundle_v2", pfs}, {"local_quic_enabled", localEnabled}}, peer);
  // The remote limit is tested first, so it is the reason given when both sides lack QUIC. Both
  // fallback reasons here pin the peer to WebRTC.
  if (!quic)
    applyWebRtcFallbackForPeer(peer, QStringLiteral("remote_quic_not_supported"));
  else if (!localEnabled)
    applyWebRtcFallbackForPeer(peer, QStringLiteral("local_quic_disabled"));
  else
    markQuicNegotiatedForPeer(peer, QStringLiteral("capabilities_match"));
}

void CallTransportNegotiator::handlePeerTransportSelected(int64_t peer, const Json& message) {
  const Json p = payloadOf(message);
  // A message with none of these keys counts as a WebRTC selection.
  const QString selection = normalizeTransportSelection(
      firstNonNull(p, {"selected_transport", "selectedTransport", "selected", "transport"}));
  const Json reasonValue = firstNonNull(p, {"reason"});
  const QString reason = reasonValue.is_string() ? QString::fromStdString(reasonValue.get<std::string>())
                                                 : QStringLiteral("remote_selection");
  // Must be stored before the outcome is handled, since readiness for QUIC media needs the remote
  // selection as well as the negotiated state.
  _peers.remoteSelections[peer] = selection;
  _c.log.add(QStringLiteral("📡 Transport selected ← %1: %2 (%3)").arg(peer).arg(selection, reason));
  emitQuicNegotiationEvent(QStringLiteral("transport_selected_received"),
                           Json{{"selected_transport", toStd(selection)}, {"reason", toStd(reason)}}, peer);
  _c.log.event(
      QStringLiteral("CALL_TRANSPORT_SELECTED"),
      Json{
          {"peer_user_id", peer}, {"selected", toStd(selection)}, {"reason", toStd(reason)}, {"direction", "inbound"}});
  const bool webrtc = selection == QLatin1String("webrtc");
  // The promotion may refuse a late joiner's WebRTC choice. The choice is then erased, the
  // fallback marks are cleared, and the peer goes back to pending and is offered QUIC again.
  if (webrtc && _promotion && _promotion->shouldHoldLateJoinWebRtcFallbackForGroupQuic(peer, reason)) {
    _peers.remoteSelections.erase(peer);
    _peers.fallback.erase(peer);
    _peers.fallbackOfferSent.erase(peer);
    if (_c.forgetInitialOffer) _c.forgetInitialOffer(peer);
    // No probe timer is armed here. The peer waits for its next message, for a timer already
    // running, or for a later trigger that is not deferrable.
    _peers.pending.insert(peer);
    const QString held = QStringLiteral("remote_late_join_group_quic_hold_") + reason;
    sendTransportCapabilitiesToPeer(peer, held);
    // Forced, because the last selection sent may already be quic and would otherwise be
    // suppressed.
    sendTransportSelectedToPeer(peer, held, QStringLiteral("quic"), true);
    _c.log.event(QStringLiteral("CALL_GROUP_QUIC_REMOTE_WEBRTC_SELECTION_HELD"),
                 Json{{"peer_user_id", peer},
                      {"reason", toStd(reason)},
                      {"pending", _promotion->pending()},
                      {"quic_media_active", _quicMediaActive()},
                      {"quic_negotiated_peers", CallTransportPeers::ids(_peers.negotiated)},
                      {"quic_capability_pending_peers", CallTransportPeers::ids(_peers.pending)}});
    return;
  }
  // A peer that chose WebRTC is not notified back, as it already knows. A peer that chose QUIC
  // while it is off here has to be told, or the two sides would keep different transports.
  if (!webrtc && _negotiationEnabled())
    markQuicNegotiatedForPeer(peer, QStringLiteral("remote_selected_quic"));
  else if (!webrtc)
    applyWebRtcFallbackForPeer(peer, QStringLiteral("remote_selected_quic_local_incompatible"));
  else
    applyWebRtcFallbackForPeer(peer, QStringLiteral("remote_selected_webrtc"), false);
}

void CallTransportNegotiator::markQuicNegotiatedForPeer(int64_t peer, const QString& reason) {
  // The reason prefix added here is one that pins, so the peer stays on WebRTC even after a
  // signaling restore.
  if (!_negotiationEnabled()) {
    applyWebRtcFallbackForPeer(peer, QStringLiteral("local_media_mode_webrtc_") + reason);
    return;
  }
  // Refuses to switch a peer that has fallen back or whose WebRTC stream already arrives. If a
  // probe times out and the capabilities come a moment later, the call stays on WebRTC instead of
  // changing transport midway.
  if (_peers.fallback.count(peer) || (_c.hasRemoteStream && _c.hasRemoteStream(peer))) {
    applyWebRtcFallbackForPeer(peer, QStringLiteral("webrtc_locked_") + reason);
    return;
  }
  cancelQuicCapabilityTimeout(peer);
  _peers.pending.erase(peer);
  _peers.fallback.erase(peer);
  _peers.fallbackOfferSent.erase(peer);
  // A held selection clears the fallback mark but not the pin, so a pinned peer can get this far.
  // Left in place, the pin would send preparePeerTransportForSignaling down the WebRTC path again.
  _peers.pinned.erase(peer);
  // False on a repeated agreement. That quiets the log line, but the media and promotion steps
  // below are launched again.
  const bool became = _peers.negotiated.insert(peer).second;
  sendTransportSelectedToPeer(peer, reason, QStringLiteral("quic"));
  if (became) _c.log.add(QStringLiteral("✅ QUIC negotiated with peer %1 (%2)").arg(peer).arg(reason));
  emitQuicNegotiationEvent(QStringLiteral("quic_negotiated"),
                           Json{{"reason", toStd(reason)}, {"became_negotiated", became}}, peer);
  emitCallTransportState(
      QStringLiteral("CALL_TRANSPORT_STATE"),
      Json{{"reason", toStd(reason)}, {"state", "transport_negotiated"}, {"became_negotiated", became}}, peer);
  QPointer<CallQuicMediaPipeline> pipeline = _pipeline;
  const QString ensureReason = QStringLiteral("quic_negotiated_") + reason;
  if (isGroup(_c) && _promotion && _promotion->pending()) {
    // While a one-to-one QUIC session is running, the group media start is put off and logged. The
    // promotion attempt is launched in either case.
    const bool oneToOneActive = pipeline && pipeline->isActive() && !pipeline->isConference();
    if (!oneToOneActive) {
      _launch(
          [pipeline, ensureReason, peer]() -> QCoro::Task<void> {
            if (pipeline) co_await pipeline->ensureQuicMediaPipelineReady(ensureReason, peer);
          },
          QStringLiteral("❌ QUIC media ensure failed: "));
    } else {
      _c.log.event(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_MEDIA_BOOTSTRAP_DEFERRED"),
                   Json{{"reason", toStd(reason)},
                        {"peer_id", peer},
                        {"joined_participants", _promotion->joinedGroupParticipantCount()},
                        {"expected_peers", CallTransportPeers::ids(_promotion->collectExpectedGroupPeerIds())}});
    }
    QPointer<CallGroupQuicPromotion> promotion = _promotion;
    const QString promoteReason = QStringLiteral("peer_quic_negotiated_") + reason;
    _launch(
        [promotion, promoteReason]() -> QCoro::Task<void> {
          if (promotion) co_await promotion->maybePromotePendingGroupQuicConference(promoteReason);
        },
        QStringLiteral("❌ Group QUIC promotion failed: "));
    // Media for a pending promotion was dealt with above; going on would launch the ensure step a
    // second time.
    return;
  }
  if (pipeline) {
    _launch(
        [pipeline, ensureReason, peer]() -> QCoro::Task<void> {
          if (pipeline) co_await pipeline->ensureQuicMediaPipelineReady(ensureReason, peer);
        },
        QStringLiteral("❌ QUIC media ensure failed: "));
  }
}

// --- eligibility -------------------------------------------------------------------------------

bool CallTransportNegotiator::isPeerEligibleForQuicMediaStart(int64_t peer) const {
  if (!_negotiationEnabled()) return false;
  if (!_peers.negotiated.count(peer) || _peers.fallback.count(peer)) return false;
  // Negotiation can finish before a peer joins, so it must at least be allowed in the call or
  // already be a participant.
  if (!_c.state.allowedParticipantIds.count(peer) && !_c.state.participants.count(peer)) return false;
  const QString owner = _c.state.ownerHost.value_or(QString()).trimmed();
  const QString session =
      (_c.routingSessionHost ? _c.routingSessionHost() : std::nullopt).value_or(QString()).trimmed();
  // Rules out QUIC when the call's owner host and the routing session host are both known and
  // differ. "NodeA" and " nodea" match after trimming and ignoring case, and an unknown host does
  // not block.
  if (!owner.isEmpty() && !session.isEmpty() && owner.compare(session, Qt::CaseInsensitive) != 0) return false;
  return true;
}

// Stricter than eligibility: media must be active and both sides must have announced QUIC.
// Matching capabilities alone are not enough, because the remote selection is stored when its own
// message arrives.
bool CallTransportNegotiator::isPeerReadyForQuicMedia(int64_t peer) const {
  if (!isPeerEligibleForQuicMediaStart(peer) || !_quicMediaActive()) return false;
  const auto remote = _peers.remoteSelections.find(peer);
  const auto local = _peers.localSelections.find(peer);
  return remote != _peers.remoteSelections.end() && remote->second == QLatin1String("quic") &&
         local != _peers.localSelections.end() && local->second == QLatin1String("quic");
}

std::set<int64_t> CallTransportNegotiator::eligibleQuicMediaPeers(std::optional<int64_t> peer) const {
  std::set<int64_t> out;
  // With a peer given, the result holds that peer or is empty; without one, the negotiated peers
  // are filtered.
  const std::set<int64_t> candidates = peer ? std::set<int64_t>{*peer} : _peers.negotiated;
  for (int64_t id : candidates)
    if (isPeerEligibleForQuicMediaStart(id)) out.insert(id);
  return out;
}

std::set<int64_t> CallTransportNegotiator::readyQuicMediaPeers() const {
  std::set<int64_t> out;
  for (int64_t id : _peers.negotiated)
    if (isPeerReadyForQuicMedia(id)) out.insert(id);
  return out;
}

// --- fallback ----------------------------------------------------------------------------------

bool CallTransportNegotiator::shouldPinPeerToWebRtc(const QString& reason) {
  // These reasons mean that one side lacks, rejects or has turned off QUIC, so a retry is ruled
  // out. Timeouts and locked streams are left unpinned. The last test is a prefix match because
  // markQuicNegotiatedForPeer appends its own reason.
  return reason == QLatin1String("remote_quic_not_supported") || reason == QLatin1String("remote_selected_webrtc") ||
         reason == QLatin1String("local_quic_disabled") || reason.startsWith(QLatin1String("local_media_mode_webrtc_"));
}

void CallTransportNegotiator::applyWebRtcFallbackForPeer(int64_t peer, const QString& reason, bool notifyPeer) {
  // The results of these set changes show whether this call altered anything. A repeated fallback
  // skips the log line and is reported without the warning level, but the steps below still run.
  const bool wasPending = _peers.pending.erase(peer) > 0;
  const bool hadQuic = _peers.negotiated.erase(peer) > 0;
  const bool newlyFallback = _peers.fallback.insert(peer).second;
  const bool pinned = shouldPinPeerToWebRtc(reason);
  if (pinned) _peers.pinned.insert(peer);
  cancelQuicCapabilityTimeout(peer);
  if (_pipeline) _pipeline->cancelQuicMediaBootstrapTimeout(peer);
  if (notifyPeer) sendTransportSelectedToPeer(peer, reason, QStringLiteral("webrtc"));
  if (wasPending || hadQuic || newlyFallback)
    _c.log.add(QStringLiteral("↘️ Transport fallback для %1: QUIC → WebRTC (%2)").arg(peer).arg(reason));
  const bool warning = newlyFallback || hadQuic;
  emitQuicNegotiationEvent(
      QStringLiteral("fallback_webrtc"),
      Json{{"reason", toStd(reason)}, {"was_pending", wasPending}, {"had_quic", hadQuic}, {"legacy_pinned", pinned}},
      peer, warning);
  emitCallTransportState(QStringLiteral("CALL_TRANSPORT_STATE"),
                         Json{{"reason", toStd(reason)},
                              {"state", "webrtc_locked"},
                              {"was_pending", wasPending},
                              {"had_quic", hadQuic},
                              {"legacy_pinned", pinned}},
                         peer, warning);
  // One peer's fallback takes the whole pending promotion to WebRTC. The in-progress test keeps
  // further peer fallbacks from launching that again while it runs.
  if (isGroup(_c) && _promotion && _promotion->pending() && !_promotion->fallbackInProgress()) {
    QPointer<CallGroupQuicPromotion> promotion = _promotion;
    const QString groupReason = QStringLiteral("peer_webrtc_fallback_") + reason;
    _launch(
        [promotion, groupReason]() -> QCoro::Task<void> {
          if (promotion) co_await promotion->fallbackGroupPromotionToWebRtc(groupReason);
        },
        QStringLiteral("❌ Group QUIC fallback failed: "));
  }
  // Depends on the peer having been erased from the negotiated set above. Media keeps running as
  // long as another QUIC peer remains.
  if (_quicMediaActive() && _peers.negotiated.empty()) {
    _c.log.add(QStringLiteral("🛑 Stopping QUIC media: no QUIC peers remain after fallback"));
    QPointer<CallQuicMediaPipeline> pipeline = _pipeline;
    _launch(
        [pipeline]() -> QCoro::Task<void> {
          if (pipeline) co_await pipeline->stopQuicMedia();
        },
        QStringLiteral("⚠️ QUIC media stop error: "));
  }
  if (_c.ensurePeerConnection) {
    // The callback is copied into the step, so the step does not reach through this object when it
    // runs.
    auto ensure = _c.ensurePeerConnection;
    _launch([ensure, peer]() { return ensure(peer); }, QStringLiteral("❌ Peer connection failed: "));
  }
  maybeStartWebRtcOfferAfterFallback(peer, reason);
}

void CallTransportNegotiator::maybeStartWebRtcOfferAfterFallback(int64_t peer, const QString& reason) {
  // No fallback offer is started while the call is reconnecting.
  if (_c.state.phase == CallPhase::reconnecting) return;
  // The side that is not the offerer stops here and leaves the offer to the other one.
  if (!_c.isOfferer || !_c.isOfferer(peer)) return;
  // For these two reasons the answer can arrive before the peer has joined, so the offer is put
  // off. The peer is not marked as sent, which leaves a later call free to send it. Other reasons,
  // such as a probe timeout, do not wait for the join.
  if ((reason == QLatin1String("remote_quic_not_supported") || reason == QLatin1String("remote_selected_webrtc")) &&
      !_c.state.participants.count(peer)) {
    _c.log.add(QStringLiteral("⏳ QUIC→WebRTC fallback для %1: ждём user-joined перед initial-offer (%2)")
                   .arg(peer)
                   .arg(reason));
    emitQuicNegotiationEvent(QStringLiteral("fallback_offer_deferred_until_join"),
                             Json{{"trigger", toStd(reason)}, {"peer_joined", false}}, peer);
    return;
  }
  // Allows one offer per fallback. The mark is cleared when a peer returns to pending or reaches
  // QUIC, so a second fallback can send a new offer.
  if (!_peers.fallbackOfferSent.insert(peer).second) return;
  if (_c.forgetInitialOffer) _c.forgetInitialOffer(peer);
  _c.log.add(QStringLiteral("📤 QUIC→WebRTC fallback offer для %1 (%2)").arg(peer).arg(reason));
  emitQuicNegotiationEvent(QStringLiteral("fallback_offer_triggered"), Json{{"trigger", toStd(reason)}}, peer);
  if (_c.createAndSendOffer) {
    auto offer = _c.createAndSendOffer;
    _launch([offer, peer]() { return offer(peer); }, QStringLiteral("❌ Offer[%1] failed: ").arg(peer));
  }
}

QCoro::Task<std::set<int64_t>> CallTransportNegotiator::migrateQuicPeersToWebRtcForCurrentCall(QString reason) {
  // Works on a copy because each fallback erases from these sets. Negotiated peers 3 and 7 with
  // pending 5 and 7 give the order 3, 7, 5.
  std::vector<int64_t> ordered(_peers.negotiated.begin(), _peers.negotiated.end());
  for (int64_t id : _peers.pending)
    if (!_peers.negotiated.count(id)) ordered.push_back(id);
  std::set<int64_t> moved(ordered.begin(), ordered.end());
  // With no peers to move, a pipeline that exists still has to be stopped.
  if (moved.empty() && !(_pipeline && _pipeline->exists())) co_return moved;
  QPointer<CallTransportNegotiator> self(this);
  if (_pipeline) {
    QPointer<CallQuicMediaPipeline> pipeline = _pipeline;
    co_await pipeline->stopQuicMedia();
  }
  // This object may be destroyed during the wait, whereas the result is a local and can still be
  // returned. Peers that start negotiating meanwhile are not in the copy and are not moved.
  if (!self) co_return moved;
  for (int64_t id : ordered) applyWebRtcFallbackForPeer(id, reason);
  co_return moved;
}

bool CallTransportNegotiator::shouldSkipWebRTCForQuicMedia(std::optional<int64_t> peer) const {
  if (!_negotiationEnabled()) return false;
  const bool groupFallback = _promotion && _promotion->fallbackInProgress();
  // Outside a group, or once a group falls back, WebRTC is skipped on proof that QUIC media is
  // ready and not on expectation.
  if (!isGroup(_c) || groupFallback) return peer ? isPeerReadyForQuicMedia(*peer) : hasReadyQuicMediaPeer();
  // With no peer named, any sign of QUIC in the group is enough, including a probe that is still
  // unanswered.
  if (!peer)
    return (_promotion && _promotion->pending()) || _quicMediaActive() || !_peers.negotiated.empty() ||
           !_peers.pending.empty();
  // A group peer not yet heard of skips WebRTC, while the same peer in a one-to-one call would
  // not.
  return !_peers.fallback.count(*peer) && !_peers.pinned.count(*peer);
}

// --- events ------------------------------------------------------------------------------------

void CallTransportNegotiator::emitQuicNegotiationEvent(const QString& event, const Json& fields,
                                                       std::optional<int64_t> peer, bool warning) {
  Json entry{{"feature", "calls_negotiation"},
             {"protocol", "quic"},
             {"network_route", "quic"},
             {"call_transport", "quic"},
             {"event", toStd(event)},
             {"peer_user_id", peer ? Json(*peer) : Json()},
             {"transport_mode", "quic"},
             {"quic_enabled", _negotiationEnabled()},
             {"call_id", toStd(_c.state.currentCallId())}};
  // Copied last, so a caller's field replaces a default of the same name. Null values such as a
  // missing peer id stay in this event.
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) entry[key] = value;
  _c.log.remote(QStringLiteral("CALL_QUIC_NEGOTIATION"), entry, warning);
}

void CallTransportNegotiator::emitCallTransportState(const QString& event, const Json& fields,
                                                     std::optional<int64_t> peer, bool warning) {
  QString selected = _c.permission.currentTransportSelection();
  // For a given peer, the selection we announced wins over the one it sent; the overall selection
  // is used when neither is stored.
  if (peer) {
    if (const auto it = _peers.localSelections.find(*peer); it != _peers.localSelections.end())
      selected = it->second;
    else if (const auto r = _peers.remoteSelections.find(*peer); r != _peers.remoteSelections.end())
      selected = r->second;
  }
  const std::set<int64_t> webRtcPeers = _c.webRtcPeers ? _c.webRtcPeers() : std::set<int64_t>{};
  Json entry{{"feature", "calls_state_machine"},
             {"event", toStd(event)},
             {"call_id", toStd(_c.state.effectiveCallIdForLogs())},
             {"side", _c.state.isHost ? "caller" : "callee"},
             {"platform", wire::kClientPlatform},
             {"signaling_transport", _c.signalingIsQuic && _c.signalingIsQuic() ? "quic" : "ws"},
             {"selected_media_transport", toStd(selected)},
             {"phase", toStd(callPhaseName(_c.state.phase))},
             {"peer_user_id", peer ? Json(*peer) : Json()},
             {"remote_streams_count", _c.remoteStreamCount ? _c.remoteStreamCount() : 0},
             {"remote_audio_tracks", _c.remoteAudioTracks ? _c.remoteAudioTracks() : 0},
             {"quic_media_active", _quicMediaActive()},
             {"has_peer_connection", peer ? webRtcPeers.count(*peer) > 0 : !webRtcPeers.empty()},
             {"has_peer_connection_count", int(webRtcPeers.size())},
             {"quic_negotiated_peers", CallTransportPeers::ids(_peers.negotiated)},
             {"quic_fallback_peers", CallTransportPeers::ids(_peers.fallback)}};
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) entry[key] = value;
  // Runs after the caller's fields are merged, so their nulls are dropped too. The iterator
  // returned by erase is used because the erased one is no longer valid.
  for (auto it = entry.begin(); it != entry.end();) {
    if (it->is_null())
      it = entry.erase(it);
    else
      ++it;
  }
  _c.log.remote(event, entry, warning);
}

void CallTransportNegotiator::restartQuicNegotiationAfterSignalingRestore(const QString& reason) {
  if (!_negotiationEnabled()) return;
  // Copied because the loop removes peers from the fallback set it would otherwise be walking
  // through.
  const std::set<int64_t> candidates = _peers.fallback;
  const QString restored = QStringLiteral("quic_signaling_restored_") + reason;
  for (int64_t peer : candidates) {
    // Pinned peers are known to be unable to use QUIC, and a peer whose WebRTC stream already
    // arrives is not disturbed.
    if (_peers.pinned.count(peer) || (_c.hasRemoteStream && _c.hasRemoteStream(peer))) continue;
    _peers.fallback.erase(peer);
    _peers.fallbackOfferSent.erase(peer);
    _peers.localSelections.erase(peer);
    // Without this, a selection from before the restore could make the peer look ready for QUIC
    // media before it has answered again.
    _peers.remoteSelections.erase(peer);
    // Pending again without a new probe timer, so the peer's answer or a later trigger that arms
    // the probe decides the outcome.
    _peers.pending.insert(peer);
    sendTransportCapabilitiesToPeer(peer, restored);
    sendTransportSelectedToPeer(peer, restored, QStringLiteral("quic"), true);
  }
}

void CallTransportNegotiator::resetCall() {
  // Timers are stopped before the state is replaced, as that drops the handles to them. A probe
  // timer left running could fire in the next call and push the same peer, pending again, to
  // WebRTC.
  for (auto* timers : {&_peers.probeTimers, &_peers.bootstrapTimers}) {
    for (auto& [peer, timer] : *timers) {
      if (!timer) continue;
      timer->stop();
      timer->deleteLater();
    }
  }
  _peers = CallTransportPeers();
}

}  // namespace tamrix
