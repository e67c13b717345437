/*
 * Stateless helpers that turn loosely shaped event JSON into display text and ids. firstText reads
 * a field under its alternative spellings, ensureText makes the result presentable or swaps in a
 * fallback, and the identity helpers compare names by a normalised form while returning the
 * original label.
 */
#include "app_shell/notification_router/message_notification_texts.h"

#include "utils/tmx_identity_scope.h"

#include <QCryptographicHash>

namespace tamrix {

QString MessageNotificationTexts::sanitizeMalformedUtf16(const QString& text) {
  const int size = int(text.size());
  bool replaced = false;
  QString out;
  for (int i = 0; i < size; ++i) {
    const QChar unit = text.at(i);
    // A well-formed pair is stepped over as a whole, so its low half is never mistaken for a lone
    // surrogate.
    if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
      if (replaced) {
        out.append(unit);
        out.append(text.at(i + 1));
      }
      ++i;
      continue;
    }
    if (unit.isSurrogate()) {
      // The copy starts at the first broken unit: for "ab", a lone surrogate and "c", out becomes
      // "ab", then gains U+FFFD and "c". Intact text is never copied unit by unit.
      if (!replaced) {
        replaced = true;
        out = text.left(i);
      }
      out.append(QChar(0xFFFD));
      continue;
    }
    if (replaced) out.append(unit);
  }
  return replaced ? out : text;
}

QString MessageNotificationTexts::ensureText(const std::optional<QString>& text, const QString& fallback) {
  if (!text || text->trimmed().isEmpty()) return fallback;
  const QString cleaned = sanitizeMalformedUtf16(text->trimmed());
  return cleaned.isEmpty() ? fallback : cleaned;
}

QString MessageNotificationTexts::normalizeIdentity(const std::optional<QString>& text) {
  return sanitizeMalformedUtf16(text.value_or(QString()).trimmed()).trimmed().toUpper();
}

QString MessageNotificationTexts::preferNonSelfSender(const std::optional<QString>& currentDisplayName,
                                                      const std::optional<QString>& chatTitle,
                                                      const QString& senderLabel) {
  const QString sender = normalizeIdentity(senderLabel);
  const QString self = normalizeIdentity(currentDisplayName);
  // An empty name on either side proves nothing, so it never counts as a match.
  if (sender.isEmpty() || self.isEmpty() || sender != self) return senderLabel;
  return ensureText(chatTitle, senderLabel);
}

std::optional<QString> MessageNotificationTexts::firstText(const Json& event, std::initializer_list<const char*> keys) {
  if (!event.is_object()) return std::nullopt;
  for (const char* key : keys) {
    const auto it = event.find(key);
    if (it == event.end()) continue;
    // A present key without a text form gives "" and still ends the search.
    return TmxIdentityScope::textForm(*it).value_or(QString());
  }
  return std::nullopt;
}

bool MessageNotificationTexts::isReplyPayload(const Json& event) {
  const auto reply = firstText(event, {"reply_to_message_id", "replyToMessageId", "reply_to", "replyTo"});
  return reply && !reply->trimmed().isEmpty();
}

int MessageNotificationTexts::notificationId(const Json& event, int64_t nowMs) {
  if (event.is_object()) {
    const auto it = event.find("id");
    if (it != event.end() && !it->is_null()) {
      // The id's JSON text is hashed, so equal ids give equal numbers across runs. The first four
      // bytes are read big-endian and the top bit is cleared: FF 00 00 01 becomes 0x7F000001,
      // never negative.
      const QByteArray digest = QCryptographicHash::hash(dumpJson(*it), QCryptographicHash::Sha1);
      uint32_t value = 0;
      for (int i = 0; i < 4; ++i) value = (value << 8) | uint8_t(digest.at(i));
      return int(value & 0x7FFFFFFF);
    }
  }
  return int(nowMs % 0x7FFFFFFF);
}

}  // namespace tamrix
