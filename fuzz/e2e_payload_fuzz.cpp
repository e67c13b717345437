// End-to-end payloads on malformed input: the cipher field extractor, the batch decryption of
// message maps (a real payload for a real key, with the input's fields laid over it), RSA key
// texts read both ways, and base64. Bad input fails with `E2eError` or a "🔒" text, never worse.

#include "fuzz_support.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/e2e_error.h"
#include "services/crypto/e2e_payload_extractor.h"
#include "services/crypto/encryption_workers.h"
#include "services/crypto/rsa_key_text.h"

namespace {

using tamrix::Json;
using tamrix::RsaKeyText;
namespace crypto = tamrix::crypto;

struct Fixture {
  QString privateText;
  QString publicText;
  Json sealedMessage;  // "hello" for user 7 on device D1
};

const Fixture& fixture() {
  static const Fixture made = [] {
    Fixture f;
    const crypto::Pkey key = crypto::rsaGenerate(2048);
    f.privateText = RsaKeyText::privateKeyToText(key);
    f.publicText = RsaKeyText::publicKeyToText(key);
    const Json recipients =
        Json::array({{{"user_id", 7}, {"device_id", "D1"}, {"public_key", tamrix::toStd(f.publicText)}}});
    Json sealed = tamrix::encryptMessageOnWorker(Json{{"plaintext", "hello"}, {"recipients", recipients}});
    f.sealedMessage = Json{{"id", 1}, {"chat_id", 3}, {"sender_id", 7}, {"encrypted", true}};
    for (const auto& [key, value] : sealed.items()) f.sealedMessage[key] = value;
    return f;
  }();
  return made;
}

Json decrypt(const Json& messages, const Json& pems) {
  return tamrix::decryptMessagesOnWorker(
      Json{{"messages", messages}, {"privateKeysPem", pems}, {"myUserId", 7}, {"myDeviceId", "D1"}});
}

void extractFields(const Json& message) {
  (void)tamrix::e2ePickCiphertextNonceMacForTextDecrypt(message);
  (void)tamrix::e2eLooksLikeBinaryEncryptedAttachment(message);
  const std::vector<Json> layers = tamrix::layersRootAudioFile(message);
  for (const Json& layer : layers) (void)tamrix::e2eLayerHasEncryptedKeyMaterial(layer);
  (void)tamrix::e2eFindEncryptedKeysBlobAcrossLayers(layers, tamrix::kE2eWrappedKeyNames);
  (void)tamrix::e2eFirstFieldAcrossMaps(tamrix::layeredMapsVoiceAudioFirst(message), tamrix::kE2eKeyMetaNames, false);
  (void)tamrix::computeMessageAad(message);
}

// A key text read, written and read again gives the same text.
void readKeyText(const QString& text) {
  try {
    const QString written = RsaKeyText::privateKeyToText(RsaKeyText::parsePrivate(text));
    TAMRIX_FUZZ_CHECK(RsaKeyText::privateKeyToText(RsaKeyText::parsePrivate(written)) == written);
  } catch (const tamrix::E2eError&) {
  }
  try {
    const QString written = RsaKeyText::publicKeyToText(RsaKeyText::parsePublic(text));
    TAMRIX_FUZZ_CHECK(RsaKeyText::publicKeyToText(RsaKeyText::parsePublic(written)) == written);
  } catch (const tamrix::E2eError&) {
  }
  try {
    (void)RsaKeyText::parsePrivateUnprefixed(text);
  } catch (const tamrix::E2eError&) {
  }
  (void)RsaKeyText::publicTextFromPrivateText(text);
  (void)RsaKeyText::logFingerprint(text);
  if (const std::optional<QByteArray> bytes = RsaKeyText::fromHex(text))
    TAMRIX_FUZZ_CHECK(RsaKeyText::fromHex(RsaKeyText::toHex(*bytes)).has_value());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  tamrix::fuzz::initQt(argc, argv);
  // The fixture is sound: untouched, the sealed message opens.
  const Json opened =
      decrypt(Json::array({fixture().sealedMessage}), Json::array({tamrix::toStd(fixture().privateText)}));
  TAMRIX_FUZZ_CHECK(opened.size() == 1 && opened[0].value("text", "") == "hello");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = tamrix::fuzz::bytesOf(data, size);
  const QString text = QString::fromUtf8(bytes);
  readKeyText(text);
  if (const std::optional<QByteArray> decoded = crypto::decodeBase64(bytes))
    TAMRIX_FUZZ_CHECK(crypto::decodeBase64(crypto::encodeBase64(*decoded)) == decoded);

  const std::optional<Json> parsed = tamrix::parseJson(bytes);
  if (!parsed) return 0;
  extractFields(*parsed);
  // The input's members laid over the sealed message: a tampered field, a wrong key or a wrong
  // shape where the payload is expected.
  Json tampered = fixture().sealedMessage;
  if (parsed->is_object()) {
    for (const auto& [key, value] : parsed->items()) tampered[key] = value;
  }
  extractFields(tampered);
  Json pems = Json::array({tamrix::toStd(fixture().privateText)});
  if (parsed->is_object() && parsed->contains("keys") && (*parsed)["keys"].is_array()) {
    for (const Json& key : (*parsed)["keys"]) pems.push_back(key);
  }
  try {
    const Json results = decrypt(Json::array({tampered, *parsed}), pems);
    TAMRIX_FUZZ_CHECK(results.is_array() && results.size() == 2);
  } catch (const tamrix::E2eError&) {
  }
  return 0;
}
