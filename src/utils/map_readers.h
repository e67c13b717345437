#pragma once

#include "core/json.h"
#include "utils/json_text_form.h"
#include "utils/map_index.h"
#include "utils/type_helpers.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace tamrix {

// A map value of a kind the mapper requires (a reply object that is no map, reactions that are no
// list, a file name that is no text...). Page readers catch it and skip the one map.
class MessageMapError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

namespace mapread {

// The value under `key` when present and not null, else nullptr. A plain scan of the entries,
// lengths compared first: message maps are small and are probed for hundreds of keys.
inline const Json* present(const Json& map, std::string_view key) {
  if (!map.is_object()) return nullptr;
  for (const auto& [k, v] : map.get_ref<const Json::object_t&>()) {
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), key.size()) == 0) return v.is_null() ? nullptr : &v;
  }
  return nullptr;
}

// The same in an indexed map: a reader that asks one map for many keys indexes it once.
inline const Json* present(const MapIndex& map, std::string_view key) {
  const Json* v = map.entry(key);
  return v && !v->is_null() ? v : nullptr;
}

// The first of `keys` whose value is present and not null. The keys' lengths are known where the
// list is written, and an indexed map hashes them there too.
template <typename Map>
const Json* firstPresent(const Map& map, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (const Json* v = present(map, key)) return v;
  }
  return nullptr;
}
inline const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* v = present(map, key)) return v;
  }
  return nullptr;
}

inline bool has(const Json& map, const char* key) { return map.is_object() && map.contains(key); }
inline bool has(const MapIndex& map, const char* key) { return map.entry(key) != nullptr; }

// The text form of a value: texts as they are, numbers and booleans in their JSON form, maps and
// lists as JSON; nullopt for null or missing.
inline std::optional<QString> textForm(const Json* value) {
  if (!value) return std::nullopt;
  return jsonTextForm(*value);
}

inline QString textOr(const Json* value, const QString& fallback = QString()) {
  return textForm(value).value_or(fallback);
}

// The trimmed text form of a value; empty for null.
inline QString trimmedText(const Json& value) { return textOr(&value).trimmed(); }

// The lenient integer (`safeInt`) of a value; nullopt for null or missing.
inline std::optional<int64_t> intForm(const Json* value) { return value ? safeInt(*value) : std::nullopt; }

// The text form, or the lenient integer, of the first of `keys` present and not null.
inline std::optional<QString> textAt(const Json& map, std::initializer_list<const char*> keys) {
  return textForm(firstPresent(map, keys));
}
inline std::optional<int64_t> intAt(const Json& map, std::initializer_list<const char*> keys) {
  return intForm(firstPresent(map, keys));
}

// The text form of the value under `key`; nullopt for null, missing or a `map` that is no map.
inline std::optional<QString> textAt(const Json& map, std::string_view key) { return textForm(present(map, key)); }
// The same, empty for null or missing.
inline QString textOrEmpty(const Json& map, std::string_view key) { return textOr(present(map, key)); }

// The value under `key` when it is a text; nullopt for any other kind.
inline std::optional<QString> stringAt(const Json& map, std::string_view key) {
  const Json* v = present(map, key);
  return v ? jsonString(*v) : std::nullopt;
}
inline QString stringOrEmpty(const Json& map, std::string_view key) { return stringAt(map, key).value_or(QString()); }

// An id-like value: a text as it is, an integer in decimal; nullopt for any other kind.
inline std::optional<QString> idTextAt(const Json& map, std::string_view key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return toQString(v->get_ref<const std::string&>());
  if (v->is_number_integer()) return QString::number(v->get<int64_t>());
  return std::nullopt;
}

// An integer given as a JSON integer or as decimal text (" 42 "); nullopt for fractions and any
// other kind.
inline std::optional<int64_t> integerAt(const Json& map, std::string_view key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (!v->is_string()) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = toQString(v->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(parsed) : std::nullopt;
}

// A scalar as text: a text as it is, a number in its JSON form (`5`, `5.5`); nullopt for null,
// booleans, lists and maps.
inline std::optional<QString> scalarTextAt(const Json& map, std::string_view key) {
  const Json* v = present(map, key);
  if (!v) return std::nullopt;
  if (v->is_string()) return toQString(v->get_ref<const std::string&>());
  if (v->is_number()) return toQString(v->dump());
  return std::nullopt;
}

// A copy of the value under `key`; null when missing or when `map` is no map.
inline Json valueOr(const Json& map, std::string_view key) {
  const Json* v = present(map, key);
  return v ? *v : Json();
}

// Exactly the boolean true.
inline bool isTrue(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }
template <typename Map>
bool isTrue(const Map& map, const char* key) {
  return isTrue(present(map, key));
}
// The boolean under `key`; `fallback` for any other kind, null or missing.
inline bool boolOr(const Json& map, std::string_view key, bool fallback) {
  const Json* v = present(map, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

inline bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// The trimmed text form of the first value whose trimmed text form is not empty.
inline std::optional<QString> firstNonEmptyString(std::initializer_list<const Json*> values) {
  for (const Json* v : values) {
    if (auto t = textForm(v)) {
      const QString trimmed = t->trimmed();
      if (!trimmed.isEmpty()) return trimmed;
    }
  }
  return std::nullopt;
}

// A value that must be text when present: nullopt for null or missing, throws for another kind
// (naming `key`, where the value was found).
inline std::optional<QString> requireText(const Json* value, const char* key) {
  if (!value) return std::nullopt;
  if (!value->is_string()) throw MessageMapError(std::string(key) + " is not text");
  return toQString(value->get_ref<const std::string&>());
}
template <typename Map>
std::optional<QString> requireText(const Map& map, const char* key) {
  return requireText(present(map, key), key);
}

// Milliseconds since the epoch of a message map's time (imported posts by their publication time);
// nullopt when it has none. Throws `std::out_of_range` for an integer outside the date range.
std::optional<int64_t> messageTimeMs(const Json& map);

// The time a message is listed at: the `timestamp` this device gave it when it showed the message
// (an own message keeps its local send time, the server's copy has none), else `messageTimeMs`.
// Server times trail a send by the network's delay, so a list ordered by them would put texts sent
// in quick succession out of the order they were typed in, beside the ones still pending.
std::optional<int64_t> shownMessageTimeMs(const Json& map);

}  // namespace mapread
}  // namespace tamrix
