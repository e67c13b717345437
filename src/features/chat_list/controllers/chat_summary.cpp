/*
 * Parses a chat's raw map into typed fields and keeps its members in one immutable list behind a
 * shared pointer, which equality uses as a shortcut.
 */
#include "features/chat_list/controllers/chat_summary.h"

#include "features/chat_list/controllers/chat_screen_rules.h"
#include "utils/map_readers.h"

namespace tamrix {

ChatSummary ChatSummary::fromMap(const Json& chat) {
  ChatSummary s;
  s.title = mapread::textForm(mapread::present(chat, "title"));
  s.avatarUrl = mapread::textForm(mapread::firstPresent(chat, {"avatar_url", "avatarUrl"}));
  s.sourceType = mapread::textOr(mapread::present(chat, "source_type"));
  s.sourceRef = mapread::textForm(mapread::present(chat, "source_ref"));
  s.activity = ChatScreenRules::activityTimestamp(chat);
  // The keys are tried in this order so that an update which leaves the last message alone still
  // changes the stamp.
  s.changeStamp = mapread::textOr(mapread::firstPresent(chat, {"updated_at", "last_message_at"}));
  if (const Json* members = mapread::present(chat, "members"); members && members->is_array())
    s.setMembers(std::vector<Json>(members->begin(), members->end()));
  return s;
}

// Replaces the pointer and leaves the old list untouched, so copies made earlier keep their
// members. An empty list is still a list, distinct from none.
void ChatSummary::setMembers(std::optional<std::vector<Json>> members) {
  _members = members ? std::make_shared<const std::vector<Json>>(std::move(*members)) : nullptr;
}

Json ChatSummary::membersJson() const {
  if (!_members) return Json();
  Json list = Json::array();
  for (const Json& member : *_members) list.push_back(member);
  return list;
}

bool ChatSummary::operator==(const ChatSummary& other) const {
  // Separate lists are compared by value; an empty list does not equal a missing one.
  const bool sameMembers = _members == other._members || (_members && other._members && *_members == *other._members);
  return sameMembers && title == other.title && avatarUrl == other.avatarUrl && sourceType == other.sourceType &&
         sourceRef == other.sourceRef && activity == other.activity && changeStamp == other.changeStamp;
}

}  // namespace tamrix
