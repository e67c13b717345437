#include "widgets/app_bar/searchable_glass_app_bar.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "widgets/app_bar/glass_search_controller.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

using namespace tamrix;

class MemoryHistory : public RecentSearchHistory {
public:
  QStringList entries(const QString& key) override { return _entries[key]; }
  void remember(const QString& key, const QString& text) override { _entries[key].prepend(text); }
  std::map<QString, QStringList> _entries;
};

// A screen that owns a search bar: records what the bar reports and can rebuild it with a new
// configuration, as the owner of a real screen does.
struct Owner : ::testing::Test {
  ManualClock clock;
  MemoryHistory history;
  GlassThemeHost host{[] {
    GlassStyle s = GlassStyle::darkStyle();
    s.reduceAnimations = true;
    return s;
  }()};
  std::vector<QString> changes;
  int closes = 0;
  SearchableGlassAppBar* bar = nullptr;

  SearchableGlassAppBar::Config config(std::optional<QString> query = std::nullopt, QVariant scope = 0) {
    SearchableGlassAppBar::Config c;
    c.title = "Чаты";
    c.searchHint = "Поиск";
    c.onSearchChanged = [this](const QString& q) { changes.push_back(q); };
    c.onSearchClosed = [this] { ++closes; };
    c.searchQuery = std::move(query);
    c.searchScopeKey = std::move(scope);
    c.historyKey = "  chats  ";
    return c;
  }
  void make(SearchableGlassAppBar::Config c) {
    host.resize(600, 80);
    bar = new SearchableGlassAppBar(std::move(c), &history, clock, &host);
    bar->setGeometry(0, 0, 600, bar->height());
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
  }
  void nextFrame() {
    bool ran = false;
    FrameScheduler::instance().addPostFrameCallback([&] { ran = true; });
    ASSERT_TRUE(waitUntil([&] { return ran; }, 2000ms));
  }
};

TEST_F(Owner, TypingReportsAndAnEchoInTheSameFrameChangesNothing) {
  make(config());
  EXPECT_EQ(bar->form(), 0);
  bar->openSearch();
  EXPECT_TRUE(bar->isSearching());
  bar->typeText("о");
  EXPECT_EQ(changes, std::vector<QString>{"о"});
  // The owner echoes the text back before the frame ends, and the user has typed on meanwhile.
  bar->field()->setText("от");
  bar->setConfig(config(QStringLiteral("о")));
  EXPECT_EQ(bar->text(), "от");
  nextFrame();
  // Same scope, the query goes from a text to none: the field keeps its text.
  bar->setConfig(config(std::nullopt));
  EXPECT_EQ(bar->text(), "от");
}

TEST_F(Owner, AScopeSwitchWithAnEmptyQueryClosesQuietlyUnlessJustOpened) {
  make(config(std::nullopt, 0));
  bar->openSearch();
  clock.advance(1000ms);
  bar->setConfig(config(QStringLiteral(""), 1));
  EXPECT_TRUE(bar->isSearching());  // opened by the button less than 1.5 s ago

  bar->setConfig(config(std::nullopt, 1));
  clock.advance(1000ms);
  bar->setConfig(config(QStringLiteral(""), 2));
  EXPECT_FALSE(bar->isSearching());
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(history._entries.empty());
}

TEST_F(Owner, AScopeSwitchWithAQueryOpensWithTheText) {
  make(config(std::nullopt, 0));
  bar->setConfig(config(QStringLiteral("отчёт"), 1));
  EXPECT_TRUE(bar->isSearching());
  EXPECT_EQ(bar->form(), 1);
  EXPECT_EQ(bar->text(), "отчёт");
  EXPECT_EQ(bar->field()->cursorPosition(), 5);
  EXPECT_TRUE(changes.empty());
}

TEST_F(Owner, StartsInSearchModeWithAnInitialQuery) {
  make(config(QStringLiteral("док")));
  EXPECT_TRUE(bar->isSearching());
  EXPECT_EQ(bar->text(), "док");
}

TEST_F(Owner, ViewsOfTheConfigGoWithTheBarEvenWhenItsSearchFormNeverPlacedThem) {
  for (const bool searching : {false, true}) {
    SCOPED_TRACE(searching);
    SearchableGlassAppBar::Config c = config(searching ? std::optional<QString>(QStringLiteral("док")) : std::nullopt);
    QPointer<QWidget> leading = new QWidget;
    QPointer<QWidget> accessory = new QWidget;
    QPointer<QWidget> action = new QWidget;
    c.leading = leading;
    c.titleAccessory = accessory;
    c.actions = {action};
    make(std::move(c));
    ASSERT_EQ(bar->isSearching(), searching);
    delete bar;
    EXPECT_FALSE(leading);
    EXPECT_FALSE(accessory);
    EXPECT_FALSE(action);
  }
}

TEST_F(Owner, ClosingRecordsTheTrimmedQueryAndReportsEmpty) {
  make(config());
  bar->openSearch();
  bar->typeText("  отчёт  ");
  bar->closeSearch();
  EXPECT_FALSE(bar->isSearching());  // no animation: the normal form returns at once
  EXPECT_EQ(bar->form(), 0);
  EXPECT_EQ(changes.back(), "");
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(history.entries("chats"), QStringList{"отчёт"});

  // A blank field records nothing; neither does a blank history key.
  bar->openSearch();
  bar->typeText("   ");
  bar->closeSearch();
  EXPECT_EQ(history.entries("chats").size(), 1);
  auto c = config();
  c.historyKey = "  ";
  bar->setConfig(c);
  EXPECT_FALSE(bar->historyEnabled());
  bar->openSearch();
  bar->typeText("новое");
  bar->closeSearch();
  EXPECT_EQ(history.entries("chats").size(), 1);
}

TEST_F(Owner, ClearingAllFiltersWithoutAnOwnerHandler) {
  auto c = config();
  c.compactInline = true;
  c.filtersActive = true;
  c.showDateRangeButton = true;
  make(c);
  EXPECT_EQ(bar->form(), 2);
  bar->openSearch();
  bar->typeText("план");
  bar->clearAllFilters();
  EXPECT_FALSE(bar->isSearching());
  EXPECT_EQ(bar->text(), "");
  EXPECT_FALSE(bar->effectiveDateRange());
  EXPECT_EQ(history.entries("chats"), QStringList{"план"});
  EXPECT_EQ(closes, 1);
}

TEST_F(Owner, ControllerClosesTheAttachedBar) {
  GlassSearchController detached;
  QSignalSpy spy(&detached, &GlassSearchController::changed);
  EXPECT_FALSE(detached.isSearching());
  detached.closeSearch();
  EXPECT_EQ(spy.count(), 1);

  GlassSearchController controller;
  auto c = config();
  c.searchController = &controller;
  make(c);
  bar->openSearch();
  EXPECT_TRUE(controller.isSearching());
  controller.closeSearch();
  EXPECT_FALSE(controller.isSearching());
  EXPECT_EQ(closes, 1);
  // The bar goes first: the controller is left detached and harmless.
  delete bar;
  EXPECT_FALSE(controller.isAttached());
  controller.closeSearch();
}

// The recent queries from the keyboard and for screen readers: the title reads as text, each
// query is a list item that Tab reaches, and Enter on one puts it in the field.
TEST_F(Owner, RecentQueriesFromTheKeyboard) {
  history._entries["chats"] = QStringList{"отчёт", "план"};
  make(config(QStringLiteral("x")));
  QApplication::setActiveWindow(&host);
  ASSERT_TRUE(host.isActiveWindow());
  bar->showSearchHistory();
  auto* panel = host.findChild<QWidget*>(QStringLiteral("search_history_panel"));
  ASSERT_TRUE(panel);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(panel);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role(), QAccessible::List);
  ASSERT_EQ(node->childCount(), 3);
  EXPECT_EQ(node->child(0)->role(), QAccessible::StaticText);
  EXPECT_TRUE(node->child(0)->actionInterface()->actionNames().isEmpty());
  EXPECT_EQ(node->child(1)->role(), QAccessible::ListItem);
  EXPECT_EQ(node->child(1)->text(QAccessible::Name), QStringLiteral("отчёт"));
  EXPECT_EQ(node->child(2)->text(QAccessible::Name), QStringLiteral("план"));
  // Opening put the focus on the first query; Tab moves to the second, Enter takes it.
  ASSERT_TRUE(panel->hasFocus());
  EXPECT_TRUE(node->child(1)->state().focused);
  QTest::keyClick(panel, Qt::Key_Tab);
  EXPECT_TRUE(node->child(2)->state().focused);
  QTest::keyClick(panel, Qt::Key_Return);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), QStringLiteral("план"));
}

}  // namespace
