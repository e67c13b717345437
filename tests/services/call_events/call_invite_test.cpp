/*
 * Pins down how a loosely typed JSON payload becomes a CallInvite or nothing at all. The tests
 * pass small maps through the parse helper and compare fields: a call id and a chat id are
 * required, while other fields fall back to defaults or stay empty. The placeholder host and the
 * time of receipt are passed in as constants, so results do not depend on the clock.
 */
#include "services/call_events/call_invite.h"

#include <gtest/gtest.h>

namespace {

using tamrix::CallInvite;
using tamrix::Json;
using tamrix::parseCallInvitePayload;

// A caller name that is an address at this host, in any letter case, gives way to the default
// name.
const QString kPlaceholder = QStringLiteral("users.tamrix.invalid");
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

std::optional<CallInvite> parse(const Json& payload) { return parseCallInvitePayload(payload, kPlaceholder, kNow); }

TEST(CallInvitePayload, WithoutACallIdOrAnIntegerChatIdThereIsNoInvite) {
  const struct {
    const char* name;
    Json payload;
  } cases[] = {
      {"blank call id", {{"call_id", "   "}, {"chat_id", 5}}},
      {"no call id", {{"chat_id", 5}}},
      {"chat id not a number", {{"call_id", "c1"}, {"chat_id", "abc"}}},
      {"no chat id", {{"call_id", "c1"}}},
      // The first present key decides, even when it proves unusable.
      {"null call id falls through, blank one stops", {{"call_id", nullptr}, {"callId", " "}, {"chat_id", 1}}},
      {"not a map", Json::array({1, 2})},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse(c.payload).has_value()) << c.name;
}

TEST(CallInvitePayload, ReadsEveryFieldWithItsDefaults) {
  // Other key spellings and a chat id given as text are accepted: " c1 " is trimmed and "5"
  // becomes 5. With no media fields, audio is on and video is off.
  const auto minimal = parse({{"callID", " c1 "}, {"chatID", "5"}});
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->callId, "c1");
  EXPECT_EQ(minimal->chatId, 5);
  EXPECT_EQ(minimal->chatTitle, "Звонок");
  EXPECT_EQ(minimal->callerName, "Пользователь");
  EXPECT_EQ(minimal->callType, "direct");
  EXPECT_FALSE(minimal->withVideo);
  EXPECT_TRUE(minimal->withAudio);
  EXPECT_FALSE(minimal->callerUserId);
  EXPECT_FALSE(minimal->ownerHost);
  EXPECT_EQ(minimal->receivedAt, kNow);

  // Sets the media switches against their defaults, using words instead of booleans, and gives
  // both host_name and caller_name to show which one wins.
  const Json full{{"call_id", "c2"},
                  {"chat_id", 7.9},
                  {"chat_title", "   "},
                  {"host_name", " Анна "},
                  {"caller_name", "Борис"},
                  {"host_id", "42"},
                  {"caller_slot_id", " AB12CD "},
                  {"avatar", "/a.png"},
                  {"chat_avatar", "/c.png"},
                  {"owner_base_url", "https://h.example:8443/api"},
                  {"with_video", "yes"},
                  {"audio", "no"},
                  {"call_type", " GROUP "},
                  {"extra", {{"kept", true}}}};
  const auto invite = parse(full);
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->chatId, 7) << "a fractional chat id is truncated";
  EXPECT_EQ(invite->chatTitle, "") << "a present but blank title stays empty";
  EXPECT_EQ(invite->callerName, "Анна") << "host_name is tried before caller_name";
  EXPECT_EQ(invite->callerUserId, 42);
  EXPECT_EQ(invite->callerSlotId, "AB12CD");
  EXPECT_EQ(invite->callerAvatarUrl, "/a.png");
  EXPECT_EQ(invite->chatAvatarUrl, "/c.png");
  // Scheme, port and path are dropped from owner_base_url, leaving the host.
  EXPECT_EQ(invite->ownerHost, "h.example");
  EXPECT_TRUE(invite->withVideo);
  EXPECT_FALSE(invite->withAudio);
  EXPECT_EQ(invite->callType, "group");
  // The input is kept whole, including keys the parser has no field for, such as extra.
  EXPECT_EQ(invite->rawPayload, full);
}

TEST(CallInvitePayload, CallerNamesThatSayNothingReadAsUser) {
  const struct {
    Json name;
    QString expected;
  } cases[] = {
      {"x@users.tamrix.invalid", "Пользователь"},
      {"X@USERS.TAMRIX.INVALID", "Пользователь"},
      {"   ", "Пользователь"},
      {"x@example.org", "x@example.org"},
      {"Вера", "Вера"},
  };
  for (const auto& c : cases) {
    const auto invite = parse({{"call_id", "c"}, {"chat_id", 1}, {"caller_name", c.name}});
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->callerName, c.expected) << c.name.dump();
  }
}

TEST(CallInvitePayload, LenientReadersOfVideoAndOwner) {
  // Words are trimmed and compared in any letter case, so " TRUE " and "Y" are true. An unknown
  // word such as "maybe" reads as false and does not reject the invite.
  const struct {
    Json video;
    bool expected;
  } videos[] = {{"maybe", false}, {"Y", true}, {" TRUE ", true}, {1, true}, {0, false}, {true, true}, {"n", false}};
  for (const auto& c : videos) {
    const auto invite = parse({{"call_id", "c"}, {"chat_id", 1}, {"with_video", c.video}});
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->withVideo, c.expected) << c.video.dump();
  }
  // A URL yields its host, and bare text without a scheme is taken as a host. Blank text, a URL
  // without a host and one that does not parse give no owner, yet the invite itself survives.
  const struct {
    Json owner;
    std::optional<QString> expected;
  } owners[] = {{"https://h.example:8443/api", "h.example"},
                {"calls.example", "calls.example"},
                {"  ", std::nullopt},
                {"https://", std::nullopt},
                {"http://bad host/", std::nullopt}};
  for (const auto& c : owners) {
    const auto invite = parse({{"call_id", "c"}, {"chat_id", 1}, {"owner_host", c.owner}});
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->ownerHost, c.expected) << c.owner.dump();
  }
}

TEST(CallInvitePayload, AnyCallTypeButGroupIsDirect) {
  // The key here is type, where the full payload above used call_type. Trimming and case folding
  // turn " GROUP " into "group", but "groups" is no match, and the number 7 reads as direct
  // without failing the parse.
  for (const auto& [type, expected] : std::vector<std::pair<Json, QString>>{
           {" GROUP ", "group"}, {"groups", "direct"}, {"call_invite", "direct"}, {7, "direct"}}) {
    const auto invite = parse({{"call_id", "c"}, {"chat_id", 1}, {"type", type}});
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->callType, expected) << type.dump();
  }
}

}  // namespace
