/*
 * Attaches frame cryptors to the tracks of the call's peers and feeds them the participants' keys.
 * initialize comes first: it creates the key provider, without which no cryptor is built and no
 * key is accepted. addSender and addReceiver then build a disabled cryptor for a track, put it in
 * the track's slot and register it with _cryptors. setSenderKey and setReceiverKey store a key in
 * the provider and then tell _cryptors that the participant has one. The track and cryptor maps
 * let updateParticipantIdForTrack get from a received track back to its peer when the sender's
 * identity changes.
 */
#include "calls/webrtc/webrtc_frame_encryption.h"

#include "calls/webrtc/frame_cryptor.h"
#include "calls/webrtc/key_provider.h"
#include "calls/webrtc/webrtc_callbacks.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"
#include "services/crypto/crypto_primitives.h"

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

frame_crypto::Codec codecOf(const QString& kind) {
  return kind == QLatin1String("video") ? frame_crypto::Codec::vp8 : frame_crypto::Codec::opus;
}

// Throws for text that does not decode and for a key of no bytes, so both end in the catch of the
// key setters.
QByteArray decodedKey(const QString& base64) {
  const auto key = crypto::decodeBase64(base64);
  if (!key || key->isEmpty()) throw std::runtime_error("the key is not base64");
  return *key;
}

}  // namespace

WebRtcFrameEncryption::WebRtcFrameEncryption(WebRtcPeerRegistry& peers, Clock& clock, RemoteLoggerService& remote,
                                             const WebRtcCallbacks& callbacks, QObject* parent)
    : QObject(parent), _peers(peers), _remote(remote), _callbacks(callbacks), _cryptors(clock, remote, this) {}

WebRtcFrameEncryption::~WebRtcFrameEncryption() = default;

// Starts over, whether encryption is turned on or off. Keys set earlier do not carry over to the
// new provider, so they have to be set again afterwards. Tracks that already exist get no cryptor
// here; addSender and addReceiver build those.
void WebRtcFrameEncryption::initialize(bool enabled, std::optional<QByteArray> ratchetSalt) {
  _enabled = enabled;
  _cryptors.disposeAll();
  _receivers.clear();
  _senders.clear();
  _trackBindings.clear();
  // The slots hold cryptors of their own accord, apart from the registry, so they are emptied one
  // by one; otherwise a track would go on with a cryptor tied to the previous provider.
  for (const auto& peer : _peers.all()) {
    for (auto& out : peer->outbound) out.slot->set(nullptr);
    for (auto& in : peer->inbound) in.slot->set(nullptr);
  }
  if (enabled) {
    logger().info(QStringLiteral("🔐 Инициализация KeyProvider для Frame Encryption"));
    KeyProvider::Options options;
    options.ratchetSalt = ratchetSalt.value_or(QByteArray());
    _keyProvider = std::make_shared<KeyProvider>(options);
  } else {
    _keyProvider.reset();
  }
}

// Expects the track's entry to be in peer.outbound already, carrying the same cryptorId. Without a
// match the cryptor is registered but reaches no slot. Errors pass to the caller, and addSender
// decides what becomes of them.
void WebRtcFrameEncryption::_setupSenderCryptor(WebRtcPeer& peer, const QString& cryptorId,
                                                const QString& ownParticipantId, const QString& trackId, bool video,
                                                bool logState) {
  auto cryptor = std::make_shared<FrameCryptor>(_keyProvider, ownParticipantId, FrameCryptor::Direction::encrypt,
                                                video ? frame_crypto::Codec::vp8 : frame_crypto::Codec::opus);
  if (logState) {
    // The id is copied because the callback can run long after this call, when the peer may be
    // gone.
    const int peerId = peer.userId;
    QPointer<WebRtcFrameEncryption> self(this);
    cryptor->setStateCallback([self, peerId](const QString& participant, FrameCryptor::State state) {
      // Queued, so the log line is written on this object's thread, whichever thread reports the
      // state.
      QMetaObject::invokeMethod(
          self.data(),
          [peerId, participant, state] {
            logger().info(QStringLiteral("🛡️[%1] Cryptor Sender %2 state: %3")
                              .arg(QString::number(peerId), participant, FrameCryptor::stateText(state)));
          },
          Qt::QueuedConnection);
    });
  }
  // Nothing in this class turns a sender cryptor on directly. It waits disabled, and setSenderKey
  // reports the key to _cryptors through markKeyAvailable.
  cryptor->setEnabled(false);
  for (auto& out : peer.outbound) {
    if (out.cryptorId == cryptorId) out.slot->set(cryptor);
  }
  _cryptors.registerCryptor(cryptor, cryptorId, E2EECryptorKind::sender, ownParticipantId, trackId);
}

namespace {

// Builds a receiving cryptor for both first setup and a change of participant. It only creates and
// configures: the caller still has to put the result in the slot and register it, in that order in
// both places.
std::shared_ptr<FrameCryptor> receiverCryptor(WebRtcFrameEncryption* owner, RemoteLoggerService& remote,
                                              std::shared_ptr<KeyProvider> keys, const QString& participantId,
                                              const QString& kind) {
  auto cryptor =
      std::make_shared<FrameCryptor>(std::move(keys), participantId, FrameCryptor::Direction::decrypt, codecOf(kind));
  QPointer<WebRtcFrameEncryption> self(owner);
  // The logger is captured as a plain pointer and used in a call queued on the owner. Qt drops
  // queued calls of a destroyed object, so the logger has to live at least as long as the owner.
  RemoteLoggerService* log = &remote;
  cryptor->setStateCallback([self, log](const QString& participant, FrameCryptor::State state) {
    QMetaObject::invokeMethod(
        self.data(),
        [log, participant, state] {
          const QString text = FrameCryptor::stateText(state);
          logger().info(QStringLiteral("🛡️ Cryptor Receiver %1 state: %2").arg(participant, text));
          log->i(QStringLiteral("E2EE: Cryptor Receiver state changed"),
                 Json{{"participantId", toStd(participant)}, {"state", toStd(text)}});
        },
        Qt::QueuedConnection);
  });
  cryptor->setEnabled(false);
  return cryptor;
}

}  // namespace

void WebRtcFrameEncryption::_setupReceiverEncryption(WebRtcPeer& peer, const QString& trackId, const QString& kind) {
  if (!_keyProvider) return;
  // User 7 with track "a1" gives "recv:7:a1". The inbound entry must carry exactly this id, or the
  // loop below finds no slot for the cryptor.
  const QString cryptorId = QStringLiteral("recv:%1:%2").arg(peer.userId).arg(trackId);
  // The sender is first assumed to be known by the peer's user id; updateParticipantIdForTrack
  // replaces this when the track turns out to belong to another participant id.
  const QString participantId = QString::number(peer.userId);
  try {
    logger().info(QStringLiteral("🔐[%1] Создание receiver cryptor: id=%2, track=%3, participant=%4")
                      .arg(QString::number(peer.userId), cryptorId, trackId, participantId));
    _remote.i(QStringLiteral("E2EE: Creating receiver cryptor"), Json{{"peerUserId", peer.userId},
                                                                      {"cryptorId", toStd(cryptorId)},
                                                                      {"trackId", toStd(trackId)},
                                                                      {"participantId", toStd(participantId)},
                                                                      {"trackKind", toStd(kind)}});
    auto cryptor = receiverCryptor(this, _remote, _keyProvider, participantId, kind);
    for (auto& in : peer.inbound) {
      if (in.cryptorId == cryptorId) in.slot->set(cryptor);
    }
    _cryptors.registerCryptor(cryptor, cryptorId, E2EECryptorKind::receiver, participantId, trackId);
    logger().info(
        QStringLiteral("🔐[%1] Receiver cryptor зарегистрирован для %2 (awaiting key)").arg(peer.userId).arg(cryptorId));
    _remote.i(QStringLiteral("E2EE: Receiver cryptor registered"), Json{{"peerUserId", peer.userId},
                                                                        {"cryptorId", toStd(cryptorId)},
                                                                        {"trackId", toStd(trackId)},
                                                                        {"participantId", toStd(participantId)},
                                                                        {"enabled", false}});
  } catch (const std::exception& e) {
    // The error ends here and is only logged, so one track that cannot be set up does not stop the
    // caller from handling the rest of the call.
    const QString error = QString::fromUtf8(e.what());
    logger().warning(QStringLiteral("⚠️ Ошибка настройки Receiver Encryption: %1").arg(error));
    _remote.e(QStringLiteral("E2EE: setupReceiverEncryption failed"), error, std::nullopt,
              Json{{"peerUserId", peer.userId}, {"trackId", toStd(trackId)}});
  }
}

void WebRtcFrameEncryption::setSenderKey(const QString& ownParticipantId, const QString& audioKeyBase64,
                                         std::optional<QString> videoKeyBase64) {
  // A key that arrives before initialize(true), or after dispose, is dropped rather than kept for
  // later, so the caller has to send it again.
  if (!_enabled || !_keyProvider) return;
  try {
    logger().info(QStringLiteral("🔐 Установка SENDER ключа (свой ключ %1)").arg(ownParticipantId));
    _remote.i(QStringLiteral("E2EE: setSenderKey start"), Json{{"selfParticipantId", toStd(ownParticipantId)},
                                                               {"audioKeyLen", audioKeyBase64.size()},
                                                               {"hasVideoKey", videoKeyBase64.has_value()},
                                                               {"senderTracksCount", _senders.size()}});
    // Decoding comes before any change: a malformed key throws here and leaves the provider and
    // the cryptors as they were.
    const QByteArray key = decodedKey(audioKeyBase64);
    // Stored under the own participant id, the same id the sender cryptors were built with. One
    // key therefore serves the tracks sent to every peer.
    _keyProvider->setKey(ownParticipantId, 0, key);
    _remote.i(QStringLiteral("E2EE: setSenderKey KeyProvider done"),
              Json{{"participantId", toStd(ownParticipantId)}, {"keyLen", key.size()}});
    // Has to follow setKey: told earlier, the cryptors could be put to work before the provider
    // holds the key.
    _cryptors.markKeyAvailable(ownParticipantId);
    logger().info(QStringLiteral("✅ SENDER ключ установлен (шифруем своим ключом %1)").arg(ownParticipantId));
    _remote.i(QStringLiteral("E2EE: setSenderKey complete"), Json{{"selfParticipantId", toStd(ownParticipantId)}});
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    logger().warning(QStringLiteral("⚠️ Ошибка установки SENDER ключа для %1: %2")
                         .arg(ownParticipantId, error));
    _remote.e(QStringLiteral("E2EE: setSenderKey failed"), error, std::nullopt,
              Json{{"selfParticipantId", toStd(ownParticipantId)}});
  }
}

void WebRtcFrameEncryption::setReceiverKey(const QString& participantId, const QString& audioKeyBase64,
                                           std::optional<QString> videoKeyBase64) {
  if (!_enabled || !_keyProvider) return;
  try {
    logger().info(QStringLiteral("🔐 Установка RECEIVER ключа (ключ отправителя %1)").arg(participantId));
    _remote.i(QStringLiteral("E2EE: setReceiverKey start"), Json{{"remoteParticipantId", toStd(participantId)},
                                                                 {"audioKeyLen", audioKeyBase64.size()},
                                                                 {"hasVideoKey", videoKeyBase64.has_value()}});
    const QByteArray key = decodedKey(audioKeyBase64);
    // Filed under the remote sender's id at index 0, so a later key for the same participant goes
    // to the same place. A receiver cryptor must have been built with this id to use it.
    _keyProvider->setKey(participantId, 0, key);
    _remote.i(QStringLiteral("E2EE: KeyProvider.setKey done"),
              Json{{"participantId", toStd(participantId)}, {"keyLen", key.size()}});
    _cryptors.markKeyAvailable(participantId);
    // Runs after markKeyAvailable and goes over the participant's cryptors once more. The count
    // only feeds the logs; 0 is not an error, for instance when the key comes before the track.
    const int forced = _cryptors.forceEnableForParticipant(participantId);
    if (forced > 0) {
      logger().info(QStringLiteral("🔧 Форсированно включено %1 криптора(ов) для %2").arg(forced).arg(participantId));
      _remote.i(QStringLiteral("E2EE: Force enabled cryptors"),
                Json{{"participantId", toStd(participantId)}, {"count", forced}});
    }
    // Reached only once the key is in place. It runs inside the try, so a std::exception thrown by
    // the owner's handler is logged below while the key stays set.
    if (_callbacks.onParticipantKeyReady) _callbacks.onParticipantKeyReady(participantId);
    logger().info(
        QStringLiteral("✅ RECEIVER ключ установлен (расшифровываем ключом отправителя %1)").arg(participantId));
    _remote.i(QStringLiteral("E2EE: setReceiverKey complete"),
              Json{{"remoteParticipantId", toStd(participantId)}, {"forceEnabledCount", forced}});
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    logger().warning(QStringLiteral("⚠️ Ошибка установки RECEIVER ключа для %1: %2")
                         .arg(participantId, error));
    _remote.e(QStringLiteral("E2EE: setReceiverKey failed"), error, std::nullopt,
              Json{{"remoteParticipantId", toStd(participantId)}});
  }
}

// Has three outcomes. A track that was never bound is only logged; a bound track without an
// inbound entry or a key provider just gets its registry binding changed; otherwise the track
// receives a new cryptor for the new participant.
void WebRtcFrameEncryption::updateParticipantIdForTrack(const QString& trackId, const QString& participantId) {
  const QString cryptorId = _trackBindings.value(trackId);
  // Goes from track to cryptor id to user id, using the two maps filled by bindReceivedTrack. A
  // cryptor id with no recorded peer is looked up as -1.
  WebRtcPeer* peer = cryptorId.isEmpty() ? nullptr : _peers.find(_receivers.value(cryptorId, -1));
  WebRtcPeer::Inbound* inbound = nullptr;
  if (peer) {
    // `inbound` points into the peer's own list, so that list must not be changed before the last
    // use of the pointer below.
    for (auto& in : peer->inbound) {
      if (in.cryptorId == cryptorId) inbound = &in;
    }
  }
  logger().info(QStringLiteral("🔄 updateParticipantIdForTrack: track=%1, participant=%2, cryptorId=%3, hasReceiver=%4")
                    .arg(trackId, participantId, cryptorId.isEmpty() ? QStringLiteral("null") : cryptorId,
                         inbound ? QStringLiteral("true") : QStringLiteral("false")));
  _remote.i(QStringLiteral("E2EE: updateParticipantIdForTrack"),
            Json{{"trackId", toStd(trackId)},
                 {"participantId", toStd(participantId)},
                 {"cryptorId", cryptorId.isEmpty() ? Json() : Json(toStd(cryptorId))},
                 {"hasReceiver", inbound != nullptr},
                 {"hasKeyProvider", _keyProvider != nullptr}});
  if (cryptorId.isEmpty()) return;
  if (!inbound || !_keyProvider) {
    _cryptors.updateParticipantBinding(cryptorId, participantId);
    return;
  }
  try {
    _remote.i(
        QStringLiteral("E2EE: Recreating cryptor for track"),
        Json{{"trackId", toStd(trackId)}, {"cryptorId", toStd(cryptorId)}, {"newParticipantId", toStd(participantId)}});
    // The participant id is given to a cryptor when it is built, so a new id means a new cryptor.
    // It keeps the old cryptorId and codec kind but starts disabled, and the track waits until
    // setReceiverKey brings the key of the new participant.
    auto cryptor = receiverCryptor(this, _remote, _keyProvider, participantId, inbound->kind);
    inbound->slot->set(cryptor);
    _cryptors.registerCryptor(cryptor, cryptorId, E2EECryptorKind::receiver, participantId, trackId);
    logger().info(QStringLiteral("🔐 Обновлён cryptor для трека %1, ожидаем ключ").arg(trackId));
    _remote.i(QStringLiteral("E2EE: Cryptor recreated and registered"), Json{{"trackId", toStd(trackId)},
                                                                             {"cryptorId", toStd(cryptorId)},
                                                                             {"participantId", toStd(participantId)},
                                                                             {"enabled", false}});
  } catch (const std::exception& e) {
    const QString error = QString::fromUtf8(e.what());
    logger().warning(QStringLiteral("⚠️ Не удалось пересоздать криптор: %1").arg(error));
    _remote.e(
        QStringLiteral("E2EE: Failed to recreate cryptor"), error, std::nullopt,
        Json{{"trackId", toStd(trackId)}, {"cryptorId", toStd(cryptorId)}, {"participantId", toStd(participantId)}});
  }
}

void WebRtcFrameEncryption::disableParticipantEncryption(const QString& participantId) {
  if (!_enabled) return;
  // The own participant id stands for every sender cryptor of this call; a peer's user id also
  // names the sender cryptors towards that peer ("send:<peer>:<track>"), so the fallback for one
  // peer sends that peer clear frames while the others stay encrypted.
  _cryptors.markKeyMissing(participantId);
  for (const QString& id : _cryptors.cryptorIds()) {
    // The closing colon matters: for participant "7" it matches "send:7:a1" but not "send:70:a1".
    if (id.startsWith(QStringLiteral("send:%1:").arg(participantId))) {
      if (auto cryptor = _cryptors.cryptor(id)) cryptor->setEnabled(false);
      // The cryptor was bound to the own participant id. Moving it to "fallback:7" takes it away
      // from the id that setSenderKey passes to markKeyAvailable, so a later own key is not
      // announced for this binding.
      _cryptors.updateParticipantBinding(id, QStringLiteral("fallback:") + participantId);
    }
  }
  logger().warning(QStringLiteral("⚠️ Encryption disabled for participant %1 (fallback mode)").arg(participantId));
}

// The sender is recorded even while encryption is off. With encryption on, `addedLater` decides
// how setup behaves: a track added later gets no state logging and lets an error reach the caller,
// while a track from the initial setup logs its states and turns an error into a warning.
void WebRtcFrameEncryption::addSender(WebRtcPeer& peer, const QString& cryptorId, const QString& ownParticipantId,
                                      const QString& trackId, bool video, bool addedLater) {
  _senders.insert(cryptorId, peer.userId);
  if (_enabled && _keyProvider && addedLater) {
    _setupSenderCryptor(peer, cryptorId, ownParticipantId, trackId, video, false);
  } else if (_enabled && _keyProvider) {
    try {
      _setupSenderCryptor(peer, cryptorId, ownParticipantId, trackId, video, true);
      logger().info(QStringLiteral("🔐[%1] E2EE sender cryptor зарегистрирован: %2 (awaiting key)")
                        .arg(peer.userId)
                        .arg(cryptorId));
    } catch (const std::exception& e) {
      logger().warning(
          QStringLiteral("⚠️[%1] E2EE sender setup failed: %2").arg(peer.userId).arg(QString::fromUtf8(e.what())));
    }
  }
}

// Must be called for a received track before updateParticipantIdForTrack can find it. It works
// with encryption off too, and binding the same track id again replaces the earlier cryptor id.
void WebRtcFrameEncryption::bindReceivedTrack(const QString& cryptorId, int peer, const QString& trackId) {
  _receivers.insert(cryptorId, peer);
  _trackBindings.insert(trackId, cryptorId);
}

// Builds its own "recv:<user>:<track>" id from the peer and the track, so the id given to
// bindReceivedTrack for this track has to have the same form for later lookups to meet the same
// cryptor.
void WebRtcFrameEncryption::addReceiver(WebRtcPeer& peer, const QString& trackId, const QString& kind) {
  if (!_enabled) return;
  try {
    _setupReceiverEncryption(peer, trackId, kind);
  } catch (const std::exception& e) {
    logger().warning(
        QStringLiteral("⚠️[%1] E2EE receiver setup failed: %2").arg(peer.userId).arg(QString::fromUtf8(e.what())));
  }
}

// With the provider gone, the key setters return at once, addSender only records the sender and
// addReceiver builds nothing. Only another initialize(true) brings encryption back.
void WebRtcFrameEncryption::dispose() {
  _cryptors.disposeAll();
  _receivers.clear();
  _senders.clear();
  _trackBindings.clear();
  _keyProvider.reset();
}

}  // namespace tamrix
