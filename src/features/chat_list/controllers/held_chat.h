#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace tamrix {

// One chat map as the chat list holds it: packed into one block (`packJson`), less the parts that
// no reader of the list or of the stored list reads, with the facts the list looks up across all
// its chats beside it. A list of thousands of chats is held for as long as the window is open:
// as a tree a chat map takes about four times its packed bytes, in some forty blocks of its own.
// Reading a map back (`map`) takes a few microseconds; the list does it for the chats it works on
// (a row shown, an event's chat), and for all of them only when the whole list changes.
class HeldChat {
public:
  HeldChat() = default;
  explicit HeldChat(const Json& chat) { set(chat); }

  // The map as it was set, less the dropped keys.
  Json map() const;
  // `keepSource` false: the map was changed here, after what the server sent, so it no longer
  // stands for that (its `kSourceKey` goes).
  void set(const Json& chat, bool keepSource = true);

  // The digest of the server's map a held map was completed from (`sourceDigest`), kept in the
  // map so that the stored list carries it too: the server's next list leaves a chat whose map it
  // sends unchanged as the list holds it, with its row, and completes only the others.
  static constexpr const char* kSourceKey = "ui_source_digest";
  static std::string sourceDigest(const Json& serverChat);
  const std::string& source() const { return _source; }

  // The id of a chat map: its "id" read leniently as an integer (`safeInt`), if it has one. Every
  // part of the list reads a chat's id this way.
  static std::optional<int64_t> idOf(const Json& chat);

  // What the list's order, filters and rows look up across all its chats, read once when the map
  // is set.
  struct Facts {
    std::optional<int64_t> id;
    // "archived_at" holds a time.
    bool archived = false;
    // "folder_id" read as an integer.
    std::optional<int64_t> folderId;
    // At most one member: only such a chat can be the notes chat, and its own title is kept for
    // that rule (for others it is never read).
    bool fewMembers = true;
    std::optional<QString> ownTitle;
    bool operator==(const Facts&) const = default;
  };
  const Facts& facts() const { return _facts; }
  // The map's "id" as an integer, if it has one.
  std::optional<int64_t> id() const { return _facts.id; }
  // Whether the map has an active call entry ("active_call" or "activeCall") of any value.
  bool hasCallEntry() const { return _callEntry; }
  // `ChatListEventReader::presenceMask` of the map's members.
  uint64_t presenceMask() const { return _presenceMask; }
  size_t packedSize() const { return _packed.size(); }

  // Whether `key` is dropped from the chat map `fields`. The encryption policy (four nested maps a
  // chat) is read by the senders, the chat info screen and the conversation from the chat's own
  // answer (`GET /chat/<id>`), never from the list, its rows or the stored list. The nested
  // preferences go when the map carries the account's marks on itself: the list and its rows
  // read the marks there, and the one reader of the nested map (the conversation, for
  // `manual_unread`) reads it only when the map itself has none.
  static bool isDropped(const Json::object_t& fields, const std::string& key);

  // Packing and reading back recurse once per level, so a field nested deeper than this is not
  // held (no reader of the list reads below the last message's parts, a few levels down), and a
  // value that is not a map and nests deeper is held as null.
  static constexpr int kMaxDepth = 64;
  // Whether `value` nests deeper than `kMaxDepth`, found without recursion.
  static bool nestsTooDeep(const Json& value);

private:
  std::string _packed;
  std::string _source;
  Facts _facts;
  bool _callEntry = false;
  uint64_t _presenceMask = 0;
};

}  // namespace tamrix
