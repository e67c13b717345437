/*
 * Checks the decisions behind a conversation's header as plain calls, with no screen or server.
 * kindOf turns the chat type and member count into four flags, and that kind is then passed on to
 * choose the buttons, the strip of group members and the space the strip takes. For a chat with
 * one other person, findPeer picks the member entry and peerOnline weighs its presence against the
 * contact's. The remaining checks cover taps on the strip, the typing line and when a measured
 * header position is worth storing. Each test builds its own input, so their order does not
 * matter.
 */
#include "features/conversation/screen_state/conversation_header_rules.h"

#include <gtest/gtest.h>

#include <vector>

namespace tamrix::conversation_header_rules_test {
namespace {

using A = HeaderAction;

// In this table the first flag goes with the group menu, the third with the loss of the call
// buttons and the fourth with the tasks calendar. The second marks a classic group, the kind that
// also gets the member strip.
TEST(ConversationHeaderRules, TheChatKindDecidesThePredicatesAndTheButtons) {
  struct Case {
    // nullopt is an unknown type, and only then does the member count decide: 3 members make a
    // group, 2 or 0 do not. A known type wins over the count, so "direct" with 7 members is still
    // no group.
    std::optional<QString> type;
    int members;
    ConversationHeaderKind kind;
    std::vector<HeaderAction> buttons;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("group"), 3, {true, true, false, false}, {A::search, A::audioCall, A::videoCall, A::groupMenu}},
      {QStringLiteral("task"), 5, {true, false, true, true}, {A::search, A::tasksCalendar, A::groupMenu}},
      {QStringLiteral("channel"), 9, {true, false, true, false}, {A::search, A::groupMenu}},
      {QStringLiteral("notification"), 1, {true, false, true, false}, {A::search, A::groupMenu}},
      {QStringLiteral("external_channel"), 0, {true, false, true, false}, {A::search, A::groupMenu}},
      {QStringLiteral("notes"), 1, {false, false, true, false}, {A::search}},
      {std::nullopt, 3, {true, true, false, false}, {A::search, A::audioCall, A::videoCall, A::groupMenu}},
      {std::nullopt, 2, {false, false, false, false}, {A::search, A::audioCall, A::videoCall}},
      {std::nullopt, 0, {false, false, false, false}, {A::search, A::audioCall, A::videoCall}},
      {QStringLiteral("direct"), 7, {false, false, false, false}, {A::search, A::audioCall, A::videoCall}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.value_or(QStringLiteral("<unknown>")).toStdString() + " / " + std::to_string(c.members));
    const auto kind = ConversationHeaderRules::kindOf(c.type, c.members);
    EXPECT_EQ(kind, c.kind);
    // The second argument tells whether a call service is present. The buttons are compared in
    // order, not as a set.
    EXPECT_EQ(ConversationHeaderRules::actions(kind, true), c.buttons);
    // Without a call service no chat offers the call buttons.
    for (HeaderAction a : ConversationHeaderRules::actions(kind, false)) {
      EXPECT_NE(a, A::audioCall);
      EXPECT_NE(a, A::videoCall);
    }
  }
}

// An entry is the account's own if either its user id or its slot id matches, and the first entry
// that matches neither is the peer.
TEST(ConversationHeaderRules, ThePeerIsTheFirstMemberThatIsNotTheAccountAndItsOwnPresenceWins) {
  const Json members = Json::parse(R"([
    {"user_id": "7", "slot_id": "abc123", "is_online": true},
    {"id": 9, "slotId": "ZZZ999", "is_online": false}
  ])");
  // The own entry is recognised by a string user id and by a slot differing only in case.
  EXPECT_EQ(ConversationHeaderRules::findPeer(members, 7, std::nullopt).value()["id"], 9);
  EXPECT_EQ(ConversationHeaderRules::findPeer(members, std::nullopt, QStringLiteral("ABC123")).value()["id"], 9);
  // When no entry is the account's own, the first one is returned as it stands.
  EXPECT_EQ(ConversationHeaderRules::findPeer(members, 1, QStringLiteral("QQQ000")).value()["user_id"], "7");
  // A list holding only the account has no peer, so the result is empty.
  EXPECT_FALSE(ConversationHeaderRules::findPeer(Json::parse(R"([{"user_id": 7}])"), 7, std::nullopt));

  Contact online;
  online.isOnline = true;
  Contact offline;
  struct Case {
    const char* name;
    Json member;
    std::optional<Contact> contact;
    std::optional<bool> expected;
  };
  // The presence key decides by being there at all: the text "true" gives offline even with an
  // online contact. The contact is asked only when the key is missing, and with neither of them
  // the answer stays unknown.
  const std::vector<Case> cases = {
      {"is_online false beats an online contact", Json{{"is_online", false}}, online, false},
      {"isOnline true", Json{{"isOnline", true}}, offline, true},
      {"a non-boolean presence is offline", Json{{"is_online", "true"}}, online, false},
      {"no presence key: the contact decides", Json{{"id", 1}}, online, true},
      {"neither", Json{{"id", 1}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ConversationHeaderRules::peerOnline(c.member, c.contact), c.expected);
  }
}

// The strip holds rebuilt entries, not the raw ones: the text id "2" becomes the number 2, and the
// different key spellings end up under one name each.
TEST(ConversationHeaderRules, TheStripShowsOtherMembersOfAClassicGroupWithResolvedFields) {
  const Json members = Json::parse(R"([
    {"user_id": 1, "slot_id": "mine01", "name": "Я"},
    {"user_id": "2", "slot_id": "PEER02", "display_name": "Анна", "avatar": "/a/2.png", "role": "admin"},
    {"id": 3, "name": "Борис", "isOnline": true}
  ])");
  const auto kind = ConversationHeaderRules::kindOf(QStringLiteral("group"), 3);
  Contact peer;
  peer.avatarUrl = QStringLiteral("/contact/2.png");
  peer.isOnline = true;
  // Knows one slot only, so Борис, who has no slot id, must get his fields from his own entry and
  // from the avatar map.
  const auto lookup = [&](const QString& slot) -> std::optional<Contact> {
    if (slot == QLatin1String("PEER02")) return peer;
    return std::nullopt;
  };
  // Keyed by the user id as text, which is how a member without a slot id can still have a
  // picture.
  const ConversationHeaderRules::AvatarMap avatars{{QStringLiteral("3"), QStringLiteral("https://cdn/3.png")}};
  // No user id is given, so the own entry is left out by its slot alone, with "MINE01" matching
  // "mine01".
  const auto strip = ConversationHeaderRules::groupHeaderMembers(kind, members, std::nullopt, QStringLiteral("MINE01"),
                                                                 {}, avatars, lookup, QStringLiteral("https://api"));
  ASSERT_EQ(strip.size(), 2u);
  EXPECT_EQ(strip[0]["user_id"], 2);
  EXPECT_EQ(strip[0]["name"], "Анна");
  // The contact's picture wins over the member's "/a/2.png", and its relative path gets the base
  // address put in front.
  EXPECT_EQ(strip[0]["avatar_url"], "https://api/contact/2.png");
  EXPECT_EQ(strip[0]["is_online"], true);
  EXPECT_EQ(strip[0]["role"], "admin");
  EXPECT_TRUE(strip[1]["slot_id"].is_null());
  EXPECT_EQ(strip[1]["avatar_url"], "https://cdn/3.png");
  EXPECT_EQ(strip[1]["is_online"], true);

  // A task chat has no strip, although the member list is the same.
  EXPECT_TRUE(ConversationHeaderRules::groupHeaderMembers(ConversationHeaderRules::kindOf(QStringLiteral("task"), 3),
                                                          members, 1, std::nullopt, {}, {}, lookup, {})
                  .empty());
}

TEST(ConversationHeaderRules, StripTapsInsetsTypingLineAndGeometryReports) {
  // The first tap on an avatar only expands; the second opens the profile; elsewhere toggles.
  EXPECT_EQ(ConversationHeaderRules::stripTap(false, true), StripTap::expand);
  EXPECT_EQ(ConversationHeaderRules::stripTap(true, true), StripTap::openProfile);
  EXPECT_EQ(ConversationHeaderRules::stripTap(true, false), StripTap::collapse);
  EXPECT_EQ(ConversationHeaderRules::stripTap(false, false), StripTap::expand);

  const auto group = ConversationHeaderRules::kindOf(QStringLiteral("group"), 3);
  // The last argument is whether the strip is expanded: 60 expanded, 38 collapsed. With one
  // member, or in a chat that is not a classic group, there is no strip and so no space.
  EXPECT_EQ(ConversationHeaderRules::participantsInset(group, 3, true), 60);
  EXPECT_EQ(ConversationHeaderRules::participantsInset(group, 3, false), 38);
  EXPECT_EQ(ConversationHeaderRules::participantsInset(group, 1, true), 0);
  EXPECT_EQ(ConversationHeaderRules::participantsInset(ConversationHeaderRules::kindOf(QStringLiteral("channel"), 3), 3,
                                                       true),
            0);

  // The name is trimmed, but markup in it is kept as literal text. A blank or missing name gives
  // no line at all.
  EXPECT_EQ(ConversationHeaderRules::typingLine(QStringLiteral(" <b>x</b> ")), QStringLiteral("<b>x</b> печатает..."));
  EXPECT_FALSE(ConversationHeaderRules::typingLine(QStringLiteral("   ")));
  EXPECT_FALSE(ConversationHeaderRules::typingLine(std::nullopt));

  // The first report is stored even when it is 0. Later ones count only if they move far enough in
  // either direction: 0.3 is ignored, 0.5 is stored.
  EXPECT_TRUE(ConversationHeaderRules::storesHeaderBottom(std::nullopt, 0));
  EXPECT_FALSE(ConversationHeaderRules::storesHeaderBottom(80.0, 80.3));
  EXPECT_TRUE(ConversationHeaderRules::storesHeaderBottom(80.0, 80.5));
  EXPECT_TRUE(ConversationHeaderRules::storesHeaderBottom(80.0, 79.5));
}

}  // namespace
}  // namespace tamrix::conversation_header_rules_test
