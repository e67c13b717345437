// Sealed call signaling (`CallEncryptionManager::decryptSignaling`): the envelope a peer or the
// server hands over, with this device's own key manager and cipher and no network. The input is
// read two ways. As an envelope of its own: whatever it claims, one marked encrypted never opens
// without this device's key, and one not marked comes back as it was. And as a message this device
// seals for itself (its first byte says who the envelope and the sealed message name as sender,
// who the server stamped, and which part is cut or swapped): an envelope opens only untouched and
// bound to the stamped sender, and then to exactly the message sealed, less its sender marks.

#include "calls/keys/call_encryption_manager.h"
#include "core/clock.h"
#include "fuzz_support.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"

#include <QCoroTask>

namespace {

using namespace tamrix;

constexpr int64_t kSelf = 10;
constexpr int64_t kPeer = 20;

// One signed-in device: its key pair made once for the run, its stores in memory, and a REST
// client pointed at a port nothing listens on (nothing below may need the server).
struct Device {
  QTemporaryDir dir{fuzz::runFolderTemplate()};
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  ManualClock clock;
  std::shared_ptr<EncryptionService> encryption =
      std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
  DeviceIdHelper deviceIds{*prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("FuzzBook1,1"); },
                                                              [] { return QStringLiteral("Fuzz"); }}};
  MessageEncryptionService messages{encryption, contacts, deviceIds, clock};
  UnifiedDecryptService decrypt{messages};
  ManualIdentity identity;
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, QStringLiteral("token"), &clock}};
  std::unique_ptr<CallEncryptionManager> manager;
  ContactPublicKey ownKey;

  Device() {
    identity.setUser(kSelf, Json{{"id", kSelf}});
    const QMap<QString, QString> pair = QCoro::waitFor(encryption->generateRSAKeyPair());
    QCoro::waitFor(encryption->savePrivateKey(pair[QStringLiteral("privateKey")]));
    QCoro::waitFor(encryption->savePublicKey(pair[QStringLiteral("publicKey")]));
    ownKey.userId = kSelf;
    ownKey.publicKey = pair[QStringLiteral("publicKey")];
    ownKey.deviceId = QCoro::waitFor(deviceIds.getDeviceId());
    manager = std::make_unique<CallEncryptionManager>(
        CallEncryptionManager::Collaborators{api, identity, decrypt, *encryption, contacts, deviceIds, clock},
        [](const QString&) {});
  }
};

Device& device() {
  static Device* one = new Device;
  return *one;
}

std::optional<int64_t> senderFor(int bits) {
  switch (bits & 3) {
    case 0: return std::nullopt;
    case 1: return kSelf;
    case 2: return kPeer;
    default: return 30;
  }
}

std::optional<Json> open(const Json& envelope, std::optional<int64_t> stamped) {
  return QCoro::waitFor(device().manager->decryptSignaling(envelope, stamped));
}

void readForeign(const QByteArray& input) {
  const std::optional<Json> envelope = parseJson(input);
  if (!envelope) return;
  // A signed envelope would ask the server for the signer's keys; none of these opens far enough
  // for that, and the signature is what the sealed round below covers.
  Json unsigned_ = *envelope;
  if (unsigned_.is_object()) unsigned_.erase("signature");
  const std::optional<Json> opened = open(unsigned_, kPeer);
  const bool marked = unsigned_.is_object() && unsigned_.contains("e2e_encrypted") &&
                      unsigned_["e2e_encrypted"] == Json(true);
  if (!marked) {
    TAMRIX_FUZZ_CHECK(opened == unsigned_);
  } else {
    TAMRIX_FUZZ_CHECK(!opened);
  }
}

void readSealed(uint8_t shape, const QByteArray& rest) {
  Device& d = device();
  std::optional<Json> parsed = parseJson(rest);
  Json message = parsed && parsed->is_object() ? *parsed : Json{{"type", "offer"}, {"sdp", toStd(QString::fromUtf8(rest))}};
  // The sender marks are the sealing's own; a fingerprint with its signature would be checked
  // against the sender's keys on the server, which is not here.
  for (const char* key : {"e2e_sender_id", "e2e_target_id", "fingerprint_signature"}) message.erase(key);
  const std::optional<int64_t> innerSender = senderFor(shape);
  const std::optional<int64_t> envelopeSender = senderFor(shape >> 2);
  const std::optional<int64_t> stamped = senderFor(shape >> 4);
  Json inner = message;
  if (innerSender) inner["e2e_sender_id"] = *innerSender;
  inner["e2e_target_id"] = kSelf;
  const EncryptMessageResult sealed =
      d.encryption->encryptMessageWithMetaInlineMultiDevice(QString::fromUtf8(dumpJson(inner)), {d.ownKey});
  Json envelope = Json::object();
  envelope["e2e_encrypted"] = true;
  envelope["cipher_text"] = toStd(sealed.encryptedText);
  envelope["nonce"] = toStd(sealed.nonce);
  envelope["mac"] = toStd(sealed.mac);
  envelope["encrypted_keys"] = sealed.encryptedKeys;
  envelope["encrypted_keys_meta"] = sealed.encryptedKeysMeta;
  if (envelopeSender) envelope["sender_id"] = *envelopeSender;
  // One part cut or swapped for another's, or none.
  const int change = (shape >> 6) & 3;
  if (change == 1) envelope["mac"] = toStd(sealed.nonce);
  if (change == 2) envelope.erase("encrypted_keys");
  if (change == 3) envelope["cipher_text"] = toStd(sealed.mac);

  const std::optional<Json> opened = open(envelope, stamped);
  const std::optional<int64_t> sender = stamped ? stamped : envelopeSender;
  const bool bound = (!envelopeSender || envelopeSender == sender) && (!innerSender || innerSender == sender);
  if (change != 0 || !bound) {
    TAMRIX_FUZZ_CHECK(!opened);
    return;
  }
  TAMRIX_FUZZ_CHECK(opened && *opened == message);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tamrix::fuzz::initQt(argc, argv);
  (void)device();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  readForeign(input);
  if (size > 0) readSealed(data[0], input.mid(1));
  return 0;
}
