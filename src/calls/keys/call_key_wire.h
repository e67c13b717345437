#pragma once

#include "core/json.h"
#include "utils/map_readers.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix::callkeys {

// An id given as an integer or as decimal text ("42"); none otherwise.
inline std::optional<int64_t> idOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
  if (!value.is_string()) return std::nullopt;
  bool ok = false;
  const int64_t id = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(id) : std::nullopt;
}

inline std::optional<int64_t> idAt(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return std::nullopt;
  return idOf(map[key]);
}

// A member as text: a text as it is, a number in decimal; none for anything else.
inline std::optional<QString> textAt(const Json& map, const char* key) { return mapread::scalarTextAt(map, key); }

inline bool isTrueAt(const Json& map, const char* key) { return mapread::isTrue(map, key); }

}  // namespace tamrix::callkeys
