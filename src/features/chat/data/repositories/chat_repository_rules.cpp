/*
 * Reads loosely typed message maps: looks a value up under several candidate keys, interprets
 * flags and encryption marks leniently, and copies between JSON arrays and vectors.
 */
#include "features/chat/data/repositories/chat_repository_rules.h"

#include "services/api/api_service.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

namespace tamrix::chat_rules {

QString errorText(const std::exception_ptr& error) { return ApiService::errorText(error); }

QString textOf(const Json& value) { return jsonTextOrEmpty(value); }

const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::firstPresent(map, keys);
}

std::optional<QString> firstText(const Json& map, std::initializer_list<const char*> keys) {
  const Json* value = firstPresent(map, keys);
  // No value found gives nullopt, which stays distinct from a found value whose text is empty.
  if (!value) return std::nullopt;
  return textOf(*value);
}

bool isTrueFlag(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  auto it = map.find(key);
  if (it == map.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Text such as " True " counts as set, while a number, even 1, falls through to false.
  if (it->is_string()) return toQString(it->get<std::string>()).trimmed().toLower() == QLatin1String("true");
  return false;
}

bool isEncryptedMap(const Json& map) {
  if (isTrueFlag(map, "encrypted")) return true;
  auto it = map.find("encrypted_text");
  // Non-blank ciphertext is enough by itself, so `encrypted: false` beside a filled
  // `encrypted_text` still counts as encrypted.
  return it != map.end() && it->is_string() && !toQString(it->get<std::string>()).trimmed().isEmpty();
}

std::vector<Json> listOf(const Json& array) {
  std::vector<Json> out;
  // Without this check an object's values would be copied as if they were list items.
  if (!array.is_array()) return out;
  out.reserve(array.size());
  for (const Json& item : array) out.push_back(item);
  return out;
}

Json toJsonList(const std::vector<Json>& maps) {
  // Starting from an explicit array makes empty input `[]` rather than null.
  Json out = Json::array();
  for (const Json& map : maps) out.push_back(map);
  return out;
}

}  // namespace tamrix::chat_rules
