/*
 * Answers the conversation's questions about the signed-in user from the auth provider, reading it
 * anew on each call and storing nothing. The numeric ids are passed straight through, while the
 * slot id is dug out of the user's JSON map, which `currentUser` supplies.
 */
#include "features/conversation/controller/auth_provider_chat_session.h"

#include "providers/session/auth_provider.h"

namespace tamrix {

std::optional<int64_t> AuthProviderChatSession::numericUserId() const { return _auth.numericUserId(); }
std::optional<int64_t> AuthProviderChatSession::postgresUserId() const { return _auth.postgresUserId(); }
std::optional<QString> ChatControllerSession::currentSlotId() const {
  const Json user = currentUser();
  if (!user.is_object()) return std::nullopt;
  // The first key that holds a non-blank string wins: {"slot_id": " ", "slotId": "a1"} gives "a1",
  // since a blank or non-string value only moves the search on to the next key.
  for (const char* key : {"slot_id", "slotId"}) {
    const auto it = user.find(key);
    if (it == user.end() || !it->is_string()) continue;
    const QString slot = QString::fromStdString(it->get<std::string>()).trimmed();
    if (!slot.isEmpty()) return slot;
  }
  return std::nullopt;
}

// With no user this gives a null Json, which `currentSlotId` turns into `nullopt` through its
// `is_object` check.
Json AuthProviderChatSession::currentUser() const { return _auth.currentUser().value_or(Json()); }

}  // namespace tamrix
