/*
 * Checks the pure rules behind a profile opened from a conversation, by feeding them parsed JSON
 * and comparing whole results. derive() turns a sender, a participant or a chat into the same
 * facts, senderProfile() supplies the map for a sender, and qrAllowed() and callRequest() work on
 * those facts. JSON results are compared as dumped text, so key order counts as well as the
 * values.
 */
#include "features/contacts/controllers/conversation_profile_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrix::conversation_profile_rules_test {
namespace {

const QString kTitle = QStringLiteral("Команда");

TEST(ConversationProfileRules, EachSourceDerivesItsUserIdNameAndSlot) {
  struct Case {
    const char* name;
    ProfileSource source;
    const char* profile;
    ProfileFacts expected;
  };
  // The expected facts are slot id, user id, avatar and name, in that order. The rows fix which
  // keys each source reads and in what order: with both 5 and 44 given, a participant gets 5, and
  // a chat ignores its `id` 9. A missing name falls back to the title.
  const std::vector<Case> cases = {
      {"sender by id when user_id is missing",
       ProfileSource::sender,
       R"({"id": "12", "name": "Анна", "avatarUrl": "/a"})",
       {QString(), 12, QStringLiteral("/a"), QStringLiteral("Анна")}},
      {"participant by linked_user_id",
       ProfileSource::participant,
       R"({"linked_user_id": 44, "id": 9, "slot_id": "ABC123"})",
       {QStringLiteral("ABC123"), 44, std::nullopt, kTitle}},
      {"participant prefers user_id",
       ProfileSource::participant,
       R"({"user_id": 5, "linked_user_id": 44})",
       {QString(), 5, std::nullopt, kTitle}},
      {"chat reads user_id only and the title",
       ProfileSource::chat,
       R"({"id": 9, "name": "Борис", "avatar_url": "/b", "avatarUrl": "/c"})",
       {QString(), std::nullopt, QStringLiteral("/b"), kTitle}},
      {"a non-numeric id is absent",
       ProfileSource::sender,
       R"({"user_id": "x1"})",
       {QString(), std::nullopt, std::nullopt, kTitle}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConversationProfileRules::derive(c.source, Json::parse(c.profile), kTitle), c.expected);
  }
}

TEST(ConversationProfileRules, ASenderOutsideTheMembersIsMadeFromTheMessage) {
  const Json members = Json::parse(R"([{"user_id": "7", "slot_id": "S7", "name": "Семь"}])");
  Message m;
  m.senderId = 7;
  // The member's user_id is the text "7" and still matches the number 7.
  EXPECT_EQ(ConversationProfileRules::senderProfile(m, members)["slot_id"], "S7");
  m.senderId = 8;
  const Json made = ConversationProfileRules::senderProfile(m, members);
  // A made profile has an explicit null avatar and no slot_id key at all, which the QR check below
  // depends on.
  EXPECT_EQ(made.dump(), R"({"user_id":8,"name":"Пользователь","avatar_url":null})");
  // Without slot_id there is no QR card, whatever key is stored.
  const auto facts = ConversationProfileRules::derive(ProfileSource::sender, made, kTitle);
  EXPECT_FALSE(ConversationProfileRules::qrAllowed(QStringLiteral("KEY"), facts.slotId));
  EXPECT_FALSE(ConversationProfileRules::qrAllowed(QStringLiteral("  "), QStringLiteral("S7")));
  EXPECT_FALSE(ConversationProfileRules::qrAllowed(std::nullopt, QStringLiteral("S7")));
  EXPECT_TRUE(ConversationProfileRules::qrAllowed(QStringLiteral("KEY"), QStringLiteral("S7")));
}

TEST(ConversationProfileRules, TheCallRequestHasSixKeysInOrderAndNoVideoFlag) {
  const ProfileFacts facts{QStringLiteral("S7"), 7, std::nullopt, QStringLiteral("Семь")};
  // The missing avatar is written as null and not left out, so the request has the same keys for
  // everyone.
  EXPECT_EQ(ConversationProfileRules::callRequest(3, kTitle, facts).dump(),
            R"({"action":"start_call","chatId":3,"chatTitle":"Команда","contactSlotId":"S7","contactUserId":7,)"
            R"("contactAvatarUrl":null})");
}

}  // namespace
}  // namespace tamrix::conversation_profile_rules_test
