/*
 * Connects the call's key handling to its state, signaling and media through callbacks. The direct
 * key exchange and the encryption status are built in every case, the call key exchange only when
 * there is a key manager. The order matters, since the later hooks and signal handlers use the
 * first two helpers. Changes from the status, the key exchange and the manager leave through one
 * `changed` signal. For a call, the keys are prepared with its id, and a reset clears the helpers
 * while their wiring stays in place.
 */
#include "calls/core/call_service_encryption.h"

#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/flows/call_signaling_sender.h"
#include "calls/core/state/call_log.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/webrtc/e2ee_state_manager.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"

namespace tamrix {

CallServiceEncryption::CallServiceEncryption(Services services, QObject* parent)
    : QObject(parent), _s(std::move(services)) {
  CallService& calls = _s.calls;
  CallSessionState& state = _s.state;
  auto log = [this](QString line) { _s.log.add(line); };
  auto remote = [this](QString message, Json fields, bool warning) { _s.log.remote(message, fields, warning); };
  // Evaluated at each use, not captured as a value, so the hooks sharing it see the setting in
  // force at that moment.
  auto frameE2ee = [&calls] { return calls.effectiveValue(CallProtection::mediaFrameE2ee); };

  DirectKeyExchange::Hooks direct;
  direct.disposed = [this] { return _s.disposed; };
  direct.currentUserId = [&calls] { return calls.currentUserId(); };
  direct.deviceId = [this] { return _s.deviceIds.getDeviceId(); };
  direct.send = [this](Json message, int64_t target) { _s.sender()->sendSignalingMessage(std::move(message), target); };
  // A null sender counts as not connected.
  direct.signalingConnected = [this] {
    CallSignalingSender* sender = _s.sender();
    return sender && sender->active().isConnected();
  };
  // Gives WebRTC the key already on record instead of asking the peer for a new one. False means
  // there was nothing to install or nowhere to install it; the key test must precede the at()
  // lookup, which expects an existing entry.
  direct.reinstallReceiverKeyFromRecord = [this](int64_t peer) {
    if (!_s.encryption || !_s.webrtc || !_s.encryption->hasKeyForParticipant(peer)) return false;
    const CallKeyRecord record = _s.encryption->keyRecords().at(peer);
    _s.webrtc->setReceiverKey(QString::number(peer), record.audioKey, record.videoKey);
    return true;
  };
  direct.log = log;
  direct.remote = remote;
  _directKeys = std::make_unique<DirectKeyExchange>(_s.keyStores, _s.clock, std::move(direct));

  CallEncryptionStatus::Hooks status;
  // Builds a new snapshot on each request, so the status judges current values and nothing here
  // has to be invalidated.
  status.inputs = [this, &calls, &state, frameE2ee] {
    CallEncryptionStatus::Inputs in;
    const CallPhase phase = state.phase;
    in.notAnsweredYet = calls.hasActiveCall() && (phase == CallPhase::preparing || phase == CallPhase::ringingOut ||
                                                  phase == CallPhase::ringingIn);
    in.mediaFrameE2ee = frameE2ee();
    in.ownUserId = calls.currentUserId();
    // A non-empty allowed list decides; otherwise the registry's size stands in, the own record
    // included if it is there. With no allowed ids and 2 participants the count is 2; with 3
    // allowed ids it is 3, however many have joined.
    in.allowedCount =
        int(state.allowedParticipantIds.empty() ? state.participants.size() : state.allowedParticipantIds.size());
    if (_s.media.hasRemoteStream)
      for (const auto& [peer, participant] : state.participants)
        if ((!in.ownUserId || peer != *in.ownUserId) && _s.media.hasRemoteStream(peer)) ++in.remoteStreams;
    // The own record is in the registry too (the join answer lists every member), flagged or not.
    for (const auto& [peer, participant] : state.participants) {
      // Only a boolean true marks a record as local; a missing or differently typed flag does not,
      // which is why the id is compared as well. With own id 7 and unflagged records 7 and 12, one
      // remote participant is counted. If the own id is unknown, only flagged records are left
      // out.
      const bool local = participant.is_object() && participant.contains("is_local") &&
                         participant["is_local"].is_boolean() && participant["is_local"].get<bool>();
      if (!local && (!in.ownUserId || peer != *in.ownUserId)) ++in.remoteParticipants;
    }
    if (_s.encryption) {
      for (const auto& [userId, record] : _s.encryption->keyRecords()) {
        in.keyRecordUserIds.insert(userId);
        // Such a user stays in keyRecordUserIds too: having a key and having an authenticated key
        // are reported separately.
        if (!record.authenticated) in.unauthenticatedKeyUserIds.insert(userId);
      }
      in.refusedKeyUserIds = _s.encryption->refusedKeyUserIds();
    }
    QuicMediaService* quic = _s.quicMedia ? _s.quicMedia() : nullptr;
    in.quicMediaRunning = quic && quic->isActive();
    // Looked up through the member at call time, because the key exchange is created further down
    // and stays null without a manager.
    in.quicE2eeActive = _keyExchange && _keyExchange->isQuicE2EEActive();
    // Either setting being off is enough: with media frame encryption on and QUIC frame encryption
    // off, this is true.
    in.quicPlainBySettings = !in.mediaFrameE2ee || !calls.effectiveValue(CallProtection::quicFrameE2ee);
    return in;
  };
  status.e2eSignalingEnabled = [&calls] { return calls.effectiveValue(CallProtection::e2eSignaling); };
  status.strictE2eSignaling = [&calls] { return calls.effectiveValue(CallProtection::strictE2eSignaling); };
  status.strictE2eeCalls = [&calls] { return calls.effectiveValue(CallProtection::strictE2eeCalls); };
  status.allKeysQrVerified = [this] { return _s.encryption && _s.encryption->allKeysQrVerified(); };
  // Any one of the three sources will do, so the direct peer counts even before it appears in the
  // registry or the allowed list.
  status.isCurrentParticipant = [&state](int64_t userId) {
    return state.participants.count(userId) > 0 || state.allowedParticipantIds.count(userId) > 0 ||
           (state.directPeerUserId && *state.directPeerUserId == userId);
  };
  status.endCallAsFailed = [&calls] { return calls.cleanupInternal(CallPhase::failed); };
  // A task only to fit the hook's type; the body never waits.
  status.disableParticipantEncryption = [this](QString participant) -> QCoro::Task<void> {
    if (_s.webrtc) _s.webrtc->disableParticipantEncryption(participant);
    co_return;
  };
  // The participant is heard unencrypted from now on, on QUIC media too; releasing its held
  // tracks is the remote tracks' part.
  status.activatePendingTracksInFallback = [this, &calls](int64_t userId) -> QCoro::Task<void> {
    // The status is set first because the key exchange's isFallbackParticipant hook reads it;
    // applying the QUIC encryptor earlier would have that hook answer with the old status.
    _status->setParticipantEncryptionStatus(userId, EncryptionStatus::fallback);
    if (_keyExchange) _keyExchange->applyQuicFrameEncryptor();
    calls.webrtcPath().tracks().activatePendingTracks(userId, true);
    co_return;
  };
  status.sendSignaling = [this](Json message, int64_t target) {
    _s.sender()->sendSignalingMessage(std::move(message), target);
  };
  status.notifyListeners = [&calls] { calls.notifyListeners(); };
  status.log = log;
  status.remote = remote;
  _status = std::make_unique<CallEncryptionStatus>(_s.clock, std::move(status));
  // The call security screen follows the status's `changed`, the badge the service's.
  connect(_status.get(), &CallEncryptionStatus::changed, this, &CallServiceEncryption::changed);

  // Without a manager the direct exchange and the status still exist, but _keyExchange stays null
  // and no key-wait timeout handler is set. Code using _keyExchange must therefore test it.
  if (!_s.encryption) return;
  CallEncryptionManager* manager = _s.encryption;
  // A strict-signaling function supplied with the services takes precedence over the call's own
  // setting; strict calls have no such override.
  manager->setStrictModes(
      [this, &calls] {
        return _s.strictE2eSignaling ? _s.strictE2eSignaling()
                                     : calls.effectiveValue(CallProtection::strictE2eSignaling);
      },
      [&calls] { return calls.effectiveValue(CallProtection::strictE2eeCalls); });
  CallKeyExchange::Hooks keys;
  keys.disposed = [this] { return _s.disposed; };
  keys.callId = [&state] { return state.currentCallId(); };
  // A call without a chat yields a null value, which cannot be mistaken for a chat with id 0.
  keys.chatId = [&state] { return state.chatId ? Json(*state.chatId) : Json(); };
  keys.withVideo = [&state] { return state.withVideo; };
  keys.currentUserId = [&calls] { return calls.currentUserId(); };
  keys.mediaFrameE2ee = frameE2ee;
  keys.pfs = [&calls] { return calls.effectiveValue(CallProtection::pfs); };
  keys.quicFrameE2ee = [&calls] { return calls.effectiveValue(CallProtection::quicFrameE2ee); };
  keys.allowedParticipantIds = [&state] { return state.allowedParticipantIds; };
  // The ids are passed on unfiltered, the own one included when the registry holds it.
  keys.participantIds = [&state] {
    std::vector<int64_t> ids;
    for (const auto& [id, participant] : state.participants) ids.push_back(id);
    return ids;
  };
  keys.peerConnectionIds = [this] { return _s.webRtcPeers(); };
  keys.refreshAllowedParticipants = [this] { return _refreshAllowedParticipantsForKeys(); };
  keys.cancelCall = [&calls] { return calls.cancelCall(); };
  keys.setSenderKey = [this](QString own, QString audio, std::optional<QString> video) {
    if (_s.webrtc) _s.webrtc->setSenderKey(own, audio, video);
  };
  keys.setReceiverKey = [this](QString participant, QString audio, std::optional<QString> video) {
    if (_s.webrtc) _s.webrtc->setReceiverKey(participant, audio, video);
  };
  // Tracks held for a participant's frame key are released once its key is installed.
  keys.pendingTrackIds = [&calls](int64_t userId) {
    // A copy is returned, so the caller may release tracks while going through it; a user with no
    // held tracks gives an empty set.
    std::set<QString> ids;
    const auto& held = calls.webrtcPath().tracks().pendingTrackIdsByParticipant();
    if (const auto it = held.find(userId); it != held.end()) ids = it->second;
    return ids;
  };
  keys.activatePendingTracks = [&calls](int64_t userId) -> QCoro::Task<void> {
    calls.webrtcPath().tracks().activatePendingTracks(userId);
    co_return;
  };
  keys.updateParticipantIdForTrack = [this](QString track, QString participant) {
    if (_s.webrtc) _s.webrtc->updateParticipantIdForTrack(track, participant);
  };
  keys.quic.media = [this] { return _s.quicMedia ? _s.quicMedia() : nullptr; };
  // A user with no recorded status is not in fallback.
  keys.quic.isFallbackParticipant = [this](int64_t userId) {
    const auto& statuses = _status->participantEncryptionStatus();
    const auto it = statuses.find(userId);
    return it != statuses.end() && it->second == EncryptionStatus::fallback;
  };
  keys.log = log;
  keys.remote = remote;
  _keyExchange = std::make_unique<CallKeyExchange>(*manager, _s.clock, std::move(keys));
  connect(_keyExchange.get(), &CallKeyExchange::keysChanged, this, &CallServiceEncryption::changed);
  // A key that QUIC media cannot use asks the user, as a key that never came does; strict calls
  // never fall back.
  connect(_keyExchange.get(), &CallKeyExchange::quicKeyUnusable, this, [this, &calls](int64_t userId) {
    if (calls.effectiveValue(CallProtection::strictE2eeCalls)) {
      _s.log.add(QStringLiteral("❌ E2EE strict: QUIC ключ участника %1 непригоден — завершаем звонок").arg(userId));
      calls.cleanupInternal(CallPhase::failed);
      return;
    }
    _status->requestFallbackConsent(userId, QStringLiteral("key_decryption_failed"));
  });
  // The mismatch is handed over before `changed` goes out to listeners. This runs on each change
  // of the manager while the warning stands, so the same user can be reported more than once.
  connect(manager, &CallEncryptionManager::changed, this, [this, manager] {
    if (manager->hasKeyMismatchWarning()) _directKeys->handleKeyMismatch(manager->keyMismatchUserId());
    Q_EMIT changed();
  });
  if (_s.webrtc) {
    // The callback is kept by the WebRTC side and, unlike a connection made with this object as
    // context, is not dropped when this object goes. The guarded pointer turns null with the
    // direct exchange, and a late timeout then does nothing.
    QPointer<DirectKeyExchange> directKeys(_directKeys.get());
    _s.webrtc->cryptorManager().setOnKeyWaitTimeout(
        [directKeys](const QString& participant, const QString& track, const QString& cryptor) {
          if (directKeys) directKeys->handleE2EEKeyWaitTimeout(participant, track, cryptor);
        });
  }
}

// Deleting the helpers through their owning pointers needs their complete types, which are
// included here.
CallServiceEncryption::~CallServiceEncryption() = default;

// Does nothing when media frame encryption is off or there is no key exchange. Otherwise the order
// is fixed: frame encryption is set up with a salt taken from this call's id, key sync is awaited,
// and only then are the own keys published and the peers' keys fetched.
QCoro::Task<void> CallServiceEncryption::prepareCallKeys(QString callId) {
  if (!_s.calls.effectiveValue(CallProtection::mediaFrameE2ee) || !_keyExchange) co_return;
  QPointer<CallServiceEncryption> self(this);
  if (_s.webrtc) _s.webrtc->initializeE2EE(true, CallKeyExchange::deriveRatchetSaltFromCallId(callId));
  co_await _keyExchange->ensureKeySyncBeforeCall();
  // The wait may outlast the call. The key exchange's hooks read the current call id, so going on
  // here after a change would publish and fetch for a different call than the one prepared.
  if (!self || _s.state.currentCallId() != callId) co_return;
  _keyExchange->maybePublishCallKeys();
  _keyExchange->fetchPeerCallKeys();
}

// Brings the allowed list up to date from the server. A failed request is only logged and leaves
// the present list in place, so key handling goes on with what is known.
QCoro::Task<void> CallServiceEncryption::_refreshAllowedParticipantsForKeys() {
  const QString callId = _s.state.currentCallId();
  if (callId.isEmpty()) co_return;
  QPointer<CallServiceEncryption> self(this);
  try {
    const Json answer =
        co_await _s.calls.rest().get(QStringLiteral("/webrtc/calls/") + ApiService::requirePathSegment(callId));
    // An answer that arrives after the call has changed is dropped, or it would overwrite the new
    // call's list with the old one's.
    if (!self || _s.state.currentCallId() != callId || !answer.is_object()) co_return;
    // The call may be wrapped or bare: {"call": {"allowed_participants": [7, 12]}} and
    // {"allowed_participants": [7, 12]} both lead to [7, 12].
    const Json call = answer.contains("call") && answer["call"].is_object() ? answer["call"] : answer;
    const auto allowed = call.find("allowed_participants");
    // A missing or non-array field leaves the list untouched, while an empty array is still passed
    // on.
    if (allowed != call.end() && allowed->is_array())
      _s.calls.dispatcher().setAllowedParticipantIdsFromServer(*allowed, {});
  } catch (...) {
    if (self) _s.log.add(QStringLiteral("⚠️ Не удалось обновить allowed_participants"));
  }
}

// The helpers are emptied, not rebuilt, so their hooks and connections serve the next call. The
// manager and the key exchange are optional; the other two exist from construction on.
void CallServiceEncryption::reset() {
  if (_s.encryption) _s.encryption->clear();
  if (_keyExchange) _keyExchange->reset();
  _directKeys->reset();
  _status->reset();
}

}  // namespace tamrix
