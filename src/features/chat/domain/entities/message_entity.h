#pragma once

#include "core/json.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// A formatting span of a message text; offsets and lengths count UTF-16 code units.
struct MessageEntity {
  QString type;
  int64_t offset = 0;
  int64_t length = 0;
  std::optional<QString> url;

  // Throws `std::invalid_argument` when `offset` or `length` is present but not a number.
  static MessageEntity fromJson(const Json& map);
  Json toJson() const;

  bool operator==(const MessageEntity&) const = default;
};

inline size_t qHash(const MessageEntity& e, size_t seed = 0) {
  return qHashMulti(seed, e.type, e.offset, e.length, e.url.value_or(QString()), e.url.has_value());
}

}  // namespace tamrix
