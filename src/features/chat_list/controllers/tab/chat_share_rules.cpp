/*
 * Decides which contacts share mode offers beside the chat rows, and finds the row of a contact
 * that already has a direct chat. Both functions compare slot ids in upper case and user ids as
 * numbers, and keep no state between calls.
 */
#include "features/chat_list/controllers/tab/chat_share_rules.h"

#include <set>

namespace tamrix {

std::vector<Contact> ChatShareRules::offeredContacts(const QString& query, const std::vector<ChatListItemVM>& rows,
                                                     const std::vector<Contact>& contacts) {
  const QString q = query.trimmed().toLower();
  std::set<QString> knownSlots;
  std::set<int64_t> knownUsers;
  for (const ChatListItemVM& row : rows) {
    // Blank slot ids are left out, so they cannot make a contact with an empty id look known.
    if (row.peerSlotId && !row.peerSlotId->trimmed().isEmpty()) knownSlots.insert(row.peerSlotId->trimmed().toUpper());
    if (row.peerUserId) knownUsers.insert(*row.peerUserId);
  }
  std::vector<Contact> offered;
  for (const Contact& contact : contacts) {
    if (!q.isEmpty()) {
      const QString name = contact.displayName.value_or(contact.id);
      if (!name.toLower().contains(q) && !contact.id.toLower().contains(q)) continue;
    }
    const bool known = knownSlots.count(contact.id.toUpper()) > 0;
    // A known slot alone does not hide a contact: with user id 7 and no row whose peer is user 7,
    // it is still offered.
    if (!known || (contact.userId && knownUsers.count(*contact.userId) == 0)) offered.push_back(contact);
  }
  return offered;
}

std::optional<size_t> ChatShareRules::directChatOf(const Contact& contact, const std::vector<ChatListItemVM>& rows) {
  const QString slot = contact.id.toUpper();
  for (size_t i = 0; i < rows.size(); ++i) {
    const ChatListItemVM& row = rows[i];
    if (row.type != QLatin1String("direct")) continue;
    if (row.peerSlotId && row.peerSlotId->toUpper() == slot) return i;
    // The contact's user id is tested first because two empty optionals compare equal, and a row
    // without a peer id would match.
    if (contact.userId && row.peerUserId == contact.userId) return i;
  }
  return std::nullopt;
}

}  // namespace tamrix
