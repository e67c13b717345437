// The call's keys and its encryption status inside the call service: what the key exchange, the
// direct key exchange and the status read of the call, and what they do to it.
#include "calls/core/call_service.h"

#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/encryption/call_encryption_status.h"
#include "calls/encryption/call_key_exchange.h"
#include "calls/keys/call_encryption_manager.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/signaling/i_call_signaling_service.h"
#include "calls/webrtc/e2ee_state_manager.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_remote_tracks.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"

namespace tamrix {

void CallService::_buildEncryption() {
  auto log = [this](QString line) { _log->add(line); };
  auto remote = [this](QString message, Json fields, bool warning) { _log->remote(message, fields, warning); };
  auto frameE2ee = [this] { return _security.value(CallProtection::mediaFrameE2ee); };

  DirectKeyExchange::Hooks direct;
  direct.disposed = [this] { return _disposed; };
  direct.currentUserId = [this] { return currentUserId(); };
  direct.deviceId = [this] { return _c.deviceIds.getDeviceId(); };
  direct.send = [this](Json message, int64_t target) { _sender->sendSignalingMessage(std::move(message), target); };
  direct.signalingConnected = [this] { return _sender && _sender->active().isConnected(); };
  direct.reinstallReceiverKeyFromRecord = [this](int64_t peer) {
    if (!_c.encryption || !_c.webrtc || !_c.encryption->hasKeyForParticipant(peer)) return false;
    const CallKeyRecord record = _c.encryption->keyRecords().at(peer);
    _c.webrtc->setReceiverKey(QString::number(peer), record.audioKey, record.videoKey);
    return true;
  };
  direct.log = log;
  direct.remote = remote;
  _directKeys = std::make_unique<DirectKeyExchange>(_c.keyStores, _c.clock, std::move(direct));

  CallEncryptionStatus::Hooks status;
  status.inputs = [this, frameE2ee] {
    CallEncryptionStatus::Inputs in;
    const CallPhase phase = _state.phase;
    in.notAnsweredYet = hasActiveCall() && (phase == CallPhase::preparing || phase == CallPhase::ringingOut ||
                                            phase == CallPhase::ringingIn);
    in.mediaFrameE2ee = frameE2ee();
    in.ownUserId = currentUserId();
    in.allowedCount =
        int(_state.allowedParticipantIds.empty() ? _state.participants.size() : _state.allowedParticipantIds.size());
    if (_c.media.hasRemoteStream)
      for (const auto& [peer, participant] : _state.participants)
        if ((!in.ownUserId || peer != *in.ownUserId) && _c.media.hasRemoteStream(peer)) ++in.remoteStreams;
    // The own record is in the registry too (the join answer lists every member), flagged or not.
    for (const auto& [peer, participant] : _state.participants) {
      const bool local = participant.is_object() && participant.contains("is_local") &&
                         participant["is_local"].is_boolean() && participant["is_local"].get<bool>();
      if (!local && (!in.ownUserId || peer != *in.ownUserId)) ++in.remoteParticipants;
    }
    if (_c.encryption) {
      for (const auto& [userId, record] : _c.encryption->keyRecords()) {
        in.keyRecordUserIds.insert(userId);
        if (!record.authenticated) in.unauthenticatedKeyUserIds.insert(userId);
      }
      in.refusedKeyUserIds = _c.encryption->refusedKeyUserIds();
    }
    QuicMediaService* quic = _c.quicMedia ? _c.quicMedia() : nullptr;
    in.quicMediaRunning = quic && quic->isActive();
    in.quicE2eeActive = _keyExchange && _keyExchange->isQuicE2EEActive();
    in.quicPlainBySettings = !in.mediaFrameE2ee || !_security.value(CallProtection::quicFrameE2ee);
    return in;
  };
  status.e2eSignalingEnabled = [this] { return _security.value(CallProtection::e2eSignaling); };
  status.strictE2eSignaling = [this] { return _security.value(CallProtection::strictE2eSignaling); };
  status.strictE2eeCalls = [this] { return _security.value(CallProtection::strictE2eeCalls); };
  status.allKeysQrVerified = [this] { return _c.encryption && _c.encryption->allKeysQrVerified(); };
  status.isCurrentParticipant = [this](int64_t userId) {
    return _state.participants.count(userId) > 0 || _state.allowedParticipantIds.count(userId) > 0 ||
           (_state.directPeerUserId && *_state.directPeerUserId == userId);
  };
  status.endCallAsFailed = [this] { return cleanupInternal(CallPhase::failed); };
  status.disableParticipantEncryption = [this](QString participant) -> QCoro::Task<void> {
    if (_c.webrtc) _c.webrtc->disableParticipantEncryption(participant);
    co_return;
  };
  // The participant is heard unencrypted from now on, on QUIC media too; releasing its held
  // tracks is the remote tracks' part.
  status.activatePendingTracksInFallback = [this](int64_t userId) -> QCoro::Task<void> {
    _encryptionStatus->setParticipantEncryptionStatus(userId, EncryptionStatus::fallback);
    if (_keyExchange) _keyExchange->applyQuicFrameEncryptor();
    if (_webrtcPath) _webrtcPath->tracks().activatePendingTracks(userId, true);
    co_return;
  };
  status.sendSignaling = [this](Json message, int64_t target) {
    _sender->sendSignalingMessage(std::move(message), target);
  };
  status.notifyListeners = [this] { notifyListeners(); };
  status.log = log;
  status.remote = remote;
  _encryptionStatus = std::make_unique<CallEncryptionStatus>(_c.clock, std::move(status));
  // The call security screen follows `changed`, the badge `encryptionStatusChanged`.
  connect(_encryptionStatus.get(), &CallEncryptionStatus::changed, this, [this] {
    Q_EMIT encryptionStatusChanged();
    notifyListeners();
  });

  if (!_c.encryption) return;
  CallEncryptionManager* manager = _c.encryption;
  manager->setStrictModes(
      [this] {
        return _c.strictE2eSignaling ? _c.strictE2eSignaling() : _security.value(CallProtection::strictE2eSignaling);
      },
      [this] { return _security.value(CallProtection::strictE2eeCalls); });
  // A refused signature is reported to the server as the call's other security events are.
  connect(manager, &CallEncryptionManager::securityEvent, this, [this](QString event, Json details) {
    if (_qos) _qos->reportSecurityEvent(std::move(details), std::move(event), QStringLiteral("warning"));
  });
  CallKeyExchange::Hooks keys;
  keys.disposed = [this] { return _disposed; };
  keys.callId = [this] { return _state.currentCallId(); };
  keys.chatId = [this] { return _state.chatId ? Json(*_state.chatId) : Json(); };
  keys.withVideo = [this] { return _state.withVideo; };
  keys.currentUserId = [this] { return currentUserId(); };
  keys.mediaFrameE2ee = frameE2ee;
  keys.pfs = [this] { return _security.value(CallProtection::pfs); };
  keys.quicFrameE2ee = [this] { return _security.value(CallProtection::quicFrameE2ee); };
  keys.allowedParticipantIds = [this] { return _state.allowedParticipantIds; };
  keys.participantIds = [this] {
    std::vector<int64_t> ids;
    for (const auto& [id, participant] : _state.participants) ids.push_back(id);
    return ids;
  };
  keys.peerConnectionIds = [this] { return _webRtcPeers(); };
  keys.refreshAllowedParticipants = [this] { return _refreshAllowedParticipantsForKeys(); };
  keys.cancelCall = [this] { return cancelCall(); };
  keys.setSenderKey = [this](QString own, QString audio, std::optional<QString> video) {
    if (_c.webrtc) _c.webrtc->setSenderKey(own, audio, video);
  };
  keys.setReceiverKey = [this](QString participant, QString audio, std::optional<QString> video) {
    if (_c.webrtc) _c.webrtc->setReceiverKey(participant, audio, video);
  };
  // Tracks held for a participant's frame key are released once its key is installed.
  keys.pendingTrackIds = [this](int64_t userId) {
    std::set<QString> ids;
    if (!_webrtcPath) return ids;
    const auto& held = _webrtcPath->tracks().pendingTrackIdsByParticipant();
    if (const auto it = held.find(userId); it != held.end()) ids = it->second;
    return ids;
  };
  keys.activatePendingTracks = [this](int64_t userId) -> QCoro::Task<void> {
    if (_webrtcPath) _webrtcPath->tracks().activatePendingTracks(userId);
    co_return;
  };
  keys.updateParticipantIdForTrack = [this](QString track, QString participant) {
    if (_c.webrtc) _c.webrtc->updateParticipantIdForTrack(track, participant);
  };
  keys.quic.media = [this] { return _c.quicMedia ? _c.quicMedia() : nullptr; };
  keys.quic.isFallbackParticipant = [this](int64_t userId) {
    const auto& statuses = _encryptionStatus->participantEncryptionStatus();
    const auto it = statuses.find(userId);
    return it != statuses.end() && it->second == EncryptionStatus::fallback;
  };
  keys.log = log;
  keys.remote = remote;
  _keyExchange = std::make_unique<CallKeyExchange>(*manager, _c.clock, std::move(keys));
  connect(_keyExchange.get(), &CallKeyExchange::keysChanged, this, [this] {
    Q_EMIT encryptionStatusChanged();
    notifyListeners();
  });
  // A key that QUIC media cannot use asks the user, as a key that never came does; strict calls
  // never fall back.
  connect(_keyExchange.get(), &CallKeyExchange::quicKeyUnusable, this, [this](int64_t userId) {
    if (_security.value(CallProtection::strictE2eeCalls)) {
      _log->add(QStringLiteral("❌ E2EE strict: QUIC ключ участника %1 непригоден — завершаем звонок").arg(userId));
      cleanupInternal(CallPhase::failed);
      return;
    }
    _encryptionStatus->requestFallbackConsent(userId, QStringLiteral("key_decryption_failed"));
  });
  connect(manager, &CallEncryptionManager::changed, this, [this, manager] {
    if (manager->hasKeyMismatchWarning()) _directKeys->handleKeyMismatch(manager->keyMismatchUserId());
    Q_EMIT encryptionStatusChanged();
    notifyListeners();
  });
  if (_c.webrtc) {
    QPointer<DirectKeyExchange> directKeys(_directKeys.get());
    _c.webrtc->cryptorManager().setOnKeyWaitTimeout(
        [directKeys](const QString& participant, const QString& track, const QString& cryptor) {
          if (directKeys) directKeys->handleE2EEKeyWaitTimeout(participant, track, cryptor);
        });
  }
}

QCoro::Task<void> CallService::_prepareCallKeys(QString callId) {
  if (!_security.value(CallProtection::mediaFrameE2ee) || !_keyExchange) co_return;
  QPointer<CallService> self(this);
  if (_c.webrtc) _c.webrtc->initializeE2EE(true, CallKeyExchange::deriveRatchetSaltFromCallId(callId));
  co_await _keyExchange->ensureKeySyncBeforeCall();
  if (!self || _state.currentCallId() != callId) co_return;
  _keyExchange->maybePublishCallKeys();
  _keyExchange->fetchPeerCallKeys();
}

QCoro::Task<void> CallService::_refreshAllowedParticipantsForKeys() {
  const QString callId = _state.currentCallId();
  if (callId.isEmpty()) co_return;
  QPointer<CallService> self(this);
  try {
    const Json answer = co_await _rest->get(QStringLiteral("/webrtc/calls/") + ApiService::requirePathSegment(callId));
    if (!self || _state.currentCallId() != callId || !answer.is_object()) co_return;
    const Json call = answer.contains("call") && answer["call"].is_object() ? answer["call"] : answer;
    const auto allowed = call.find("allowed_participants");
    if (allowed != call.end() && allowed->is_array()) _dispatcher->setAllowedParticipantIdsFromServer(*allowed, {});
  } catch (...) {
    if (self) _log->add(QStringLiteral("⚠️ Не удалось обновить allowed_participants"));
  }
}

void CallService::_resetEncryption() {
  // The call's key records, published flag and cached keys go with it.
  if (_c.encryption) _c.encryption->clear();
  if (_keyExchange) _keyExchange->reset();
  if (_directKeys) _directKeys->reset();
  if (_encryptionStatus) _encryptionStatus->reset();
}

CallEncryptionState CallService::encryptionStatusState() const { return _encryptionStatus->encryptionStatusState(); }
bool CallService::isE2EVerified() const { return _encryptionStatus->isE2EVerified(); }
int CallService::verifiedParticipantCount() const { return _encryptionStatus->verifiedParticipantCount(); }
bool CallService::allKeysQrVerified() const { return _c.encryption && _c.encryption->allKeysQrVerified(); }
bool CallService::isQuicE2EEActive() const { return _keyExchange && _keyExchange->isQuicE2EEActive(); }
bool CallService::hasKeyMismatchWarning() const { return _c.encryption && _c.encryption->hasKeyMismatchWarning(); }
bool CallService::hasFingerprintMismatchWarning() const {
  return _c.encryption && _c.encryption->hasFingerprintMismatchWarning();
}
QString CallService::encryptionStatusDescription() const { return _encryptionStatus->encryptionStatusDescription(); }
bool CallService::pendingFallbackConfirmation() const { return _encryptionStatus->pendingFallbackConfirmation(); }
std::optional<int64_t> CallService::pendingFallbackParticipantId() const {
  return _encryptionStatus->pendingFallbackParticipantId();
}
std::optional<QString> CallService::pendingFallbackReason() const { return _encryptionStatus->pendingFallbackReason(); }
QCoro::Task<void> CallService::confirmFallbackToPlain() { return _encryptionStatus->confirmFallbackToPlain(); }
QCoro::Task<void> CallService::denyFallbackAndEndCall() { return _encryptionStatus->denyFallbackAndEndCall(); }
bool CallService::setParticipantEncryptionStatus(int64_t userId, EncryptionStatus status) {
  return _encryptionStatus->setParticipantEncryptionStatus(userId, status);
}

}  // namespace tamrix
