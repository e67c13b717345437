/*
 * Checks UserProfileSheetModel::build by its result alone: a person map, a name, a set of facts
 * and a time go in, and the finished texts and flags come out. The tests mostly keep the map and
 * change one fact, or keep the facts and change the map, then build again, so a difference between
 * two models can be traced to that one change. The time is fixed, which keeps the results
 * independent of the day of the run.
 */
#include "features/contacts/controllers/user_profile_sheet_model.h"

#include <gtest/gtest.h>

namespace user_profile_sheet_model_test {

using tamrix::AvatarItem;
using tamrix::ContactPublicKey;
using tamrix::Json;
using tamrix::UserProfileSheetModel;

namespace {

const QDateTime kNow(QDate(2025, 1, 18), QTime(12, 0));

// Ids and picture names count from 1 and the first entry is the main one; a count of 0 gives an
// empty list.
std::vector<AvatarItem> avatars(int count) {
  std::vector<AvatarItem> items;
  for (int i = 0; i < count; ++i) {
    AvatarItem item;
    item.id = i + 1;
    item.url = QStringLiteral("https://api.example/a/%1.png").arg(i + 1);
    item.isMain = i == 0;
    items.push_back(item);
  }
  return items;
}

TEST(UserProfileSheetModel, TheAvatarHeaderFollowsTheListAndThePage) {
  struct Case {
    int count;
    int page;
    const char* counter;
    const char* caption;
    bool dots;
  };
  const std::vector<Case> cases = {
      {0, 0, "0/0", "Аватар не установлен", false},
      {1, 0, "1/1", "Нажмите для просмотра", false},
      {3, 1, "2/3", "Листайте аватары", true},
      // A page beyond a list that shrank is held to its last entry.
      {3, 7, "3/3", "Листайте аватары", true},
  };
  for (const Case& c : cases) {
    UserProfileSheetModel::Facts facts;
    facts.avatars = avatars(c.count);
    facts.pageIndex = c.page;
    const auto model = UserProfileSheetModel::build(Json{{"slot_id", "BOB001"}}, "Боб", facts, kNow);
    EXPECT_EQ(model.counter, QString::fromUtf8(c.counter)) << c.count;
    EXPECT_EQ(model.caption, QString::fromUtf8(c.caption)) << c.count;
    EXPECT_EQ(model.showDots, c.dots) << c.count;
  }
  // One entry without a picture cannot be viewed.
  UserProfileSheetModel::Facts facts;
  // The list has one entry but its url is unset, so the caption is that of an empty list: the
  // count alone does not decide it.
  facts.avatars = {AvatarItem{}};
  EXPECT_EQ(UserProfileSheetModel::build(Json::object(), "Боб", facts, kNow).caption, "Аватар не установлен");
}

TEST(UserProfileSheetModel, WithoutASlotIdNothingIsSharedAndTheQrRowNeedsTheOpener) {
  ContactPublicKey key;
  key.userId = 9;
  key.publicKey = "RSA-PUBLIC:v1:ab:10001";
  key.source = "server";
  UserProfileSheetModel::Facts facts;
  // The key is present in all three builds below, so a missing qrKey comes from the missing slot
  // id and not from a missing key.
  facts.storedKey = key;

  const Json noSlot{{"id", 9}, {"display_name", "Боб"}};
  auto model = UserProfileSheetModel::build(noSlot, "Боб", facts, kNow);
  EXPECT_FALSE(model.canShare);
  EXPECT_FALSE(model.showQrRow);
  EXPECT_FALSE(model.qrKey);
  EXPECT_EQ(model.heroTag, "contact-profile-avatar-");
  // The opener's fallback brings the row back but still yields no key for the sheet to show
  // itself.
  facts.hasShowQrFallback = true;
  model = UserProfileSheetModel::build(noSlot, "Боб", facts, kNow);
  EXPECT_TRUE(model.showQrRow);
  EXPECT_FALSE(model.qrKey);

  // With a slot id the sheet shows the card itself.
  model = UserProfileSheetModel::build(Json{{"id", 9}, {"slot_id", " BOB001 "}}, "Боб", facts, kNow);
  EXPECT_TRUE(model.canShare);
  // Stops here when the key is absent, because the next check dereferences it.
  ASSERT_TRUE(model.qrKey);
  EXPECT_EQ(model.qrKey->publicKey, key.publicKey);
  EXPECT_EQ(model.trust.text, "Ключ получен");
}

TEST(UserProfileSheetModel, TheServerProfileTextReplacesTheMapsAndContactsAreTextsOnly) {
  // The phone is a JSON number, not a text, and is therefore left out of the model, while the
  // padded texts come back trimmed.
  const Json user{{"about", " из карты "}, {"email", " bob@example.org "}, {"phone", 79001234567}, {"role", "admin"}};
  UserProfileSheetModel::Facts facts;
  auto model = UserProfileSheetModel::build(user, "Боб", facts, kNow);
  EXPECT_EQ(model.about, "из карты");
  EXPECT_EQ(model.email, "bob@example.org");
  EXPECT_FALSE(model.phone);
  EXPECT_EQ(model.role, "Администратор");
  // A text that is set but empty still replaces the map's; only an unset one, as in the build
  // above, lets "из карты" through.
  facts.about = QString("");
  EXPECT_EQ(UserProfileSheetModel::build(user, "Боб", facts, kNow).about, "");
}

}  // namespace

}  // namespace user_profile_sheet_model_test
