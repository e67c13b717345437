/*
 * Wires both directions of a call's signaling to the call service by filling hook structs with
 * small lambdas. Outgoing messages go through the sender, which asks back here for call state,
 * settings and whether a peer may be addressed. Incoming messages go from the WebSocket callback
 * to the dispatcher, whose hooks lead to keys, WebRTC, membership, QoS and transport. The sender
 * is built first, the dispatcher second and the channel callbacks last, because the later
 * callbacks use the earlier objects.
 */
#include "calls/core/call_service_signaling.h"

#include "calls/core/call_service.h"
#include "calls/core/call_service_encryption.h"
#include "calls/core/call_service_transport.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/state/call_log.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/recovery/call_ice_recovery.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc_session/call_participant_registry.h"
#include "calls/webrtc_session/call_peer_connections.h"

#include <QPointer>

namespace tamrix {

CallServiceSignaling::CallServiceSignaling(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
  // These locals are references, so the lambdas that capture them bind to the service's own
  // objects and not to this stack frame. Those objects have to outlive the sender.
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  CallSignalingSender::Call call;
  call.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  call.phase = [&state] { return state.phase; };
  call.callId = [&state] { return state.currentCallId(); };
  call.token = [&state] { return state.callToken; };
  call.ownerHost = [&state] { return state.ownerHost; };
  call.disposed = [this] { return _s.disposed; };
  CallEncryptionManager* encryption = _s.encryption;
  call.encryption = [encryption] { return encryption; };
  // The setting is evaluated on each call, so a change takes effect during a call. An override
  // function wins; without one the loaded setting counts.
  call.e2eSignalingEnabled = [this, &calls] {
    return _s.e2eSignalingEnabled ? _s.e2eSignalingEnabled() : calls.effectiveValue(CallProtection::e2eSignaling);
  };
  call.strictE2eSignaling = [this] { return _strictE2eSignaling(); };
  // Nothing addressed to one participant goes to an id the server has not listed in the call.
  call.mayAddress = [this](int64_t peer) {
    // Lets everything through while there is no dispatcher yet, which is the case during
    // construction, or while it does not know the participants. After that only confirmed ids
    // pass: with 7 and 9 confirmed, a message for 12 is refused.
    return !_dispatcher || !_dispatcher->knowsParticipants() || _dispatcher->confirmedParticipant(peer);
  };
  CallServiceTransport& transport = _s.transport;
  call.quicConnectionChanged = [&transport](QString quicState) { transport.onQuicConnectionChanged(quicState); };
  call.restartPeerNegotiation = [&transport](QString reason) {
    transport.transport().negotiator().restartQuicNegotiationAfterSignalingRestore(reason);
  };
  // Built before the dispatcher, whose decrypt and reconnect hooks dereference the sender without
  // a null check.
  _sender = std::make_unique<CallSignalingSender>(_s.webSocket, _s.channels, std::move(call), _s.clock, _s.log);
  _buildDispatcher();
  _listenToChannel();
}

// Defined here and not in the header, because the unique_ptr members need the complete dispatcher
// type to delete it.
CallServiceSignaling::~CallServiceSignaling() = default;

// Both the sender and the dispatcher ask through this method, so the two directions follow the
// same strictness.
bool CallServiceSignaling::_strictE2eSignaling() const {
  return _s.strictE2eSignaling ? _s.strictE2eSignaling() : _s.calls.effectiveValue(CallProtection::strictE2eSignaling);
}

void CallServiceSignaling::_buildDispatcher() {
  CallService& calls = _s.calls;
  CallServiceEncryption& keys = _s.keys;
  CallSignalingDispatcher::Hooks dispatch;
  dispatch.disposed = [this] { return _s.disposed; };
  dispatch.hasActiveCall = [&calls] { return calls.hasActiveCall(); };
  dispatch.currentUserId = [&calls] { return calls.currentUserId(); };
  dispatch.notify = [&calls] { calls.notifyListeners(); };
  dispatch.setPhase = [&calls](CallPhase to, QString reason) { calls.setPhase(to, reason); };
  dispatch.cleanup = [&calls](CallPhase to) { return calls.cleanupInternal(to); };
  dispatch.decryptE2E = [this](Json payload, std::optional<int64_t> sender) {
    // The active channel is looked up for each message, so decryption uses the channel that is
    // current when the message arrives and not the one in use at wiring time.
    return _sender->active().decryptIncomingE2E(std::move(payload), sender);
  };
  dispatch.forceReconnectSignaling = [this](QString reason) { _sender->active().forceReconnect(reason); };
  CallWebRtcPath& webrtcPath = calls.webrtcPath();
  dispatch.scheduleIceRestart = [&webrtcPath](int64_t peer, QString trigger) {
    webrtcPath.scheduleIceRestart(peer, trigger);
  };
  dispatch.get = [&calls](QString path) { return calls.rest().get(std::move(path)); };
  dispatch.event = [this](QString name, Json fields) { _s.log.event(name, fields); };
  dispatch.fetchPeerCallKeys = [&keys]() -> QCoro::Task<void> {
    // The key exchange can be null, so it is looked up on each call. Without one the hook returns
    // a task that finishes at once, and the dispatcher can await the result in either case.
    if (CallKeyExchange* exchange = keys.keyExchange()) return exchange->fetchPeerCallKeys();
    // This coroutine lambda captures nothing, so its frame does not depend on the temporary
    // closure object.
    return []() -> QCoro::Task<void> { co_return; }();
  };
  dispatch.maybePublishCallKeys = [&keys](bool force) -> QCoro::Task<void> {
    if (CallKeyExchange* exchange = keys.keyExchange()) return exchange->maybePublishCallKeys(force);
    return []() -> QCoro::Task<void> { co_return; }();
  };
  dispatch.handleE2EFallbackNotify = [&keys](Json payload, std::optional<int64_t> sender) {
    return keys.status().handleE2EFallbackNotify(std::move(payload), sender);
  };
  dispatch.handlePublicKeyRequest = [&keys](std::optional<int64_t> sender, Json payload) {
    return keys.directKeys().handlePublicKeyRequest(sender, std::move(payload));
  };
  dispatch.handlePublicKeyResponse = [&keys](std::optional<int64_t> sender, Json payload) {
    return keys.directKeys().handlePublicKeyResponse(sender, std::move(payload));
  };
  // Without a WebRTC path the hooks in this block keep their defaults. The path is tested once,
  // here, so it must be set up before the dispatcher is built.
  if (webrtcPath.available()) {
    dispatch.handleWebRtcSignaling = [&webrtcPath](QString type, Json payload, std::optional<int64_t> sender) {
      return webrtcPath.handleSignaling(std::move(type), std::move(payload), sender);
    };
    dispatch.isOffererForPeer = [&webrtcPath](int64_t peer) {
      // An available path may still have no peer connections object; the answer is then false, the
      // same as for a peer we do not send offers to.
      return webrtcPath.peers() && webrtcPath.peers()->isOffererForPeer(peer);
    };
    dispatch.reofferStuckInitialOffer = [&webrtcPath](int64_t peer) {
      return webrtcPath.peers() && webrtcPath.peers()->reofferStuckInitialOffer(peer);
    };
    dispatch.resetIceRestartAttempts = [&webrtcPath](int64_t peer) {
      if (CallIceRecovery* recovery = webrtcPath.iceRecovery()) recovery->resetAttempts(peer);
    };
    dispatch.preparePeerTransport = [&webrtcPath](int64_t peer, QString reason) {
      return webrtcPath.preparePeerTransportForSignaling(peer, std::move(reason));
    };
  }
  dispatch.ingestParticipantsList = [&webrtcPath](const Json& ids) {
    webrtcPath.registry().ingestParticipantsList(ids);
  };
  dispatch.upsertParticipant = [&webrtcPath](int64_t userId, const Json& message) {
    // Returns the first listed key that holds a string, so the order of the keys is their
    // priority. For {"displayName": 5, "userName": "Ann"} the number is skipped and the result is
    // "Ann". An empty string counts as found and ends the search.
    const auto text = [&message](std::initializer_list<const char*> keys) -> std::optional<QString> {
      for (const char* key : keys)
        if (message.is_object() && message.contains(key) && message[key].is_string())
          return QString::fromStdString(message[key].get<std::string>());
      return std::nullopt;
    };
    webrtcPath.registry().upsertParticipant(userId, text({"displayName", "display_name", "userName", "name"}),
                                            text({"slot_id", "slotId"}), text({"avatar_url", "avatarUrl", "avatar"}));
  };
  dispatch.activatePendingTracks = [&webrtcPath](int64_t userId) { webrtcPath.tracks().activatePendingTracks(userId); };
  dispatch.setAllowedParticipantIds = [&calls](const Json& list, const QString& type) {
    // An empty type means the message named none, and is passed on as no value.
    calls.membership().setAllowedParticipantIdsFromServer(list,
                                                          type.isEmpty() ? std::nullopt : std::optional<QString>(type));
  };
  dispatch.refreshAllowedParticipants = [&calls] { return calls.membership().refreshAllowedParticipantsFromServer(); };
  dispatch.removeRemoteParticipant = [&calls](int64_t id, QString reason) {
    calls.membership().removeRemoteParticipant(id, reason);
  };
  dispatch.scheduleDirectPeerLeftGrace = [&calls](int64_t peer) {
    calls.membership().scheduleDirectPeerLeftGrace(peer);
  };
  dispatch.signalingFromPeer = [&calls](int64_t sender, QString type) {
    calls.membership().noteSignalingFromPeer(sender, type);
  };
  dispatch.cancelGroupSoloAutoLeave = [&calls] { calls.membership().cancelGroupSoloAutoLeave(); };
  // The call's QoS takes the server's policy notices, SFU acknowledgements and critical events.
  dispatch.applyQosPolicyFromServer = [&calls](QString source) {
    return calls.qos().applyPolicyFromServer(std::move(source));
  };
  dispatch.noteSfuAck = [&calls] { calls.qos().noteSfuAck(); };
  dispatch.reportSecurityEvent = [&calls](Json details, QString event, QString severity) {
    calls.qos().reportSecurityEvent(std::move(details), std::move(event), std::move(severity));
  };
  dispatch.strictE2eSignaling = [this] { return _strictE2eSignaling(); };
  CallEncryptionManager* encryption = _s.encryption;
  // Without an encryption manager no sender counts as a known signer.
  dispatch.senderSealsAndSigns = [encryption](int64_t sender) { return encryption && encryption->knownSigner(sender); };
  // Has to come before the move below. Coming after the WebRTC block, it also replaces
  // preparePeerTransport there with the version that goes through the transport negotiator.
  _s.transport.fillDispatch(dispatch);
  _dispatcher = std::make_unique<CallSignalingDispatcher>(_s.state, _s.clock, _s.log, std::move(dispatch));
}

// Fills only the callbacks that are still empty, so handlers the channel's owner set earlier stay
// in force. The channel can outlive this object, which is why the lambdas hold a QPointer and do
// nothing once it is null.
void CallServiceSignaling::_listenToChannel() {
  // The call's channel going and coming back is the call's status too; what waited for it goes out.
  CallSignalingCallbacks& channel = _s.webSocket.callbacks();
  QPointer<CallServiceSignaling> self(this);
  if (!channel.onDisconnect)
    channel.onDisconnect = [self] {
      // After disposal the call's log and status are left alone, even if the channel still reports
      // changes.
      if (!self || self->_s.disposed) return;
      self->_s.log.add(QStringLiteral("⚠️ Сигнализация отключена"));
      self->_s.syncDetailStatus();
    };
  if (!channel.onReconnect)
    channel.onReconnect = [self] {
      if (!self || self->_s.disposed) return;
      self->_s.log.add(QStringLiteral("✅ Сигнализация восстановлена"));
      self->_s.syncDetailStatus();
      // Comes after the status update, so the restored state is on record before the held-back
      // messages go out.
      self->_sender->flushPendingSignaling();
    };
  if (!channel.onError)
    channel.onError = [self](const QString& error) {
      if (self && !self->_s.disposed) self->_s.log.add(QStringLiteral("❌ Ошибка сигнализации: ") + error);
    };
  // The channel's messages come to the dispatcher unless its owner listens itself.
  if (!channel.onMessage) {
    channel.onMessage = [self](const Json& message) {
      // Unlike the handlers above, this one does not look at the disposed flag; the dispatcher has
      // its own hook for that. The dispatcher is used unchecked, so this method must run after it
      // is built.
      if (self) self->_dispatcher->handleSignalingMessage(message);
    };
  }
}

}  // namespace tamrix
