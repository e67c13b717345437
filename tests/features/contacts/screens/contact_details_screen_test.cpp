// The contact details page: two columns from 900 px without the "Обновление" card, one column
// with it below; leaving actions close the page first; screenshots wide and narrow, both themes.
#include "features/contacts/screens/contact_details_screen.h"

#include "design/glass_theme_host.h"
#include "services/media/avatar_cache_service.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/app_button.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace contact_details_screen_test {

using tamrix::AppButton;
using tamrix::ContactDetailsController;
using tamrix::ContactDetailsPorts;
using tamrix::ContactDetailsScreen;
using tamrix::ContactPublicKey;
using tamrix::Json;
using tamrix::OutgoingEncryptionDecision;
using tamrix::OutgoingEncryptionMode;
using tamrix::PersonChatEntry;
using tamrix::testing::runTask;

namespace {

// kPerson computes its last_seen_at from this value during static initialization, so this
// definition has to stay above it.
const QDateTime kNow(QDate(2025, 1, 18), QTime(12, 0));

// chatsFail breaks the chats port alone; the contact, the key and the decision still answer, so a
// failed refresh here means that one source out of several failed.
ContactDetailsPorts ports(bool chatsFail) {
  ContactDetailsPorts p;
  p.now = [] { return kNow; };
  // The person is in the book; its entry reaches the page only with a whole refresh.
  p.contact = [](QString slot) -> QCoro::Task<std::optional<tamrix::Contact>> {
    tamrix::Contact contact;
    contact.id = slot;
    contact.userId = 42;
    co_return contact;
  };
  p.storedKey = [](int64_t userId) -> QCoro::Task<std::optional<ContactPublicKey>> {
    ContactPublicKey key;
    key.userId = userId;
    key.publicKey = "RSA-PUBLIC:v1:c0ffee:10001";
    key.source = "qr_mutual";
    key.isMutualQrVerified = true;
    key.updatedAt = QDateTime(QDate(2025, 1, 2), QTime(9, 0));
    co_return key;
  };
  p.chats = [chatsFail]() -> QCoro::Task<Json> {
    // chatsFail lives in the lambda object and not in the coroutine's frame, so the ports must
    // still exist when the task runs. The exception reaches whoever awaits the task.
    if (chatsFail) throw std::runtime_error("[503] Сервер недоступен");
    Json chats = Json::array();
    // User 42 is the person of kPerson, which makes this the direct chat that
    // "contact_open_direct" opens as "chat 8".
    chats.push_back(Json{{"id", 8},
                         {"type", "direct"},
                         {"preview_text", "До завтра!"},
                         {"updated_at", "2025-01-18T08:00:00Z"},
                         {"members", Json::array({Json{{"user_id", 1}}, Json{{"user_id", 42}}})}});
    // Gives groups 20 to 23, created on 10 to 13 January. The loop index is the last digit of the
    // day, so it must stay below 10 for the date to remain valid.
    for (int i = 0; i < 4; ++i)
      chats.push_back(Json{{"id", 20 + i},
                           {"type", "group"},
                           {"title", QString("Группа %1").arg(i + 1).toStdString()},
                           {"created_at", QString("2025-01-1%1T10:00:00Z").arg(i).toStdString()},
                           {"members", Json::array({Json{{"user_id", 42}}})}});
    co_return chats;
  };
  p.decision = [](Json) -> QCoro::Task<OutgoingEncryptionDecision> {
    OutgoingEncryptionDecision decision;
    decision.mode = OutgoingEncryptionMode::e2eLocalVerified;
    co_return decision;
  };
  return p;
}

const Json kPerson{{"slot_id", "BOB001"},
                   {"user_id", 42},
                   {"display_name", "Борис"},
                   {"name", "Boris P."},
                   {"about", "Пишите в любое время"},
                   {"last_seen_at", kNow.addSecs(-3600).toSecsSinceEpoch()},
                   {"added_at", "2024-05-01T08:00:00Z"},
                   // The opener's avatar: with it a failed refresh leaves the snapshot on screen.
                   {"avatar_url", "/avatars/bob.png"}};

// Returns null when no such button exists below root; the tests use that both to demand a button
// and to prove its absence.
AppButton* button(QWidget& root, const char* name) { return root.findChild<AppButton*>(QString::fromLatin1(name)); }

TEST(ContactDetailsScreen, TheUpdateCardShowsOnlyInOneColumnAfterAFailedRefresh) {
  tamrix::AvatarCacheService avatars;
  // The two widths lie on either side of the switch: 899 must still give one column and 900
  // already two.
  for (int width : {899, 900}) {
    tamrix::GlassThemeHost root;
    ContactDetailsController controller(kPerson, ports(true));
    auto* screen = new ContactDetailsScreen(&controller, {}, avatars, &root);
    screen->resize(width, 900);
    runTask(controller.refresh());
    // Delivers the events posted during the refresh before the widget tree is searched.
    QCoreApplication::processEvents();
    EXPECT_EQ(screen->isTwoColumn(), width >= 900) << width;
    EXPECT_EQ(screen->findChild<QWidget*>("contact_update") != nullptr, width < 900) << width;
    EXPECT_NE(screen->findChild<QWidget*>("contact_overview"), nullptr) << width;
  }
}

TEST(ContactDetailsScreen, LeavingActionsCloseThePageFirstAndDeleteAsksBefore) {
  tamrix::AvatarCacheService avatars;
  tamrix::GlassThemeHost root;
  ContactDetailsController controller(kPerson, ports(false));
  // The chats are loaded before the screen is built, so the direct chat is already known when its
  // button is looked up.
  runTask(controller.refresh());
  std::vector<std::string> events;
  // Keeps the answer callback beyond confirmDelete, so the test can decide later and answer twice.
  std::function<void(bool)> pendingAnswer;
  ContactDetailsScreen::Actions actions;
  actions.close = [&] { events.push_back("close"); };
  actions.message = [&] { events.push_back("message"); };
  actions.remove = [&] { events.push_back("delete"); };
  actions.openChat = [&](const PersonChatEntry& entry) { events.push_back("chat " + std::to_string(entry.id)); };
  actions.confirmDelete = [&](std::function<void(bool)> answer) {
    events.push_back("ask");
    pendingAnswer = std::move(answer);
  };
  ContactDetailsScreen screen(&controller, actions, avatars, &root);
  screen.resize(600, 1400);
  for (const char* name : {"contact_write", "contact_open_direct", "contact_delete"}) {
    AppButton* b = button(screen, name);
    // A missing button ends the test here, before the pointer is used.
    ASSERT_NE(b, nullptr) << name;
    b->setFocus();
    QTest::keyClick(b, Qt::Key_Return);
  }
  // Calling an empty std::function would throw, so the test stops here if the delete button never
  // asked.
  ASSERT_TRUE(pendingAnswer);
  // The refusal adds no event. The consent adds "close" and then "delete", which gives the last
  // two entries of the list below, right after "ask".
  pendingAnswer(false);
  pendingAnswer(true);
  EXPECT_EQ(events, (std::vector<std::string>{"close", "message", "close", "chat 8", "ask", "close", "delete"}));
  // Without the opener's callbacks their buttons are absent.
  ContactDetailsScreen bare(&controller, {}, avatars, &root);
  EXPECT_EQ(button(bare, "contact_call"), nullptr);
  EXPECT_EQ(button(bare, "contact_edit"), nullptr);
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesContactDetailsScreen, WideAndNarrowInBothThemes) {
  tamrix::AvatarCacheService avatars;
  for (bool dark : {false, true}) {
    for (int width : {1000, 420}) {
      const auto style = tamrix::GlassStyle::forDark(dark);
      tamrix::GlassThemeHost root(style);
      // The root paints the scheme's background itself, so areas the screen leaves unpainted still
      // show the theme's colour in the picture.
      root.setAutoFillBackground(true);
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.background);
      root.setPalette(pal);
      root.resize(width, width > 900 ? 1100 : 1800);
      // The narrow picture gets the failing chats port and so shows the update card; the wide one
      // gets a full set of chats.
      ContactDetailsController controller(kPerson, ports(width < 900));
      runTask(controller.refresh());
      ContactDetailsScreen::Actions actions;
      // Empty lambdas still count as set callbacks, which is enough for buttons that appear only
      // when the opener supplies their action.
      actions.message = [] {};
      actions.call = [] {};
      actions.remove = [] {};
      actions.shareExternal = [](const QString&, const QString&) {};
      actions.showQr = [](const QString&, const ContactPublicKey&, const QString&) {};
      auto* screen = new ContactDetailsScreen(&controller, actions, avatars, &root);
      // Takes over the root's size, so it has to come after the root's resize.
      screen->setGeometry(root.rect());
      const QString name =
          QString("contact_details_%1_%2").arg(width > 900 ? "wide" : "narrow").arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}

}  // namespace

}  // namespace contact_details_screen_test
