#pragma once

#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

// Which layers of a message map hold its cipher fields, under which names, and whether a message
// is an encrypted binary attachment rather than an encrypted text.
namespace tamrix {

struct E2eCipherTriplet {
  std::optional<QString> ciphertext;
  std::optional<QString> nonce;
  std::optional<QString> mac;
  bool isComplete() const {
    return ciphertext && !ciphertext->isEmpty() && nonce && !nonce->isEmpty() && mac && !mac->isEmpty();
  }
};

extern const std::vector<const char*> kE2eCiphertextNames;
extern const std::vector<const char*> kE2eNonceNames;
extern const std::vector<const char*> kE2eMacNames;
extern const std::vector<const char*> kE2eWrappedKeyNames;
extern const std::vector<const char*> kE2eKeyMetaNames;

// A copy of a map value, nullopt for anything else.
std::optional<Json> asMutableStringMap(const Json& value);
// The message itself, then copies of its "audio" and "file" maps.
std::vector<Json> layersRootAudioFile(const Json& message);
// "audio", "file", then the message itself (the voice player's order).
std::vector<Json> layeredMapsVoiceAudioFirst(const Json& message);

// Names outrank layers; the first value not blank after trimming, trimmed. With `textOnly`, only
// text values count; otherwise any value counts through its text form.
std::optional<QString> e2eFirstFieldAcrossMaps(const std::vector<Json>& layers, const std::vector<const char*>& names,
                                               bool textOnly);
E2eCipherTriplet e2ePickCiphertextNonceMacForTextDecrypt(const Json& message);
bool e2eLayerHasEncryptedKeyMaterial(const Json& layer);
bool e2eLooksLikeBinaryEncryptedAttachment(const Json& message);
std::optional<Json> e2eFindEncryptedKeysBlobAcrossLayers(const std::vector<Json>& layers,
                                                         const std::vector<const char*>& names);

}  // namespace tamrix
