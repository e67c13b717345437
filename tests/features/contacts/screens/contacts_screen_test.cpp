// The contacts screen's bodies: the failed-sync banner over saved rows, the failed-refresh state
// and the ordinary empty state; a tapped card opens its chat; screenshots in both themes.
#include "features/contacts/screens/contacts_screen.h"

#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_card.h"

#include <QTest>

#include <gtest/gtest.h>

using tamrix::ContactsScreen;
using tamrix::ContactsScreenController;
using tamrix::ContactsScreenPorts;
using tamrix::Json;
using tamrix::testing::runTask;

namespace {

struct Book {
  std::vector<Json> rows;
  ContactsScreenPorts::SyncFlags flags;
  ContactsScreenPorts ports() {
    ContactsScreenPorts p;
    p.loadRows = [this]() -> QCoro::Task<std::vector<Json>> {
      std::vector<Json> copy = rows;
      co_return copy;
    };
    p.sync = [](bool) -> QCoro::Task<void> { co_return; };
    p.syncFlags = [this] { return flags; };
    p.verified = [](int64_t userId) -> QCoro::Task<std::optional<bool>> { co_return userId == 7; };
    return p;
  }
};

std::vector<Json> savedRows() {
  return {Json{{"slot_id", "ANNA01"}, {"user_id", 7}, {"display_name", "Анна Смирнова"}, {"is_online", true}},
          Json{{"slot_id", "BORIS2"},
               {"user_id", 8},
               {"display_name", "Борис"},
               {"last_seen_at", QDateTime::currentDateTime().addSecs(-7200).toSecsSinceEpoch()}}};
}

TEST(ContactsScreen, EachBodyAndACardOpensItsChat) {
  struct Case {
    const char* label;
    std::vector<Json> rows;
    ContactsScreenPorts::SyncFlags flags;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"saved rows, server down", savedRows(), {true, false, QString("failed")}, "contacts_sync_banner"},
      {"nothing saved, server down", {}, {true, false, QString("failed")}, "contacts_sync_failed"},
      {"a well-formed empty list", {}, {false, true, QString("ok")}, "contacts_empty"},
  };
  for (const Case& c : cases) {
    for (bool dark : {false, true}) {
      Book book{c.rows, c.flags};
      ContactsScreenController controller(book.ports(), true, nullptr);
      const auto style = tamrix::GlassStyle::forDark(dark);
      tamrix::GlassThemeHost root(style);
      root.setAutoFillBackground(true);
      QPalette pal = root.palette();
      pal.setColor(QPalette::Window, style.scheme.background);
      root.setPalette(pal);
      root.resize(420, 640);
      std::vector<std::string> opened;
      ContactsScreen::Actions actions;
      actions.openChat = [&](const Json& row) { opened.push_back(row.value("slot_id", std::string())); };
      actions.add = [] {};
      auto* screen = new ContactsScreen(&controller, actions, 12, &root);
      screen->setGeometry(root.rect());
      runTask(controller.load());
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screen->findChild<QWidget*>(c.shown) != nullptr; }))
          << c.label;
      if (!c.rows.empty()) {
        ASSERT_TRUE(tamrix::testing::waitUntil([&] { return controller.verification().size() == 2; }));
        auto cards = screen->findChildren<tamrix::GlassCard*>("contact_card");
        ASSERT_EQ(cards.size(), 2) << c.label;
        EXPECT_NE(screen->findChild<QWidget*>("contact_verified"), nullptr);
        cards.front()->setFocus();
        QTest::keyClick(cards.front(), Qt::Key_Space);
        EXPECT_EQ(opened, std::vector<std::string>{"ANNA01"}) << c.label;
      }
      const QString name = QString("contacts_%1_%2").arg(c.shown).arg(dark ? "dark" : "light");
      EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, name).isEmpty());
    }
  }
}

}  // namespace
