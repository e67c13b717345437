/*
 * Handles the three signaling messages a peer sends while a WebRTC connection is negotiated:
 * offer, answer and ICE candidate. Each handler first drops messages without a sender, messages
 * for peers whose media runs over QUIC, and messages whose handover epoch is older than the one
 * recorded for the peer. An offer then passes the glare checks and the certificate check, is
 * applied, and is answered through the sendSignaling hook; an answer is applied only while a local
 * offer is outstanding. Offers and candidates raise the same remote epoch map, so either can make
 * the other stale. The object may be destroyed during an await, so a QPointer is tested before
 * members are used again.
 */
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_peer_connections.h"
#include "core/errors/app_exception.h"
#include "utils/map_readers.h"

#include <exception>

namespace tamrix {

namespace {

QString negotiationBoolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString connectionsNegotiationErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// An absent state matches nothing. The test is a case-sensitive substring search, so the state
// text may carry a prefix or suffix around the wanted name.
bool stateHas(const std::optional<QString>& state, const char* part) {
  return state && state->contains(QLatin1String(part));
}

// A default Json is null, so an absent text is sent as an explicit null and the key stays in the
// message.
Json negotiationTextOrNull(const std::optional<QString>& text) {
  if (!text) return Json();
  return Json(toStd(*text));
}

// "network_handover" with trigger "x" gives "remote_network_handover_offer_x". Other reconnect
// values, "handover_rebuild" included, keep the "remote_reconnect_offer" base, and an empty
// trigger adds no underscore.
QString reconnectReason(const QString& reconnect, const QString& trigger) {
  QString reason = QStringLiteral("remote_reconnect_offer");
  if (reconnect == QLatin1String("network_handover")) reason = QStringLiteral("remote_network_handover_offer");
  if (!trigger.isEmpty()) reason += QLatin1Char('_') + trigger;
  return reason;
}

}  // namespace

// A missing hook and an empty id both become nullopt, so callers pass on a single form of "no
// device known".
std::optional<QString> CallPeerConnections::_deviceOf(int64_t peer) const {
  if (!_h.deviceIdOf) return std::nullopt;
  const QString device = _h.deviceIdOf(peer);
  if (device.isEmpty()) return std::nullopt;
  return device;
}

// Accepts an integer or a string holding one: 3 and " 3 " both give 3. A float, "3a" or null gives
// nullopt, which the handlers treat like a message without an epoch, so the staleness test is
// skipped.
std::optional<int> CallPeerConnections::extractHandoverEpoch(const Json& payload) {
  if (!payload.is_object() || !payload.contains("handover_epoch")) return std::nullopt;
  const Json& value = payload["handover_epoch"];
  if (value.is_number_integer()) return int(value.get<int64_t>());
  if (value.is_string()) {
    bool ok = false;
    const int parsed = QString::fromStdString(value.get<std::string>()).trimmed().toInt(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

// The result of the check is read from the onSecurityWarning callback, which is wrapped for the
// length of the call: a warning raised meanwhile counts as a mismatch and is still forwarded to
// the earlier callback. With no announced fingerprint or an empty sdp nothing is compared and the
// result is true. On a mismatch the peer connection is already closed when false is returned.
QCoro::Task<bool> CallPeerConnections::_fingerprintMatches(int64_t peer, QString sdp, bool announced) {
  if (!announced || sdp.isEmpty()) co_return true;
  bool mismatch = false;
  const auto previous = _webrtc.callbacks().onSecurityWarning;
  // The lambda refers to a local in this coroutine's frame, so the earlier callback has to be back
  // in place before the coroutine suspends.
  _webrtc.callbacks().onSecurityWarning = [&mismatch, previous](const QString& participant, const QString& reason) {
    mismatch = true;
    if (previous) previous(participant, reason);
  };
  _webrtc.verifyRemoteCertificateFingerprintForPeer(int(peer), sdp, _deviceOf(peer));
  _webrtc.callbacks().onSecurityWarning = previous;
  if (!mismatch) co_return true;
  // A description whose certificate is not the one its sender announced may be someone else's:
  // it is not applied, and the connection that expected it goes.
  _log(QStringLiteral("🚨 ВНИМАНИЕ: Несовпадение certificate fingerprint!"));
  _webrtc.closePeerConnection(int(peer));
  // Strict mode ends the whole call; otherwise just this peer's connection is closed.
  if (_h.strictE2ee && _h.strictE2ee() && _h.endCallFailed) {
    QPointer<CallPeerConnections> self(this);
    _log(QStringLiteral("❌ E2EE strict: certificate fingerprint не совпадает у %1 — завершаем звонок").arg(peer));
    auto ending = _h.endCallFailed();
    co_await ending;
    if (!self) co_return false;
  }
  co_return false;
}

// Runs from filtering to the sent answer. The checks before the first await return without leaving
// a trace in _incomingOfferInProgressPeers; from the insert on, failures are caught so that the
// mark can be taken back at the end.
QCoro::Task<void> CallPeerConnections::handleOffer(Json payload, std::optional<int64_t> sender) {
  if (sender && _h.shouldSkipWebRtcForQuicMedia && _h.shouldSkipWebRtcForQuicMedia(*sender)) {
    _log(QStringLiteral("📡 offer: ignored (QUIC media mode)"));
    co_return;
  }
  if (!sender) {
    _log(QStringLiteral("⚠️ offer: fromUserId is null, cannot send answer"));
    co_return;
  }
  const int64_t peer = *sender;
  const QString sdp = mapread::stringOrEmpty(payload, "sdp");
  // Only a JSON true counts; the string "true" or the number 1 leaves this false.
  const bool iceRestart = payload.is_object() && payload.contains("iceRestart") && payload["iceRestart"] == Json(true);
  const QString reconnect = mapread::stringOrEmpty(payload, "reconnect");
  const QString trigger = mapread::stringOrEmpty(payload, "reconnect_trigger");
  const std::optional<int> epoch = extractHandoverEpoch(payload);
  if (epoch) {
    // A peer without an entry counts as epoch 0. With 2 recorded, an offer of epoch 1 is dropped,
    // 2 passes and 3 becomes the new record. The record is raised before the glare checks, so an
    // offer rejected further down still makes older messages stale.
    const int known = _remoteHandoverEpochByPeer.count(peer) ? _remoteHandoverEpochByPeer[peer] : 0;
    if (*epoch < known) {
      _log(QStringLiteral("🧹 stale offer ignored from %1 (epoch=%2 < %3)").arg(peer).arg(*epoch).arg(known));
      co_return;
    }
    if (*epoch > known) _remoteHandoverEpochByPeer[peer] = *epoch;
  }
  // When both sides offer at once, the side that is the offerer for this peer ignores the incoming
  // offer. The exception is an ICE restart from the peer while no restart of our own is in flight.
  if (isOffererForPeer(peer)) {
    const bool ownRestart = _h.iceRestartInFlight && _h.iceRestartInFlight(peer);
    if (!iceRestart || ownRestart) {
      _log(QStringLiteral(
               "🧯 Anti-glare: offer от %1 проигнорирован (iceRestart=%2, ownRestartInFlight=%3)")
               .arg(peer)
               .arg(negotiationBoolText(iceRestart), negotiationBoolText(ownRestart)));
      co_return;
    }
  }
  // The first offer may be suspended in one of the awaits below. A second one from the same peer
  // is dropped, not queued, since both would drive the same connection.
  if (_incomingOfferInProgressPeers.count(peer)) {
    _log(QStringLiteral("🧯 Anti-glare: duplicate offer ignored from %1").arg(peer));
    co_return;
  }
  QPointer<CallPeerConnections> self(this);
  // This is the object's own _epoch, unrelated to the handover epoch in the payload. If it changes
  // during the awaits, no answer is sent and the in-progress mark is left alone.
  const uint64_t session = _epoch;
  _incomingOfferInProgressPeers.insert(peer);
  QString failure;
  try {
    co_await ensurePeerConnectionForPeer(peer);
    if (!self) co_return;
    // A remote offer cannot simply be applied over an outstanding local one, so the local offer is
    // withdrawn first. A rollback that reports false is just logged, and setRemoteDescription then
    // decides whether the offer goes through.
    if (stateHas(_webrtc.getSignalingStateForPeer(int(peer)), "HaveLocalOffer")) {
      _log(QStringLiteral("🧯 Anti-glare: пришёл offer при HaveLocalOffer от %1 — rollback").arg(peer));
      auto rollingBack = _webrtc.rollbackLocalDescriptionForPeer(int(peer));
      const bool rolledBack = co_await rollingBack;
      if (!self) co_return;
      if (!rolledBack) _log(QStringLiteral("⚠️ rollback local offer failed for %1").arg(peer));
    }
    const QString fingerprint = mapread::stringOrEmpty(payload, "certificate_fingerprint");
    if (!fingerprint.isEmpty()) {
      // The expected value must be registered before _fingerprintMatches runs, because that call
      // hands over only the sdp and the device.
      _webrtc.setExpectedRemoteFingerprintForPeer(int(peer), fingerprint, _deviceOf(peer));
      _log(QStringLiteral("🔐 certificate_fingerprint получен от %1").arg(peer));
    }
    auto checking = _fingerprintMatches(peer, sdp, !fingerprint.isEmpty());
    const bool matches = co_await checking;
    if (!self) co_return;
    if (matches) {
      // Kept for the failure log, which shows the state on both sides of the call.
      const std::optional<QString> before = _webrtc.getSignalingStateForPeer(int(peer));
      bool applied = true;
      try {
        // The description is made before the wait: a temporary in the awaited call would be
        // destroyed twice by GCC 12.
        WebRtcSessionDescription remote{QStringLiteral("offer"), sdp};
        auto applying = _webrtc.setRemoteDescriptionForPeer(int(peer), std::move(remote));
        co_await applying;
      } catch (...) {
        applied = false;
        if (self)
          _log(QStringLiteral("❌ setRemoteDescription(offer) failed: before=%1 after=%2 error=%3")
                   .arg(before.value_or(QStringLiteral("null")),
                        _webrtc.getSignalingStateForPeer(int(peer)).value_or(QStringLiteral("null")),
                        connectionsNegotiationErrorText(std::current_exception())));
      }
      if (!self) co_return;
      const bool watchdogTrigger = trigger == QLatin1String("reconnect_watchdog_stage1") ||
                                   trigger == QLatin1String("reconnect_watchdog_stage2");
      // The hint needs an applied offer that no reconnect watchdog triggered, plus a sign of
      // handover. An empty reconnect field with epoch 1 is enough; an empty field with epoch 0 or
      // none is not.
      if (applied && !watchdogTrigger &&
          (reconnect == QLatin1String("network_handover") || reconnect == QLatin1String("handover_rebuild") ||
           (epoch && *epoch >= 1)) &&
          _h.enterSoftReconnectFromRemoteHint) {
        _h.enterSoftReconnectFromRemoteHint(peer, reconnectReason(reconnect, trigger));
      }
      // An applied offer should leave the connection waiting for an answer. Stable means there is
      // no offer left to answer, so createAnswer is skipped.
      if (applied && stateHas(_webrtc.getSignalingStateForPeer(int(peer)), "Stable")) {
        _log(QStringLiteral("🧯 Anti-glare: offer обработка прервана (signaling=Stable) от %1")
                 .arg(peer));
        applied = false;
      }
      if (applied) {
        // Stays empty when creation throws, and the send step below is then skipped.
        std::optional<WebRtcSessionDescription> answer;
        try {
          auto creating = _webrtc.createAnswerForPeer(int(peer));
          WebRtcSessionDescription made = co_await creating;
          answer.emplace(std::move(made));
        } catch (...) {
          if (self) {
            if (stateHas(_webrtc.getSignalingStateForPeer(int(peer)), "Stable"))
              _log(QStringLiteral("🧯 createAnswer ignored (signaling=Stable) для %1").arg(peer));
            else
              _log(QStringLiteral("❌ createAnswer failed: ") +
                   connectionsNegotiationErrorText(std::current_exception()));
          }
        }
        if (!self) co_return;
        // An answer made for an earlier session must not reach the peer, so the snapshot is
        // compared again after the awaits.
        if (answer && session == _epoch) {
          const std::optional<QString> own = _webrtc.getLocalCertificateFingerprintForPeer(int(peer));
          Json message{{"type", "answer"}, {"sdp", toStd(answer->sdp)}};
          // The offer's epoch is echoed so that the receiving side can compare it with its own
          // local epoch, as handleAnswer does here.
          if (epoch) message["handover_epoch"] = *epoch;
          message["certificate_fingerprint"] = negotiationTextOrNull(own);
          if (_h.sendSignaling) {
            auto sending = _h.sendSignaling(message, peer);
            co_await sending;
          }
          if (!self) co_return;
          _log(QStringLiteral("✅ Answer отправлен пользователю %1").arg(peer));
        }
      }
    }
  } catch (...) {
    // Errors from creating the connection, the rollback or sending land here. Only the text is
    // kept, so the mark is released before the failure is logged.
    failure = connectionsNegotiationErrorText(std::current_exception());
  }
  if (!self) co_return;
  // A run from an earlier session leaves the set untouched, so it cannot remove a mark that a
  // later session placed for the same peer.
  if (session == _epoch) _incomingOfferInProgressPeers.erase(peer);
  if (!failure.isEmpty()) _log(QStringLiteral("❌ offer от %1: %2").arg(peer).arg(failure));
}

// Completes an offer made by this side. Only an answer that was applied without error reaches
// ensureConnectingPhase at the end; the other paths return early.
QCoro::Task<void> CallPeerConnections::handleAnswer(Json payload, std::optional<int64_t> sender) {
  if (sender && _h.shouldSkipWebRtcForQuicMedia && _h.shouldSkipWebRtcForQuicMedia(*sender)) {
    _log(QStringLiteral("📡 answer: ignored (QUIC media mode)"));
    co_return;
  }
  if (!sender) {
    _log(QStringLiteral("⚠️ answer: fromUserId is null"));
    co_return;
  }
  const int64_t peer = *sender;
  const std::optional<int> epoch = extractHandoverEpoch(payload);
  const int local = _localHandoverEpochByPeer.count(peer) ? _localHandoverEpochByPeer[peer] : 0;
  // Compared with the local epoch, and only once that is at least 1. With local epoch 2, an answer
  // of epoch 1 is dropped, while 2, 3 or no epoch at all goes on. Nothing is recorded here.
  if (epoch && local >= 1 && *epoch < local) {
    _log(QStringLiteral("🧹 stale answer ignored from %1 (epoch=%2 < %3)").arg(peer).arg(*epoch).arg(local));
    co_return;
  }
  QPointer<CallPeerConnections> self(this);
  try {
    co_await ensurePeerConnectionForPeer(peer);
  } catch (...) {
    if (self)
      _log(QStringLiteral("❌ answer от %1: ").arg(peer) + connectionsNegotiationErrorText(std::current_exception()));
    co_return;
  }
  if (!self) co_return;
  const std::optional<QString> state = _webrtc.getSignalingStateForPeer(int(peer));
  if (!stateHas(state, "HaveLocalOffer")) {
    _log(QStringLiteral("⚠️ answer игнорируем: неожиданный signaling=%1 (peer=%2)")
             .arg(state.value_or(QStringLiteral("null")))
             .arg(peer));
    co_return;
  }
  const QString sdp = mapread::stringOrEmpty(payload, "sdp");
  const QString fingerprint = mapread::stringOrEmpty(payload, "certificate_fingerprint");
  if (!fingerprint.isEmpty()) {
    _webrtc.setExpectedRemoteFingerprintForPeer(int(peer), fingerprint, _deviceOf(peer));
    _log(QStringLiteral("🔐 certificate_fingerprint получен от %1").arg(peer));
  }
  // The state is read afresh instead of reusing the earlier value, so an answer that was overtaken
  // meanwhile is dropped before it is checked or applied.
  if (!stateHas(_webrtc.getSignalingStateForPeer(int(peer)), "HaveLocalOffer")) {
    _log(QStringLiteral("🧯 late answer ignored from %1").arg(peer));
    co_return;
  }
  auto checking = _fingerprintMatches(peer, sdp, !fingerprint.isEmpty());
  const bool matches = co_await checking;
  // On a mismatch the check has already logged and closed the connection, so there is nothing left
  // to do.
  if (!self || !matches) co_return;
  QString failure;
  try {
    WebRtcSessionDescription remote{QStringLiteral("answer"), sdp};
    auto applying = _webrtc.setRemoteDescriptionForPeer(int(peer), std::move(remote));
    co_await applying;
  } catch (...) {
    failure = connectionsNegotiationErrorText(std::current_exception());
  }
  if (!self) co_return;
  if (!failure.isEmpty()) {
    // An answer that lost a race shows up either as a Stable state or as "wrong state: stable" in
    // the error text. Both are logged as late, other failures as errors.
    const bool stable = stateHas(_webrtc.getSignalingStateForPeer(int(peer)), "Stable");
    if (!stable && !failure.contains(QLatin1String("wrong state: stable")))
      _log(QStringLiteral("❌ setRemoteDescription(answer) failed: ") + failure);
    else
      _log(QStringLiteral("🧯 late answer ignored from %1 (%2)").arg(peer).arg(failure));
    co_return;
  }
  if (_h.ensureConnectingPhase) _h.ensureConnectingPhase(QStringLiteral("answer_received"));
}

// The candidate is a nested object, with its text under payload.candidate.candidate. Unlike the
// other two handlers, this one does not call ensurePeerConnectionForPeer and hands the candidate
// straight to the service.
QCoro::Task<void> CallPeerConnections::handleIceCandidate(Json payload, std::optional<int64_t> sender) {
  if (!sender || (_h.shouldSkipWebRtcForQuicMedia && _h.shouldSkipWebRtcForQuicMedia(*sender))) co_return;
  if (!payload.is_object() || !payload.contains("candidate") || !payload["candidate"].is_object()) co_return;
  const int64_t peer = *sender;
  if (const std::optional<int> epoch = extractHandoverEpoch(payload)) {
    const int known = _remoteHandoverEpochByPeer.count(peer) ? _remoteHandoverEpochByPeer[peer] : 0;
    if (*epoch < known) {
      _log(QStringLiteral("🧹 stale ice-candidate ignored from %1 (epoch=%2 < %3)").arg(peer).arg(*epoch).arg(known));
      co_return;
    }
    // Candidates move the record too: after a candidate of epoch 3, an offer of epoch 2 is stale
    // for handleOffer.
    if (*epoch > known) _remoteHandoverEpochByPeer[peer] = *epoch;
  }
  const Json& c = payload["candidate"];
  WebRtcIceCandidate candidate;
  candidate.candidate = mapread::stringOrEmpty(c, "candidate");
  candidate.sdpMid = mapread::stringOrEmpty(c, "sdpMid");
  // A missing or non-integer index becomes 0, the first media section.
  candidate.sdpMLineIndex = c.contains("sdpMLineIndex") && c["sdpMLineIndex"].is_number_integer()
                                ? int(c["sdpMLineIndex"].get<int64_t>())
                                : 0;
  _webrtc.addCandidateForPeer(int(peer), candidate);
}

}  // namespace tamrix
