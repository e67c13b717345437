// The stand-alone contacts page: where the navigation bar's taps go in the split and narrow
// layouts, and the back action that sends the application to the background instead of leaving.
#include "features/contacts/screens/contacts_page.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/contacts/screens/contacts_screen.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"

#include <QTest>

#include <gtest/gtest.h>

#include <stdexcept>

namespace contacts_page_test {

using tamrix::ContactsPage;
using tamrix::ContactsScreen;
using tamrix::Json;

namespace {

// Records what the page asks for through its ports. The lambdas capture this, so a Host must stay
// in place and outlive the page; the tests declare it before the theme host that owns the page,
// which is therefore destroyed first.
struct Host {
  bool split = false;
  bool moveFails = false;
  QStringList went;
  int calls = 0;
  int moves = 0;

  ContactsPage::Ports ports() {
    ContactsPage::Ports p;
    p.go = [this](QString location) { went << location; };
    // Reads the flag at the time of the call, so a change made after ports() still takes effect.
    p.isSplit = [this] { return split; };
    p.openCalls = [this] { ++calls; };
    p.moveToBackground = [this]() -> QCoro::Task<void> {
      // Counts before the possible throw, so a failed attempt is seen by the test as well.
      ++moves;
      if (moveFails) throw std::runtime_error("no host");
      co_return;
    };
    return p;
  }
};

TEST(ContactsPage, NavigationTapsFollowTheLayout) {
  struct Case {
    bool split;
    int index;
    QStringList went;
    int calls;
  };
  // In the split layout a tap becomes a tab location, such as index 3 to "/?tab=3". In the narrow
  // one index 3 leads to "/settings", index 1 opens the calls without navigating, and index 2 does
  // nothing.
  const Case cases[] = {
      {true, 1, {"/?tab=1"}, 0}, {true, 3, {"/?tab=3"}, 0}, {false, 3, {"/settings"}, 0},
      {false, 1, {}, 1},         {false, 0, {"/"}, 0},      {false, 2, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "split " << c.split << ", tab " << c.index);
    tamrix::ManualClock clock;
    Host host;
    host.split = c.split;
    tamrix::GlassThemeHost root;
    auto* page = new ContactsPage(host.ports(), clock, &root);
    page->setBody(nullptr);
    page->navBar()->activatePaintedControl(c.index);
    EXPECT_EQ(host.went, c.went);
    EXPECT_EQ(host.calls, c.calls);
  }
}

TEST(ContactsPage, BackSendsTheApplicationAwayAndAFailureOnlyLogs) {
  for (bool fails : {false, true}) {
    tamrix::ManualClock clock;
    Host host;
    host.moveFails = fails;
    tamrix::GlassThemeHost root;
    auto* page = new ContactsPage(host.ports(), clock, &root);
    page->setBody(nullptr);
    EXPECT_EQ(page->appBar()->objectName(), "contacts_app_bar");
    QTest::keyClick(page, Qt::Key_Escape);
    // The move runs as a coroutine, so the test waits for the count instead of reading it straight
    // after the key press.
    EXPECT_TRUE(tamrix::testing::waitUntil([&] { return host.moves == 1; }));
    EXPECT_TRUE(host.went.isEmpty()) << "the page stays";
  }
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesContactsPage, ScreenshotsStandAloneInBothThemes) {
  for (bool dark : {false, true}) {
    tamrix::ManualClock clock;
    Host host;
    std::vector<Json> rows = {
        Json{{"slot_id", "ANNA01"}, {"user_id", 7}, {"display_name", "Анна Смирнова"}, {"is_online", true}},
        Json{{"slot_id", "BORIS2"}, {"user_id", 8}, {"display_name", "Борис"}}};
    tamrix::ContactsScreenPorts ports;
    // The rows are captured by reference and must outlive the controller; each load hands out its
    // own copy.
    ports.loadRows = [&rows]() -> QCoro::Task<std::vector<Json>> {
      std::vector<Json> copy = rows;
      co_return copy;
    };
    ports.sync = [](bool) -> QCoro::Task<void> { co_return; };
    tamrix::ContactsScreenMemory memory;
    tamrix::ContactsScreenController controller(ports, false, &memory);
    // Loading finishes before the screen is built, so the picture shows the two rows.
    tamrix::testing::runTask(controller.load());
    const auto style = tamrix::GlassStyle::forDark(dark);
    // Declared after the controller, so the page and the screen inside it are destroyed while the
    // controller they use still exists.
    tamrix::GlassThemeHost root(style);
    root.resize(480, 820);
    auto* page = new ContactsPage(host.ports(), clock, &root);
    ContactsScreen::Actions actions;
    actions.add = [] {};
    page->setBody(new ContactsScreen(&controller, actions, 0));
    page->setGeometry(root.rect());
    root.show();
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&root, QString("contacts_standalone_%1").arg(dark ? "dark" : "light"))
                     .isEmpty());
  }
}

}  // namespace

}  // namespace contacts_page_test
