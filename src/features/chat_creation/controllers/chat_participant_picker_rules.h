#pragma once

#include "features/chat_creation/controllers/chat_participant_entry.h"

#include <QSet>
#include <QStringList>

#include <optional>
#include <vector>

namespace tamrix {

// What the participant picker decides without drawing: the rows a search keeps, in display order;
// the selection a tap makes; which text stands in for an empty list. The picker holds no selection:
// its owner passes the chosen ids in and takes each new selection back.
class ChatParticipantPickerRules {
public:
  // The entries whose "<title> <id> <subtitle>", lower-cased, contains the trimmed, lower-cased
  // query, sorted by priority; ties keep the given order. The given list is not reordered.
  static std::vector<ChatParticipantEntry> filtered(const std::vector<ChatParticipantEntry>& entries,
                                                    const QString& query);
  // The selection after tapping `entry` to `select` it (or not); none when its id is empty, in
  // which case nothing is reported. Single mode replaces any choice; multiple adds or removes.
  // `selected` keeps its insertion order.
  static std::optional<QStringList> toggled(const QStringList& selected, const ChatParticipantEntry& entry, bool select,
                                            ChatParticipantSelectionMode mode);
  // The text shown instead of the rows, or none when rows show: `emptyText` whenever there are no
  // entries at all, else `noResultsText` when the search keeps none.
  static std::optional<QString> placeholder(std::size_t entries, std::size_t kept, const QString& emptyText,
                                            const QString& noResultsText);
  // "Выбрано: <n>", counting every selected id, also ids no entry has.
  static QString selectedPill(const QStringList& selected) {
    return QStringLiteral("Выбрано: ") + QString::number(selected.size());
  }
};

}  // namespace tamrix
