#include "services/crypto/e2e_payload_extractor.h"

#include "services/crypto/contact_public_key.h"
#include "services/crypto/e2e_key_material.h"

namespace tamrix {

const std::vector<const char*> kE2eCiphertextNames = {"encrypted_text", "cipher_text", "cipherText", "payload"};
const std::vector<const char*> kE2eNonceNames = {"nonce", "audio_nonce", "iv", "initialization_vector", "salt"};
const std::vector<const char*> kE2eMacNames = {"mac", "audio_mac", "tag", "auth_tag", "authentication_tag"};
const std::vector<const char*> kE2eWrappedKeyNames = {"encrypted_keys", "encryptedKeys", "keys",
                                                      "audio_encrypted_keys"};
const std::vector<const char*> kE2eKeyMetaNames = {"encrypted_keys_meta", "encryptedKeysMeta", "keys_meta",
                                                   "audio_encrypted_keys_meta"};

namespace {

const Json* member(const Json& map, const char* name) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(name);
  return it == map.end() ? nullptr : &*it;
}

bool present(const Json& map, const char* name) {
  const Json* value = member(map, name);
  return value && !value->is_null();
}

}  // namespace

std::optional<Json> asMutableStringMap(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return value;
}

std::vector<Json> layersRootAudioFile(const Json& message) {
  std::vector<Json> layers{message};
  if (const Json* audio = member(message, "audio"); audio && audio->is_object()) layers.push_back(*audio);
  if (const Json* file = member(message, "file"); file && file->is_object()) layers.push_back(*file);
  return layers;
}

std::vector<Json> layeredMapsVoiceAudioFirst(const Json& message) {
  std::vector<Json> layers;
  if (const Json* audio = member(message, "audio"); audio && audio->is_object()) layers.push_back(*audio);
  if (const Json* file = member(message, "file"); file && file->is_object()) layers.push_back(*file);
  layers.push_back(message);
  return layers;
}

std::optional<QString> e2eFirstFieldAcrossMaps(const std::vector<Json>& layers, const std::vector<const char*>& names,
                                               bool textOnly) {
  for (const char* name : names) {
    for (const Json& layer : layers) {
      const Json* value = member(layer, name);
      if (!value || value->is_null()) continue;
      std::optional<QString> text;
      if (value->is_string())
        text = toQString(value->get<std::string>());
      else if (!textOnly)
        text = e2eTextForm(*value);
      if (text && !text->trimmed().isEmpty()) return text->trimmed();
    }
  }
  return std::nullopt;
}

E2eCipherTriplet e2ePickCiphertextNonceMacForTextDecrypt(const Json& message) {
  const auto layers = layersRootAudioFile(message);
  return {e2eFirstFieldAcrossMaps(layers, kE2eCiphertextNames, true),
          e2eFirstFieldAcrossMaps(layers, kE2eNonceNames, true), e2eFirstFieldAcrossMaps(layers, kE2eMacNames, true)};
}

bool e2eLayerHasEncryptedKeyMaterial(const Json& layer) {
  auto holds = [&](const std::vector<const char*>& names) {
    for (const char* name : names) {
      const Json* value = member(layer, name);
      if (!value || value->is_null()) continue;
      if (value->is_object() || value->is_array()) {
        if (!value->empty()) return true;
        continue;
      }
      auto text = e2eTextForm(*value);
      if (text && !text->trimmed().isEmpty()) return true;
    }
    return false;
  };
  return holds(kE2eWrappedKeyNames) || holds(kE2eKeyMetaNames);
}

bool e2eLooksLikeBinaryEncryptedAttachment(const Json& message) {
  const Json* encrypted = member(message, "encrypted");
  if (!encrypted || !encrypted->is_boolean() || !encrypted->get<bool>()) return false;
  if (e2eFirstFieldAcrossMaps({message}, kE2eCiphertextNames, true)) return false;
  const Json* audio = member(message, "audio");
  const bool audioMap = audio && audio->is_object();
  const Json* file = member(message, "file");
  bool mediaMessage = false;
  if (const Json* subtype = member(message, "message_subtype"); subtype && !subtype->is_null()) {
    mediaMessage = e2eTextForm(*subtype).value_or(QString()).trimmed().toLower() == QLatin1String("voice");
  }
  mediaMessage = mediaMessage || present(message, "file_id") || (file && file->is_object() && !file->empty()) ||
                 (audioMap && (present(*audio, "file_id") || present(*audio, "fileId"))) ||
                 present(message, "audio_duration_ms") || present(message, "audioDurationMs") ||
                 (audioMap && (present(*audio, "duration_ms") || present(*audio, "durationMs")));
  if (!mediaMessage) return false;
  const auto layers = layersRootAudioFile(message);
  if (!e2eFirstFieldAcrossMaps(layers, kE2eNonceNames, true) || !e2eFirstFieldAcrossMaps(layers, kE2eMacNames, true))
    return false;
  for (const Json& layer : layers)
    if (e2eLayerHasEncryptedKeyMaterial(layer)) return true;
  return false;
}

std::optional<Json> e2eFindEncryptedKeysBlobAcrossLayers(const std::vector<Json>& layers,
                                                         const std::vector<const char*>& names) {
  for (const char* name : names) {
    for (const Json& layer : layers) {
      const Json* value = member(layer, name);
      if (!value || value->is_null()) continue;
      if (value->is_object()) {
        if (!value->empty()) return *value;
      } else if (value->is_array()) {
        if (value->empty()) continue;
        Json map = encryptedKeyRowsToMap(*value, true);
        if (!map.empty()) return map;
      } else if (value->is_string()) {
        const QString text = toQString(value->get<std::string>()).trimmed();
        if (text.isEmpty()) continue;
        auto parsed = parseJson(text.toUtf8());
        if (parsed && parsed->is_object() && !parsed->empty()) return *parsed;
      }
    }
  }
  return std::nullopt;
}

}  // namespace tamrix
