#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// How the chat list reads the realtime events it follows: a new message for a row, and a member's
// presence. Events come bare or wrapped in `data`, with their fields under any of the names the
// servers have used.
class ChatListEventReader {
public:
  struct NewMessage {
    int64_t chatId = 0;
    Json message;  // the nested `message` object, else the payload itself
  };
  struct Presence {
    std::optional<int64_t> userId;
    QString slot;  // upper-cased, empty when the event names none
    std::optional<bool> online;
    std::optional<Json> lastSeen;
  };

  ChatListEventReader() = delete;

  // The payload of an event: its `data` object, else the event itself.
  static const Json& payloadOf(const Json& event);
  // The fields of a status update: its payload with the fields of a `data` object inside it laid
  // over it, as the servers nest them twice.
  static Json fieldsOf(const Json& event);
  // The chat an event names, at its top level or else among its `fields`.
  static std::optional<int64_t> chatIdOf(const Json& event, const Json& fields);
  // A chat message with its chat id; none for other types or without a readable chat id.
  static std::optional<NewMessage> newMessageOf(const Json& event);
  // None when the event names neither a user id nor a slot.
  static std::optional<Presence> presenceOf(const Json& event);
  // A chat's members with the presence applied to the ones it names, or none when nothing changed.
  static std::optional<Json> membersWithPresence(const Json& members, const Presence& presence);
  // A few bits for each user id and slot among `members`, read as `membersWithPresence` reads
  // them: a presence whose bits are not all in a chat's mask (`mayName`) names none of its
  // members, and the chat's map need not be read to learn it.
  static uint64_t presenceMask(const Json& members);
  static bool mayName(uint64_t mask, const Presence& presence);
};

}  // namespace tamrix
