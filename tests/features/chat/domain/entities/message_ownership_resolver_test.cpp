/*
 * Checks how a message is judged to be the account's own, from a raw JSON map and from a Message.
 * With a known user id the sender id is weighed first; without one the sender slot decides, and
 * the flag comes last. The try forms return no value when the signs settle nothing, and the plain
 * forms turn that into false.
 */
#include "features/chat/domain/entities/message_ownership_resolver.h"

#include <gtest/gtest.h>

namespace message_ownership_resolver_test {

using namespace tamrix;

namespace {

struct MapCase {
  const char* name;
  const char* map;
  std::optional<QString> slot;
  std::optional<int64_t> userId;
  // Empty means no verdict, which is different from a definite false.
  std::optional<bool> expected;
};

TEST(MessageOwnershipResolver, ReadsTheSignsOfARawMapInTheirOrder) {
  const std::optional<QString> mySlot = QStringLiteral("AB12CD");
  // A sender id of 0 differs from a missing one: with 0, a client id or a temp- uuid makes the
  // message own, while the same client id without any sender id gives no verdict. The text id "42"
  // against user 41 yields false rather than empty, which shows that it was read as a number.
  const MapCase cases[] = {
      {"the id rule beats the flag", R"({"sender_id":7,"is_mine":false})", mySlot, 7, true},
      {"the id rule beats the slot", R"({"sender_id":8,"sender_slot_id":"AB12CD"})", mySlot, 7, false},
      {"the id read from the sender map", R"({"sender":{"id":42}})", std::nullopt, 42, true},
      {"a text id counts", R"({"senderId":"42"})", std::nullopt, 41, false},
      {"no user id: the slot decides, case and blanks aside", R"({"sender_id":7,"sender_slot_id":" ab12cd "})", mySlot,
       std::nullopt, true},
      {"user id 0 is unknown", R"({"sender_id":7,"sender":{"slot_id":"ZZ99ZZ"}})", mySlot, 0, false},
      {"id 0 with a client id", R"({"sender_id":0,"client_message_id":" c1 "})", std::nullopt, 7, true},
      {"id 0 with a temporary uuid", R"({"sender_id":0,"uuid":"temp-12"})", std::nullopt, 7, true},
      {"id 0 and nothing else: the flag", R"({"sender_id":0,"is_mine":false})", std::nullopt, 7, false},
      {"no id at all is not own", R"({"client_message_id":"c1"})", std::nullopt, 7, std::nullopt},
      {"a text flag, trimmed", R"({"isMine":" TRUE "})", std::nullopt, std::nullopt, true},
      {"a flag of another word", R"({"is_sent_by_me":"yes"})", std::nullopt, std::nullopt, std::nullopt},
      {"no signs", R"({"text":"hi"})", mySlot, 7, std::nullopt},
  };
  for (const MapCase& c : cases) {
    const Json map = Json::parse(c.map);
    EXPECT_EQ(MessageOwnershipResolver::tryIsMineMap(map, c.slot, c.userId), c.expected) << c.name;
    EXPECT_EQ(MessageOwnershipResolver::isMineMap(map, c.slot, c.userId), c.expected.value_or(false)) << c.name;
  }
}

TEST(MessageOwnershipResolver, WeighsAnEntitysSenderSlotAndFlag) {
  struct Case {
    const char* name;
    int64_t senderId;
    const char* senderSlot;
    std::optional<bool> isMine;
    std::optional<QString> slot;
    std::optional<int64_t> userId;
    std::optional<bool> expected;
  };
  // Here the blanks and lower case are on the account's side, so both slots have to be normalised
  // before they are compared.
  const std::optional<QString> mySlot = QStringLiteral(" ab12cd ");
  // Unlike the raw map, an entity with sender id 0 and a known user is own without any client id,
  // even when its flag says false.
  const Case cases[] = {
      {"own id", 7, nullptr, false, mySlot, 7, true},
      {"another id, own slot", 8, "AB12CD", true, mySlot, 7, false},
      {"no sender id, known user: own whatever the flag", 0, nullptr, false, std::nullopt, 7, true},
      {"no known user: the slot", 8, "AB12CD", false, mySlot, std::nullopt, true},
      {"no known user, other slot", 8, "ZZ00ZZ", true, mySlot, 0, false},
      {"no known user, no slot: the flag", 0, nullptr, false, std::nullopt, std::nullopt, false},
      {"nothing known", 0, nullptr, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Message m;
    m.senderId = c.senderId;
    m.isMine = c.isMine;
    // The entity's slot is read from its metadata; rows without a slot leave the metadata null.
    if (c.senderSlot) m.metadata = std::make_shared<const Json>(Json{{"sender_slot_id", c.senderSlot}});
    EXPECT_EQ(MessageOwnershipResolver::tryIsMine(m, c.slot, c.userId), c.expected) << c.name;
    EXPECT_EQ(MessageOwnershipResolver::isMine(m, c.slot, c.userId), c.expected.value_or(false)) << c.name;
  }
}

}  // namespace

}  // namespace message_ownership_resolver_test
