#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// The one reader that turns a server, realtime or cache message map into a `Message`, and the
// writer of the cache form that it reads back. Every value is read leniently; a value of a kind
// the mapper requires (reply objects, reactions, file names...) throws `MessageMapError`.
class MessageMapper {
public:
  static Message fromMap(const Json& map, const QString& baseUrl, const Json& currentUser,
                         std::optional<int64_t> currentUserId, const Json& members = Json::array());

  // Whether a raw map is the signed-in user's own message.
  static bool isOwnMessage(const Json& map, const Json& currentUser, std::optional<int64_t> currentUserId);

  // The cache form of a message, which `fromMap` reads back.
  static Json toCacheMap(const Message& message);

  // Any time of a message: date texts (ISO-8601), seconds or milliseconds since the epoch; the
  // current time when unreadable.
  static QDateTime parseTimestamp(const Json* value);

  // The id derived from a non-numeric message id, the same in every run.
  static int64_t generateStableId(const std::optional<QString>& textId, const Json& map);

  // Unpaired UTF-16 surrogates replaced by U+FFFD.
  static QString sanitizeMalformedUtf16(const QString& text);

  static bool isEmojiOnly(const QString& content);
  static int64_t countEmojis(const QString& content);
};

}  // namespace tamrix
