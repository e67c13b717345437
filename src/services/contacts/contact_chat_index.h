#pragma once

#include "core/json.h"
#include "services/contacts/flat_key_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tamrix {

// What the order of contact lists reads of the cached chat list, taken out of its JSON trees once
// per change of that list: for every member of a direct chat, by the slot id it names (trimmed,
// upper-cased) or, without one, by its user id, the latest activity time of the direct chats it
// is in. Walking ten thousand chat trees waits on memory far longer than the ordering itself
// takes; this index is a few flat tables.
class ContactChatIndex {
public:
  ContactChatIndex() = default;
  static ContactChatIndex build(const std::vector<Json>& chats);

  // No direct chat with a time named anyone (or there were no chats).
  bool empty() const { return _bySlot.size() == 0 && _byLongSlot.empty() && _byUser.size() == 0; }
  // The latest activity time, in milliseconds since the epoch, of the direct chats with a member
  // of this normalised slot id.
  std::optional<int64_t> latestOfSlot(const std::string& slot) const;
  // The same for members named by this user id alone.
  std::optional<int64_t> latestOfUser(int64_t userId) const;
  // Why the time of a direct chat could not be read, when one could not; an order that needs the
  // chats then fails as a whole.
  const std::optional<std::string>& failure() const { return _failure; }

  // The trimmed, upper-cased text form of a slot id value; empty for none.
  static std::string normalizedSlot(const Json* value);
  // Short ids (every six-character slot id) pack into one integer with their length, which spares
  // thousands of lookups a string hash and compare each. No packed key has all bits set: its low
  // byte is a length of at most seven.
  static bool packable(const std::string& slot) { return slot.size() <= 7; }
  static uint64_t pack(const std::string& slot);

private:
  static constexpr int64_t kNoTime = INT64_MIN;
  using Times = FlatKeyTable<int64_t, kNoTime>;
  static void _keepLatest(Times& table, uint64_t key, int64_t at);

  Times _bySlot;                                         // packed slot id -> latest
  std::unordered_map<std::string, int64_t> _byLongSlot;  // longer slot ids
  Times _byUser;                                         // user id (its bits) -> latest
  std::optional<std::string> _failure;
};

}  // namespace tamrix
