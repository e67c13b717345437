/*
 * Computes what the participant picker shows and which ids a tap leaves selected, without keeping
 * any state. Filtering relies on the search text and sort keys prepared in each entry, and
 * toggling returns a new list, leaving the given one untouched.
 */
#include "features/chat_creation/controllers/chat_participant_picker_rules.h"

#include <algorithm>

namespace tamrix {

std::vector<ChatParticipantEntry> ChatParticipantPickerRules::filtered(const std::vector<ChatParticipantEntry>& entries,
                                                                       const QString& query) {
  const QString needle = query.trimmed().toLower();
  // Ordered by reference, copied once in the end: the entries are heavy to move about.
  std::vector<const ChatParticipantEntry*> order;
  // The pointers refer into `entries`, which stays unchanged until the copies are made below.
  order.reserve(entries.size());
  for (const ChatParticipantEntry& entry : entries)
    if (needle.isEmpty() || entry.searchText.contains(needle)) order.push_back(&entry);
  std::stable_sort(order.begin(), order.end(), [](const ChatParticipantEntry* a, const ChatParticipantEntry* b) {
    return ChatParticipantEntry::comesBefore(*a, *b);
  });
  std::vector<ChatParticipantEntry> kept;
  kept.reserve(order.size());
  for (const ChatParticipantEntry* entry : order) kept.push_back(*entry);
  return kept;
}

std::optional<QStringList> ChatParticipantPickerRules::toggled(const QStringList& selected,
                                                               const ChatParticipantEntry& entry, bool select,
                                                               ChatParticipantSelectionMode mode) {
  // The same normal form as in `fromContactMap`, so an entry filled in another way still matches
  // ids already selected.
  const QString id = entry.slotId.trimmed().toUpper();
  if (id.isEmpty()) return std::nullopt;
  QStringList next = selected;
  if (mode == ChatParticipantSelectionMode::single) {
    // Deselecting in single mode clears the whole choice, whichever entry was tapped.
    next.clear();
    if (select) next << id;
    return next;
  }
  if (select) {
    // Selecting an id twice keeps one copy at its first position.
    if (!next.contains(id)) next << id;
  } else {
    next.removeAll(id);
  }
  return next;
}

std::optional<QString> ChatParticipantPickerRules::placeholder(std::size_t entries, std::size_t kept,
                                                               const QString& emptyText, const QString& noResultsText) {
  // With no entries `kept` is 0 as well, so this test has to come first or an empty contact list
  // would read as a failed search.
  if (entries == 0) return emptyText;
  if (kept == 0) return noResultsText;
  return std::nullopt;
}

}  // namespace tamrix
