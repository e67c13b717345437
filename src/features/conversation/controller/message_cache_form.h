#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

// The form in which the open conversation writes a whole message into the per-chat message cache,
// read back by `MessageMapper::fromMap` (which takes snake_case and camelCase keys, so several
// keys go twice), and the helpers that make values safe to store and find cached entries again.
class MessageCacheForm {
public:
  // The metadata flattened first, so that no metadata key wins over a field of the message, then
  // the message's fields, then the metadata once more, nested.
  static Json messageToCacheMap(const Message& message);

  // A deep copy made of JSON values only; none for none.
  static std::optional<Json> jsonSafeMapClone(const Json* map);
  static QStringList jsonSafeStringListClone(const QStringList& list);
  // Unpaired UTF-16 surrogates become U+FFFD; a text that needs no repair comes back as the very
  // same (shared) text.
  static QString sanitizeMalformedUtf16(const QString& text);
  // The ids a cached entry of the message may be stored under, uuid first, without repeats.
  static QStringList buildCacheCandidateIds(std::optional<int64_t> id, const std::optional<QString>& uuid);
  // The time of a cached entry: a time text, or a count since the epoch (seconds up to 10^12,
  // milliseconds above); none when it has none, when it does not parse, and when the count lies
  // outside the range of times.
  static std::optional<QDateTime> parseCachedMessageTimestamp(const Json& entry);
};

}  // namespace tamrix
