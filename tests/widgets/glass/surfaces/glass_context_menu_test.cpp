// The anchored glass menu over a real window on the test clock: it opens and closes in its times,
// takes no focus, closes on Esc and outside taps, runs a chosen action before its waiter resumes
// and nothing for a dimmed item, blurs its backdrop once, and the wrapper's rules.
#include "widgets/glass/surfaces/glass_context_menu.h"

#include "design/glass_theme_host.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

using Phase = GlassContextMenuState::Phase;

// Counts the Esc presses that reach a widget.
struct EscCounter : QObject {
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) ++count;
    return false;
  }
};

struct MenuWindow {
  ManualClock clock;
  // Before the host: a menu still open when the window goes resumes its waiter, which writes here.
  QStringList log;
  std::unique_ptr<GlassThemeHost> host;
  QLineEdit* field = nullptr;

  explicit MenuWindow(bool dark = true, QSize size = {1000, 800}) {
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    QPalette background = host->palette();
    background.setColor(QPalette::Window, GlassStyle::forDark(dark).scheme.background);
    host->setPalette(background);
    host->setAutoFillBackground(true);
    host->resize(size);
    field = new QLineEdit(host.get());
    field->setGeometry(20, 20, 200, 30);
    host->show();
    host->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(host.get()));
    field->setFocus();
  }

  std::vector<GlassMenuItem> items(int n, bool withDimmed = false) {
    std::vector<GlassMenuItem> out;
    for (int i = 0; i < n; ++i) {
      GlassMenuItem item{GlassIcon::info, QStringLiteral("Пункт %1").arg(i), nullptr, i == n - 1};
      if (!(withDimmed && i == 1)) item.action = [this, i] { log << QStringLiteral("action %1").arg(i); };
      out.push_back(std::move(item));
    }
    return out;
  }

  GlassContextMenu::Options options() {
    GlassContextMenu::Options o;
    o.clock = &clock;
    return o;
  }

  // Opens and records when the caller's wait resumed.
  GlassContextMenu* open(QRectF anchor, std::vector<GlassMenuItem> items, GlassContextMenu::Options o) {
    [](QCoro::Task<void> shown, QStringList* log) -> QCoro::Task<void> {
      co_await std::move(shown);
      log->append("resumed");
    }(GlassContextMenu::show(anchor, host.get(), std::move(items), std::move(o)), &log);
    return GlassContextMenu::shownOver(host.get());
  }

  void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }
};

TEST(GlassContextMenu, OpensAndClosesInItsTimesWithoutTakingTheFocus) {
  MenuWindow w;
  GlassContextMenu* menu = w.open(QRectF(100, 600, 200, 60), w.items(3), w.options());
  ASSERT_NE(menu, nullptr);
  QPointer<GlassContextMenu> guard(menu);
  EXPECT_EQ(menu->geometry(), w.host->rect());
  EXPECT_EQ(menu->state().phase(), Phase::opening);
  EXPECT_EQ(QApplication::focusWidget(), w.field);
  // An anchor in the lower half: the menu stands above it.
  EXPECT_LE(menu->menuBox().bottom(), 600);
  w.clock.advance(199ms);
  EXPECT_EQ(menu->state().phase(), Phase::opening);
  w.clock.advance(1ms);
  EXPECT_EQ(menu->state().phase(), Phase::open);

  // Esc, though the focus stays in the field, closes it; the field never sees the key.
  QTest::keyClick(w.field, Qt::Key_Escape);
  EXPECT_EQ(menu->state().phase(), Phase::closing);
  EXPECT_EQ(w.log, QStringList{"resumed"});
  EXPECT_EQ(QApplication::focusWidget(), w.field);
  // While it fades, the keys and the pointer reach the page again.
  EscCounter escapes;
  w.field->installEventFilter(&escapes);
  QTest::keyClick(w.field, Qt::Key_Escape);
  EXPECT_EQ(escapes.count, 1);
  EXPECT_EQ(w.host->childAt(500, 400), nullptr);
  w.clock.advance(119ms);
  EXPECT_TRUE(menu->isVisible());
  w.clock.advance(1ms);
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(GlassContextMenu::shownOver(w.host.get()), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

TEST(GlassContextMenu, TapsOnItemsDimmedItemsAndTheDimmedArea) {
  struct Case {
    const char* name;
    int target;  // an item's index; -1 for the dim layer
    QStringList log;
  };
  for (const Case& k : std::vector<Case>{
           {"enabled item", 0, {"action 0", "resumed"}},
           {"destructive item", 2, {"action 2", "resumed"}},
           {"dimmed item", 1, {"resumed"}},
           {"dim layer", -1, {"resumed"}},
       }) {
    SCOPED_TRACE(k.name);
    MenuWindow w;
    GlassContextMenu* menu = w.open(QRectF(100, 100, 200, 60), w.items(3, true), w.options());
    ASSERT_NE(menu, nullptr);
    w.clock.advance(200ms);
    if (k.target >= 0) {
      w.click(menu->itemWidgets().at(size_t(k.target)));
    } else {
      QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(900, 700));
    }
    EXPECT_EQ(menu->state().phase(), Phase::closing);
    EXPECT_EQ(w.log, k.log);
    // A second tap while it fades chooses nothing more.
    w.click(menu->itemWidgets().at(0));
    EXPECT_EQ(w.log, k.log);
  }
}

TEST(GlassContextMenu, AReactionRunsItsHandlerBeforeTheWaiterAndAnIconOnlyMenuIsNarrow) {
  MenuWindow w;
  GlassContextMenu::Options o = w.options();
  o.quickReactions = {QStringLiteral("👍"), QStringLiteral("❤"), QStringLiteral("➕")};
  o.onReactionSelected = [&](const QString& emoji) { w.log << emoji; };
  o.iconOnly = true;
  GlassContextMenu* menu = w.open(QRectF(300, 200, 200, 60), w.items(2), std::move(o));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->menuBox().width(), 140);
  // Below the anchor, the reaction row first, the menu 62 px further down.
  EXPECT_EQ(menu->reactionBarBox().top(), 200 + 60 + 10 + 12);
  w.clock.advance(200ms);
  EXPECT_EQ(menu->reactionBarBox().top(), 200 + 60 + 10);
  EXPECT_EQ(menu->menuBox().top(), 200 + 60 + 8 + 62);
  ASSERT_EQ(menu->reactionWidgets().size(), 3u);
  w.click(menu->reactionWidgets()[1]);
  EXPECT_EQ(w.log, (QStringList{QStringLiteral("❤"), "resumed"}));
}

TEST(GlassContextMenu, NineItemsScrollAndThePanelsBlurOneCopyOfTheWindow) {
  MenuWindow w;
  const int before = BackdropBlurCache::backdropBlurCount();
  GlassContextMenu* menu = w.open(QRectF(100, 100, 200, 60), w.items(9), w.options());
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->menuScrolls());
  EXPECT_EQ(menu->menuBox().height(), 380);
  for (int frame = 0; frame < 14; ++frame) {
    w.host->grab();
    w.clock.advance(16ms);
  }
  w.host->grab();
  EXPECT_EQ(BackdropBlurCache::backdropBlurCount() - before, 1);
  MenuWindow w8;
  GlassContextMenu* eight = w8.open(QRectF(100, 100, 200, 60), w8.items(8), w8.options());
  ASSERT_NE(eight, nullptr);
  EXPECT_FALSE(eight->menuScrolls());
}

TEST(GlassContextMenu, TheWindowClosingReleasesTheWaiter) {
  auto w = std::make_unique<MenuWindow>();
  ASSERT_NE(w->open(QRectF(100, 100, 200, 60), w->items(2), w->options()), nullptr);
  EXPECT_TRUE(w->log.isEmpty());
  w->host.reset();
  EXPECT_EQ(w->log, QStringList{"resumed"});
}

TEST(GlassContextMenuWrapper, OpensOnlyWithItemsAndABox) {
  MenuWindow w;
  auto* child = new QLabel(QStringLiteral("Участник"));
  child->setFixedSize(120, 40);
  auto* wrapper = new GlassContextMenuWrapper(child, {}, w.host.get(), w.clock);
  wrapper->setGeometry(400, 300, 120, 40);
  wrapper->show();
  EXPECT_FALSE(wrapper->openMenu());
  EXPECT_EQ(GlassContextMenu::shownOver(w.host.get()), nullptr);

  // A long press of 350 ms on the test clock opens the icon-only column with the child's picture.
  wrapper->setItems(w.items(2));
  QTest::mousePress(child, Qt::LeftButton, {}, QPoint(10, 10));
  ASSERT_TRUE(advanceWhenArmed(w.clock, 350ms));
  GlassContextMenu* menu = GlassContextMenu::shownOver(w.host.get());
  ASSERT_NE(menu, nullptr);
  QTest::mouseRelease(child, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_TRUE(menu->usesColumn());
  EXPECT_EQ(menu->previewBox().size(), QSize(120, 40));
  EXPECT_EQ(menu->menuBox().width(), 140);
  EXPECT_TRUE(menu->reactionWidgets().empty());

  // Hidden: no box, no menu.
  menu->state().dismiss();
  wrapper->hide();
  EXPECT_FALSE(wrapper->openMenu());
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesGlassContextMenu, Screenshots) {
  for (bool dark : {true, false}) {
    MenuWindow w(dark);
    GlassContextMenu::Options o = w.options();
    o.quickReactions = {QStringLiteral("👍"), QStringLiteral("❤"), QStringLiteral("😂"), QStringLiteral("➕")};
    o.onReactionSelected = [](const QString&) {};
    w.open(QRectF(100, 500, 240, 60), w.items(5, true), std::move(o));
    w.clock.advance(200ms);
    EXPECT_FALSE(
        saveScreenshot(w.host.get(), QStringLiteral("glass_context_menu_%1").arg(dark ? "dark" : "light")).isEmpty());
  }
}

}  // namespace
