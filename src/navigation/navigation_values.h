#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace tamrix {

// The value rules and location shapes that the navigation intents share: how ids and texts are
// read from loosely typed payloads, and how conversation and call locations are written and told
// apart.
class NavigationValues {
public:
  // Trimmed; none for none or blank.
  static std::optional<QString> normalizedOptionalString(const std::optional<QString>& value);
  // A JSON value's text form (texts as they are, other values in their JSON form), trimmed; none for
  // null or blank.
  static std::optional<QString> normalizedOptionalString(const Json& value);

  // A positive integer: integers above 0, other numbers truncated, anything else read as text and
  // parsed as an integer literal (optional sign, "0x" for hexadecimal). None for everything else.
  static std::optional<int64_t> parsePositiveInt(const Json& value);
  static std::optional<int64_t> parsePositiveInt(const QString& text);

  // The first candidate that is not blank in its trimmed text form; null and absent ones skipped.
  static std::optional<QString> firstNonEmptyString(std::initializer_list<const Json*> candidates);

  // The value under `key` when `map` is a map and holds it; null otherwise.
  static const Json* field(const Json& map, const char* key);

  // The chat id of a "/chat/<id>…" location; none for any other location.
  static std::optional<int64_t> chatIdOfLocation(const QString& location);
  // "/" or "/home" with a positive `chatId` and neither `title` nor `type`.
  static bool isBareShellChatLocation(const QString& location);
  // A conversation, the notes chat, the call screen, or the main screen showing a chat.
  static bool isChatLikeLocation(const QString& location);
  // "/call" or "/call?…".
  static bool isCallLocation(const QString& location);

  // "/chat/<id>" with `title`, `type`, `scrollTo` as a query, each only when not blank.
  static QString stackedChatLocation(int64_t chatId, const std::optional<QString>& messageId,
                                     const std::optional<QString>& title, const std::optional<QString>& type);
  // "/?chatId=<id>" followed by `title`, `type`, `scrollTo`, each only when not blank.
  static QString splitChatShellLocation(int64_t chatId, const std::optional<QString>& messageId,
                                        const std::optional<QString>& title, const std::optional<QString>& type);
};

}  // namespace tamrix
