#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How a server-announced chat message reads in a system notification: texts cleaned of broken
// UTF-16, the own name never shown as the sender, a notification id in the 32-bit range.
class MessageNotificationTexts {
public:
  MessageNotificationTexts() = delete;

  // Unpaired surrogates replaced by U+FFFD; the input itself when nothing was replaced.
  static QString sanitizeMalformedUtf16(const QString& text);
  // The text trimmed and cleaned, else the fallback.
  static QString ensureText(const std::optional<QString>& text, const QString& fallback);
  // Trimmed, cleaned, trimmed again, upper-cased; "" for none.
  static QString normalizeIdentity(const std::optional<QString>& text);
  // The chat title instead of a sender label that names the signed-in user.
  static QString preferNonSelfSender(const std::optional<QString>& currentDisplayName,
                                     const std::optional<QString>& chatTitle, const QString& senderLabel);
  static bool isReplyPayload(const Json& event);
  // The text form of the first present key (first present wins, even when empty).
  static std::optional<QString> firstText(const Json& event, std::initializer_list<const char*> keys);
  // A stable id in the signed 32-bit range from the event's `id`, else from the time.
  static int notificationId(const Json& event, int64_t nowMs);
};

}  // namespace tamrix
