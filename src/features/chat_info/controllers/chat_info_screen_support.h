#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix::chat_info_detail {

// A string as it is, a number in decimal; none for anything else (booleans and maps included).
inline std::optional<QString> textOf(const Json& value) {
  if (value.is_string()) return toQString(value.get_ref<const std::string&>());
  if (value.is_number_integer()) return QString::number(value.get<int64_t>());
  if (value.is_number()) return QString::number(value.get<double>());
  return std::nullopt;
}

// The value under `key`, or null.
inline const Json& field(const Json& map, const char* key) {
  static const Json none;
  if (!map.is_object()) return none;
  const auto it = map.find(key);
  return it == map.end() ? none : *it;
}

}  // namespace tamrix::chat_info_detail
