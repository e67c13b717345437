// A chat's presence mask stands in for reading its members: a presence it rules out changes none
// of them, one that names a member is never ruled out, and it rules out nearly every other.
#include "features/chat_list/controllers/chat_list_event_reader.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

ChatListEventReader::Presence presenceOf(const Json& event) {
  const std::optional<ChatListEventReader::Presence> presence = ChatListEventReader::presenceOf(event);
  EXPECT_TRUE(presence) << event.dump();
  return presence.value_or(ChatListEventReader::Presence{});
}

TEST(ChatListEventReader, APresenceTheMaskRulesOutNamesNoMember) {
  // Members under every name the servers used, and entries that name nobody.
  const Json members = *parseJson(std::string(
      R"([{"user_id":7,"slot_id":" ab12 "},{"id":"8"},{"userId":9,"slotId":"cd34"},{"slot_id":"ef56"},)"
      R"("not a member",{"user_id":null,"slot_id":""}])"));
  const uint64_t mask = ChatListEventReader::presenceMask(members);

  const Json named[] = {
      {{"user_id", 7}, {"is_online", true}},         {{"userId", 8}, {"is_online", true}},
      {{"user_id", "9"}, {"is_online", true}},       {{"slot_id", "AB12"}, {"is_online", true}},
      {{"slotId", " cd34"}, {"is_online", true}},    {{"slot_id", "ef56"}, {"is_online", true}},
      {{"linked_user_id", 7}, {"is_online", false}},
  };
  for (const Json& event : named) {
    const ChatListEventReader::Presence presence = presenceOf(event);
    EXPECT_TRUE(ChatListEventReader::mayName(mask, presence)) << event.dump();
    EXPECT_TRUE(ChatListEventReader::membersWithPresence(members, presence)) << event.dump();
  }

  size_t notRuledOut = 0;
  for (int64_t id = 10; id < 2010; ++id) {
    for (const Json& event : {Json{{"user_id", id}, {"is_online", true}},
                              Json{{"slot_id", "S" + std::to_string(id)}, {"is_online", true}}}) {
      const ChatListEventReader::Presence presence = presenceOf(event);
      if (ChatListEventReader::mayName(mask, presence))
        ++notRuledOut;
      else
        EXPECT_FALSE(ChatListEventReader::membersWithPresence(members, presence)) << event.dump();
    }
  }
  // Six names set at most 12 of the 64 bits: about one presence in thirty is let through.
  EXPECT_LT(notRuledOut, 400u);

  // No members, or members that are not a list, rule out every presence.
  for (const Json& none : {Json::array(), Json::object(), Json("members")}) {
    EXPECT_EQ(ChatListEventReader::presenceMask(none), 0u) << none.dump();
    EXPECT_FALSE(ChatListEventReader::mayName(ChatListEventReader::presenceMask(none),
                                              presenceOf(Json{{"user_id", 7}, {"slot_id", "AB12"}})));
  }
}

}  // namespace
