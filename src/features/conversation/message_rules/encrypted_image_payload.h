#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// How an encrypted image's wrapped keys are read, whatever form the message carries them in, and
// the signature that tells one encrypted payload from another (a new one starts a new load).
class EncryptedImagePayload {
public:
  // A map as it is; a list of {user_id|userId, device_id|deviceId, key|encrypted_key} entries as
  // "<user>:<device>" (or "<user>") → key; a JSON text of either, decoded. None for anything
  // else, for a text that is no JSON and for a list that gives no entry.
  static std::optional<Json> normalizeKeyMap(const Json& value);
  // Names and values as texts, sorted by name; an empty object for none.
  static Json stableEncodedMap(const std::optional<Json>& map);
  // The JSON text of {id, nonce, mac, keys, keys_meta} of a file info map.
  static QString signature(const Json& fileInfo);
};

}  // namespace tamrix
