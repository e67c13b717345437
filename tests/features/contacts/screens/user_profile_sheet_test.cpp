// The user profile sheet: rows that leave it close it before the opener's action runs, rows
// without a way to act are disabled, and screenshots with 0, 1 and 3 avatars in both themes.
#include "features/contacts/screens/user_profile_sheet.h"

#include "design/glass_theme_host.h"
#include "services/media/avatar_cache_service.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

namespace user_profile_sheet_test {

using tamrix::AppButton;
using tamrix::AvatarItem;
using tamrix::Json;
using tamrix::UserProfileSheet;
using tamrix::UserProfileSheetModel;

namespace {

// One fixed reading of the clock, handed to build() and used to derive the last-seen time in the
// pictures, so the gap between the two stays one day whenever the tests run.
const QDateTime kNow(QDate(2025, 1, 18), QTime(12, 0));

// Builds a sheet model for the given user map with as many avatars as asked: 3 gives ids 1, 2 and
// 3 with id 1 as the main one, 0 gives an empty list. withActions switches the four can-flags
// together, so a test gets all of them or none.
UserProfileSheetModel model(const Json& user, int avatars, bool withActions) {
  UserProfileSheetModel::Facts facts;
  for (int i = 0; i < avatars; ++i) {
    AvatarItem item;
    item.id = i + 1;
    item.isMain = i == 0;
    facts.avatars.push_back(item);
  }
  facts.canMessage = withActions;
  facts.canCall = withActions;
  facts.canEdit = withActions;
  facts.canDelete = withActions;
  return UserProfileSheetModel::build(user, "Борис Петров", facts, kNow);
}

// Looks a row up by its object name at any depth below the sheet. The result is null when the
// sheet has no such button, which lets a test tell a row that was left out from one that is only
// disabled.
AppButton* row(QWidget& sheet, const char* name) { return sheet.findChild<AppButton*>(QString::fromLatin1(name)); }

TEST(UserProfileSheet, ARowClosesTheSheetBeforeTheOpenersActionRuns) {
  // Declared before the host, so it is destroyed after the host and the sheet parented to it.
  tamrix::AvatarCacheService avatars;
  tamrix::GlassThemeHost host;
  // The close callback and the actions append to this one list, so it records their order as well
  // as their number.
  std::vector<std::string> events;
  UserProfileSheet::Actions actions;
  actions.message = [&] { events.push_back("message"); };
  actions.openProfile = [&] { events.push_back("profile"); };
  actions.remove = [&] { events.push_back("delete"); };
  auto* sheet = new UserProfileSheet(
      model(Json{{"slot_id", "BOR001"}, {"user_id", 5}}, 1, true), actions, [&] { events.push_back("close"); }, avatars,
      &host);
  host.resize(420, 900);
  host.show();
  // The close callback only notes the event and does not destroy the sheet, so the same sheet
  // serves all three presses.
  for (const char* name : {"profile_write", "profile_open", "profile_delete"}) {
    AppButton* button = row(*sheet, name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->accessibleName().isEmpty()) << name;
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
  }
  // One pair for each press, with the close first. An action that ran before its close would swap
  // a pair and fail here.
  EXPECT_EQ(events, (std::vector<std::string>{"close", "message", "close", "profile", "close", "delete"}));
}

TEST(UserProfileSheet, WithoutASlotIdOrACallbackARowIsDisabled) {
  tamrix::AvatarCacheService avatars;
  tamrix::GlassThemeHost host;
  UserProfileSheet::Actions actions;
  // Both share callbacks are set, so for the share rows the missing slot_id is what disables them:
  // the user map below has only an id. The write and call rows lack both their callback and their
  // can-flag.
  actions.shareInApp = [](const QString&) {};
  actions.shareExternal = [](const QString&) {};
  // This sheet lives on the stack and is declared after its parent, so it is destroyed first and
  // leaves the host's children before the host would delete them.
  UserProfileSheet sheet(
      model(Json{{"id", 5}}, 0, false), actions, [] {}, avatars, &host);
  for (const char* name : {"profile_share_app", "profile_share_out", "profile_write", "profile_call"})
    EXPECT_FALSE(row(sheet, name)->isEnabled()) << name;
  // These rows are left out altogether, unlike the four above, which stay in the sheet and are
  // disabled.
  EXPECT_EQ(row(sheet, "profile_qr"), nullptr);
  EXPECT_EQ(row(sheet, "profile_edit"), nullptr);
  EXPECT_EQ(row(sheet, "profile_slot"), nullptr);
}

// "Открыть профиль" of a conversation-side sheet pushes the details page through the opener that
// knows the window's router; a sheet opened without one has nowhere to push it.
TEST(UserProfileSheet, FromAProfileTheDetailsPageOpensThroughTheLoadingsOpener) {
  tamrix::AvatarCacheService avatars;
  struct Case {
    const char* name;
    bool withOpener;
  };
  for (const Case c : {Case{"an opener given", true}, Case{"no opener", false}}) {
    SCOPED_TRACE(c.name);
    tamrix::GlassThemeHost root;
    root.resize(480, 900);
    root.show();
    std::vector<Json> opened;
    UserProfileSheet::Loading loading;
    // Without an opener the function stays empty, and the press below must then do nothing instead
    // of calling it.
    if (c.withOpener) loading.openProfile = [&opened](const Json& person) { opened.push_back(person); };
    tamrix::ProfileSheetVM vm;
    vm.profile = Json{{"display_name", "Борис"}};
    // The slot id sits in the facts while the profile map holds only the name. The opener has to
    // receive both in one map, which the two checks at the end look for.
    vm.facts.slotId = QStringLiteral("BORIS2");
    tamrix::GlassOverlay* overlay = UserProfileSheet::openFromProfile(&root, avatars, vm, {}, loading);
    ASSERT_NE(overlay, nullptr);
    auto* sheet = overlay->findChild<UserProfileSheet*>();
    ASSERT_NE(sheet, nullptr);
    AppButton* open = row(*sheet, "profile_open");
    ASSERT_NE(open, nullptr);
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Space);
    // An assertion and not an expectation, because opened[0] is read next and must exist.
    ASSERT_EQ(opened.size(), c.withOpener ? 1u : 0u);
    if (c.withOpener) {
      EXPECT_EQ(opened[0].value("slot_id", std::string()), "BORIS2");
      EXPECT_EQ(opened[0].value("display_name", std::string()), "Борис");
    }
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesUserProfileSheet, NoneOneAndThreeAvatarsInBothThemes) {
  tamrix::AvatarCacheService avatars;
  const Json user{{"slot_id", "BOR001"},
                  {"user_id", 5},
                  {"about", "Пишите в любое время"},
                  {"role", "admin"},
                  {"email", "boris@example.org"},
                  {"last_seen_at", kNow.addDays(-1).toSecsSinceEpoch()}};
  // Two themes times three avatar counts give six pictures, with names such as
  // user_profile_sheet_3_dark.
  for (bool dark : {false, true}) {
    for (int pictures : {0, 1, 3}) {
      const auto style = tamrix::GlassStyle::forDark(dark);
      tamrix::GlassThemeHost root(style);
      root.setAutoFillBackground(true);
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.surface);
      root.setPalette(pal);
      root.resize(420, 900);
      UserProfileSheet::Actions actions;
      actions.message = [] {};
      // No avatars goes together with no can-flags here, so the pictures for 0 also show the sheet
      // without its actions.
      auto* sheet = new UserProfileSheet(
          model(user, pictures, pictures != 0), actions, [] {}, avatars, &root);
      sheet->setGeometry(root.rect());
      const QString name = QString("user_profile_sheet_%1_%2").arg(pictures).arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}

}  // namespace

namespace {

// Opened over what the opener knew, the sheet follows what it loads itself: the gallery and the
// server profile's text replace the empty counter and the map's text in place.
TEST(UserProfileSheetLoading, TheOpenSheetFollowsItsOwnLoads) {
  tamrix::AvatarCacheService avatars;
  tamrix::GlassThemeHost root;
  root.resize(480, 900);
  root.show();
  tamrix::ContactDetailsPorts ports;
  ports.baseUrl = QStringLiteral("https://api.example");
  ports.avatars = [](int64_t) -> QCoro::Task<Json> {
    Json list = Json::array();
    // The second entry is the main one, not the first, so the last check can tell a reordered list
    // from the order in which the port returned it.
    for (int i = 1; i <= 3; ++i)
      list.push_back(Json{{"id", i}, {"avatar_url", QString("/a/%1.png").arg(i).toStdString()}, {"is_main", i == 2}});
    co_return Json{{"avatars", list}};
  };
  // This text differs from the about text in the loader's map, so the check at the end shows which
  // of the two the sheet displays.
  ports.about = [](QString) -> QCoro::Task<std::optional<QString>> {
    co_return std::optional<QString>(QStringLiteral("С сервера"));
  };
  auto* loader = new tamrix::UserProfileSheetLoader(Json{{"slot_id", "BORIS2"}, {"id", 8}, {"about", "из карты"}},
                                                    QStringLiteral("Борис"), {}, ports);
  // Read before open(), while no avatar is known yet, hence position 0 of 0.
  EXPECT_EQ(loader->model().counter, "0/0");
  tamrix::GlassOverlay* overlay = UserProfileSheet::open(&root, avatars, loader, {});
  ASSERT_NE(overlay, nullptr);
  // The loads finish on the event loop, so each poll looks the sheet up afresh and treats a
  // missing one as not ready. The counter 1/3 means the first of the three loaded avatars is
  // shown.
  EXPECT_TRUE(tamrix::testing::waitUntil([&] {
    auto* sheet = overlay->findChild<UserProfileSheet*>();
    return sheet && sheet->model().counter == "1/3";
  }));
  auto* sheet = overlay->findChild<UserProfileSheet*>();
  EXPECT_EQ(sheet->model().about, "С сервера");
  EXPECT_EQ(sheet->model().avatars.front().id, 2) << "the main one first";
}

}  // namespace

}  // namespace user_profile_sheet_test
