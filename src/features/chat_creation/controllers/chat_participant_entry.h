#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

enum class ChatParticipantSelectionMode { single, multiple };

// One contact offered by the participant picker, built from a contact map of the contact book.
struct ChatParticipantEntry {
  QString slotId;  // trimmed, upper-cased; the selection key; empty when the map has none
  QString title;   // never empty
  QString subtitle;
  std::optional<QString> avatarUrl;
  bool isOnline = false;
  bool isFrequent = false;
  std::optional<QDateTime> lastInteractionAt;  // local time
  // Worked out once: what a search looks in ("<title> <id> <subtitle>") and the sort keys, all
  // lower-cased, so that a keystroke over thousands of contacts lower-cases nothing.
  QString searchText;
  QString titleKey;
  QString idKey;
  qint64 interactionMs = 0;  // `lastInteractionAt` in ms since the epoch, when present

  // Never fails on missing keys: `slot_id` (else `id`), `display_name` (else `name`), `is_online`
  // and `is_frequent` only as the boolean true, `last_interaction_at`, `avatar_url`.
  static ChatParticipantEntry fromContactMap(const Json& map);
  static std::optional<QDateTime> parseDateTime(const Json& value);

  // The picker's order, a strict weak ordering: online first, then frequent, then dated before
  // undated (newest first), then title and id, lower-cased, in code-unit order. True when `a`
  // comes before `b`.
  static bool comesBefore(const ChatParticipantEntry& a, const ChatParticipantEntry& b);
  // Negative when `a` comes first, positive when `b` does, 0 for a full tie.
  static int compareByPriority(const ChatParticipantEntry& a, const ChatParticipantEntry& b);
};

}  // namespace tamrix
