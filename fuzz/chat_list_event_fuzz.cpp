// The chat list's readers of realtime events (`ChatListEventReader`) on events read from the
// input: a new message names a chat id the event carries; a presence event names a user or a
// slot, and applied to a chat's members (here the event's own `members`) it keeps every member in
// place, and applied once more changes nothing further, so a repeated
// event does not rebuild the chat's row again and again with new content.

#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "fuzz_support.h"
#include "utils/type_helpers.h"

namespace {

using tamrix::ChatListEventReader;
using tamrix::Json;

void applyPresence(const Json& members, const ChatListEventReader::Presence& presence) {
  const std::optional<Json> once = ChatListEventReader::membersWithPresence(members, presence);
  if (!once) return;
  TAMRIX_FUZZ_CHECK(members.is_array() && once->is_array() && once->size() == members.size());
  for (size_t i = 0; i < members.size(); ++i) TAMRIX_FUZZ_CHECK((*once)[i].is_object() == members[i].is_object());
  const std::optional<Json> twice = ChatListEventReader::membersWithPresence(*once, presence);
  TAMRIX_FUZZ_CHECK(!twice || *twice == *once);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> event = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!event) return 0;
  const Json& payload = ChatListEventReader::payloadOf(*event);
  TAMRIX_FUZZ_CHECK(&payload == &*event || (event->is_object() && payload.is_object()));

  if (const std::optional<ChatListEventReader::NewMessage> message = ChatListEventReader::newMessageOf(*event)) {
    const Json chatId = payload.contains("chatId") && !payload["chatId"].is_null() ? payload["chatId"]
                                                                                   : payload.value("chat_id", Json());
    TAMRIX_FUZZ_CHECK(tamrix::safeInt(chatId) == message->chatId);
  }

  const std::optional<ChatListEventReader::Presence> presence = ChatListEventReader::presenceOf(payload);
  if (!presence) return 0;
  TAMRIX_FUZZ_CHECK(presence->userId || !presence->slot.isEmpty());
  TAMRIX_FUZZ_CHECK(presence->slot == presence->slot.trimmed().toUpper());
  if (payload.contains("members")) applyPresence(payload["members"], *presence);
  return 0;
}
