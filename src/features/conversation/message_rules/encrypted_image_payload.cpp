/*
 * Brings the wrapped-key fields of an encrypted image to one map shape and builds a text for
 * comparing image descriptions. signature passes both key fields through normalizeKeyMap and then
 * stableEncodedMap, so the same textual keys give the same text whether they arrived as an object,
 * a list or JSON text.
 */
#include "features/conversation/message_rules/encrypted_image_payload.h"

#include "utils/type_helpers.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrix {

namespace {

// Numbers become digits, so 7 and "7" give the same text; null, objects and arrays give none.
std::optional<QString> textOf(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return toQString(value->get<std::string>());
  if (value->is_number_integer()) return QString::number(value->get<int64_t>());
  if (value->is_number_unsigned()) return QString::number(value->get<uint64_t>());
  if (value->is_number_float() || value->is_boolean()) return toQString(value->dump());
  return std::nullopt;
}

// A null under the first spelling does not end the search. The pointer refers into the map and is
// valid only as long as that map is.
const Json* firstOf(const Json& map, const char* a, const char* b) {
  for (const char* key : {a, b}) {
    const auto it = map.find(key);
    if (it != map.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

QString fieldText(const Json& map, const char* key) {
  if (!map.is_object()) return {};
  const auto it = map.find(key);
  return it == map.end() ? QString() : textOf(&*it).value_or(QString());
}

}  // namespace

std::optional<Json> EncryptedImagePayload::normalizeKeyMap(const Json& value) {
  if (value.is_object()) return value;
  if (value.is_array()) {
    Json out = Json::object();
    for (const Json& item : value) {
      if (!item.is_object()) continue;
      const std::optional<QString> user = textOf(firstOf(item, "user_id", "userId"));
      const Json* key = firstOf(item, "key", "encrypted_key");
      // An entry without a user or a key is skipped, and the rest of the list still counts.
      if (!user || !key) continue;
      const std::optional<QString> device = textOf(firstOf(item, "device_id", "deviceId"));
      // User 7 with device "a" is named "7:a", and without a device just "7". A later entry of the
      // same name replaces the earlier one.
      const QString name = device && !device->isEmpty() ? *user + QLatin1Char(':') + *device : *user;
      out[name.toStdString()] = *key;
    }
    // A list without one usable entry counts as no map at all.
    if (out.empty()) return std::nullopt;
    return out;
  }
  if (value.is_string()) {
    const QString text = toQString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value instead of
    // throwing.
    const Json decoded = Json::parse(text.toStdString(), nullptr, false);
    // A text inside the text is read again; each level is shorter, so this ends.
    if (decoded.is_discarded()) return std::nullopt;
    return normalizeKeyMap(decoded);
  }
  return std::nullopt;
}

Json EncryptedImagePayload::stableEncodedMap(const std::optional<Json>& map) {
  Json out = Json::object();
  if (!map || !map->is_object()) return out;
  std::vector<std::pair<QString, QString>> entries;
  for (auto it = map->begin(); it != map->end(); ++it) {
    // A value with no text form, such as null or an object, keeps its name with an empty text.
    entries.emplace_back(toQString(it.key()), textOf(&it.value()).value_or(QString()));
  }
  // Code-unit order, as QString compares.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [name, text] : entries) out[name.toStdString()] = text.toStdString();
  return out;
}

QString EncryptedImagePayload::signature(const Json& fileInfo) {
  // Both start as null, which normalizes to none and encodes as an empty object, so an absent
  // field and a null one sign alike.
  Json keys, meta;
  if (fileInfo.is_object()) {
    if (const auto it = fileInfo.find("encrypted_keys"); it != fileInfo.end()) keys = *it;
    if (const auto it = fileInfo.find("encrypted_keys_meta"); it != fileInfo.end()) meta = *it;
  }
  Json sig = Json::object();
  sig["id"] = fieldText(fileInfo, "id").toStdString();
  sig["nonce"] = fieldText(fileInfo, "nonce").toStdString();
  sig["mac"] = fieldText(fileInfo, "mac").toStdString();
  sig["keys"] = stableEncodedMap(normalizeKeyMap(keys));
  sig["keys_meta"] = stableEncodedMap(normalizeKeyMap(meta));
  return toQString(sig.dump());
}

}  // namespace tamrix
