#pragma once

#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "models/contact.h"

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// Which targets share mode offers besides the chat rows, as pure functions.
class ChatShareRules {
public:
  ChatShareRules() = delete;

  // The contacts offered, in their order: those matching the trimmed, lower-cased query by name
  // (the id when unnamed) or id, and with no direct chat among `rows` — unless the contact's user
  // id is known and is no direct peer's. Every row counts, archived and filtered ones included.
  static std::vector<Contact> offeredContacts(const QString& query, const std::vector<ChatListItemVM>& rows,
                                              const std::vector<Contact>& contacts);
  // The position of the contact's direct chat among `rows`: the first direct row whose peer id
  // matches in any case, or whose peer user id is the contact's.
  static std::optional<size_t> directChatOf(const Contact& contact, const std::vector<ChatListItemVM>& rows);
};

}  // namespace tamrix
