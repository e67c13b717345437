/*
 * Checks how user, slot and device identifiers are read from loosely shaped JSON into one scope
 * value, and how that scope is compared and written back. Readers try several spellings of a key
 * in order and pass over values that do not qualify. The order depends on the kind of payload, so
 * user, recipient and account maps are covered separately. Slots come out trimmed and in upper
 * case, user ids as positive integers.
 */
#include "utils/tmx_identity_scope.h"

#include <gtest/gtest.h>

using tamrix::Json;
using tamrix::TmxIdentityScope;

namespace {

struct UserCase {
  const char* name;
  const char* payload;
  std::optional<int64_t> userId;
  std::optional<QString> slotId;
  std::optional<QString> deviceId;
};

class FromUserPayload : public ::testing::TestWithParam<UserCase> {};

TEST_P(FromUserPayload, ReadsTheFirstQualifyingKey) {
  const auto& c = GetParam();
  // The payload must be valid JSON, since the parse result is dereferenced unchecked.
  const auto scope = TmxIdentityScope::fromUserPayload(*tamrix::parseJson(std::string(c.payload)));
  EXPECT_EQ(scope.userId(), c.userId) << c.name;
  EXPECT_EQ(scope.slotId(), c.slotId) << c.name;
  EXPECT_EQ(scope.deviceId(), c.deviceId) << c.name;
}

// The plain id key is a fallback whose role depends on its value: "42" is a user, "ab12cd" a slot
// and 0 neither. With linked_user_id "+12" and id "zz", the id still supplies the slot ZZ; with
// linked_user_id "9" and id 5, the 5 is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FromUserPayload,
    ::testing::Values(
        UserCase{"text id is a slot", R"({"id":"ab12cd"})", std::nullopt, QString("AB12CD"), std::nullopt},
        UserCase{"numeric text id is a user", R"({"id":"42"})", 42, std::nullopt, std::nullopt},
        UserCase{"zero id is nothing", R"({"id":0})", std::nullopt, std::nullopt, std::nullopt},
        UserCase{"unparsable key is skipped", R"({"user_id":"abc","userId":17})", 17, std::nullopt, std::nullopt},
        UserCase{"blank slot is skipped", R"({"slot_id":"   ","slotId":"q1w2e3"})", std::nullopt, QString("Q1W2E3"),
                 std::nullopt},
        UserCase{"doubles truncate, signs parse", R"({"user_id":-3,"userId":7.9,"device_id":"  Dev-1 "})", 7,
                 std::nullopt, QString("Dev-1")},
        UserCase{"signed text parses", R"({"linked_user_id":"+12","id":"zz"})", 12, QString("ZZ"), std::nullopt},
        UserCase{"keys win over the id fallback", R"({"id":5,"linked_user_id":"9"})", 9, std::nullopt, std::nullopt}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique, so case names must still differ after the replacement.
      std::string name = info.param.name;
      for (auto& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(TmxIdentityScope, RecipientAndAccountScopeKeysHaveTheirOwnOrder) {
  // The keys specific to a recipient win over the general ones: user 2 over 1, slot BBB over AAA.
  // The device id keeps its case.
  const auto recipient = TmxIdentityScope::fromRecipientPayload(Json{
      {"user_id", 1}, {"recipient_user_id", 2}, {"slot_id", "aaa"}, {"target_slot_id", "bbb"}, {"deviceId", "d1"}});
  EXPECT_EQ(recipient.userId(), 2);
  EXPECT_EQ(recipient.slotId(), QString("BBB"));
  EXPECT_EQ(recipient.deviceId(), QString("d1"));

  // Here userId beats user_id, so the text "3" wins over 1. Writing the scope back uses camelCase
  // keys and leaves out the device, which is unset.
  const auto account = TmxIdentityScope::fromAccountScope(Json{{"user_id", 1}, {"userId", "3"}, {"slot_id", "x"}});
  EXPECT_EQ(account.userId(), 3);
  EXPECT_EQ(account.slotId(), QString("X"));
  EXPECT_EQ(account.toAccountScopePayload(), (Json{{"slotId", "X"}, {"userId", 3}}));
}

TEST(TmxIdentityScope, NormalizeUserPayloadWritesCanonicalKeysOnce) {
  // A single id fills both user keys and itself stays in the map.
  EXPECT_EQ(TmxIdentityScope::normalizeUserPayload(Json{{"id", 5}}),
            (Json{{"id", 5}, {"user_id", 5}, {"linked_user_id", 5}}));
  // An existing linked_user_id is not overwritten by user_id; it is only turned from the text "9"
  // into a number.
  const Json linked = TmxIdentityScope::normalizeUserPayload(Json{{"user_id", 5}, {"linked_user_id", "9"}});
  EXPECT_EQ(linked, (Json{{"user_id", 5}, {"linked_user_id", 9}}));
  const Json full = TmxIdentityScope::normalizeUserPayload(
      Json{{"slotId", " ab12cd "}, {"deviceId", "macos_x_1"}, {"userId", "8"}, {"name", "Анна"}});
  EXPECT_EQ(full["slot_id"], "AB12CD");
  EXPECT_EQ(full["device_id"], "macos_x_1");
  EXPECT_EQ(full["user_id"], 8);
  EXPECT_EQ(full["linked_user_id"], 8);
  EXPECT_EQ(full["name"], "Анна");
  // Normalizing a second time changes nothing, so a payload may pass through more than once.
  EXPECT_EQ(TmxIdentityScope::normalizeUserPayload(full), full);

  EXPECT_TRUE(TmxIdentityScope::normalizeUserPayload(Json()).is_null());
  EXPECT_TRUE(TmxIdentityScope::fromUserPayload(Json()).isEmpty());
  EXPECT_EQ(TmxIdentityScope::empty().toAccountScopePayload(), Json::object());
}

TEST(TmxIdentityScope, MatchesSlotNormalisesBothSides) {
  const TmxIdentityScope scope(std::nullopt, QString("AB12CD"), std::nullopt);
  EXPECT_TRUE(scope.matchesSlot(Json("  ab12cd  ")));
  EXPECT_FALSE(scope.matchesSlot(Json("ab12ce")));
  EXPECT_FALSE(scope.matchesSlot(Json()));
  // A scope without a slot matches nothing.
  EXPECT_FALSE(TmxIdentityScope::empty().matchesSlot(QString("AB12CD")));
}

TEST(TmxIdentityScope, ParseUserIdAcceptsOnlyPositiveIntegers) {
  EXPECT_EQ(TmxIdentityScope::parseUserId(Json(" 15 ")), 15);
  // Fractions are cut before the range check, so 3.99 gives 3 while 0.5 becomes 0 and is refused.
  // Text must be a whole number: "1.5" is not cut to 1.
  EXPECT_EQ(TmxIdentityScope::parseUserId(Json(3.99)), 3);
  for (const Json& value :
       {Json(), Json(0), Json(-1), Json(0.5), Json("1.5"), Json("x1"), Json(true), Json::array({1}), Json("-4")}) {
    EXPECT_EQ(TmxIdentityScope::parseUserId(value), std::nullopt) << tamrix::dumpJson(value).toStdString();
  }
}

}  // namespace
