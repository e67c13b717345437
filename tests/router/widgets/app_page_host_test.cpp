/*
 * Drives the page host with a real router and window: navigation changes the router's stack, the
 * host builds or keeps a widget for each page, and a transition layer draws the change. Most tests
 * set the progress by hand with seekTransition and end it with finishTransition, so they depend
 * little on the clock. currentPage already names the new page while a transition to it runs. Some
 * tests pass a factory of simple widgets to see which page is built, kept or painted.
 */
#include "router/widgets/app_page_host.h"

#include "app_shell/screens/main_window.h"
#include "router/route_transitions.h"
#include "router/router.h"
#include "router/widgets/empty_page.h"
#include "router/widgets/macos_settings_section.h"
#include "router/widgets/page_transition_layer.h"
#include "router/widgets/router_error_page.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/screenshot.h"

#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using testing::FakeRouterAuth;

// Pages that show their screen's name, so that a transition can be seen in a screenshot.
class NamedPage : public QLabel, public RoutedPage {
public:
  NamedPage(const PageSpec& page, QWidget* parent) : QLabel(parent), page(page) {
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(true);
    // Glass pages get the highlight colours so that they stand out against a page of another kind
    // behind them.
    setBackgroundRole(page.transition == PageTransitionKind::liquidGlass ? QPalette::Highlight : QPalette::Base);
    setForegroundRole(page.transition == PageTransitionKind::liquidGlass ? QPalette::HighlightedText : QPalette::Text);
    QFont f = font();
    f.setPointSize(28);
    setFont(f);
    setText(QString::fromLatin1(screenKindName(page.screen)));
  }
  // Takes the new arguments when the location changes but the page stays; the displayed name is
  // not updated.
  void setPageSpec(const PageSpec& next) override { page = next; }
  PageSpec page;
};

QWidget* namedPages(const PageSpec& page, QWidget* parent) {
  if (page.screen == ScreenKind::routerError) return nullptr;
  return new NamedPage(page, parent);
}

// auth and window are members, so they are destroyed after the routers and hosts that the test
// bodies create as locals and that refer to them. Starting signed in keeps navigation from ending
// at /login.
class AppPageHostTest : public ::testing::Test {
protected:
  AppPageHostTest() {
    auth.set(FakeRouterAuth::signedIn());
    window.resize(900, 640);
  }
  FakeRouterAuth auth;
  MainWindow window;
};

TEST_F(AppPageHostTest, ScreensThatDoNotExistYetShowTheEmptyPage) {
  Router router(auth, "/splash");
  AppPageHost host(router, window.pages());
  auto* splash = qobject_cast<EmptyPage*>(host.currentPage());
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->objectName(), "SplashScreen");
  EXPECT_TRUE(splash->pageSpec().argsAs<SplashPageArgs>() != nullptr);
  testing::saveScreenshot(&window, "router_empty_page", QSize(900, 640));

  router.go("/settings/interface");
  host.finishTransition();
  // The page of this settings route holds a main screen, set to tab 3 and the section interface,
  // and records which standalone screen belongs to the route.
  auto* section = qobject_cast<MacOsSettingsSection*>(host.currentPage());
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->settingsSection(), "interface");
  EXPECT_EQ(section->standaloneScreen(), ScreenKind::interfaceSettings);
  auto* main = qobject_cast<EmptyPage*>(section->mainScreen());
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->objectName(), "MainScreen");
  EXPECT_EQ(main->pageSpec().argsAs<MainScreenArgs>()->tab, 3);
  EXPECT_EQ(main->pageSpec().argsAs<MainScreenArgs>()->section, "interface");

  router.go("/nowhere");
  auto* error = qobject_cast<RouterErrorPage*>(host.currentPage());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message(), "no routes for location: /nowhere");
}

TEST_F(AppPageHostTest, GlassPageRunsForwardThenBackwards) {
  Router router(auth, "/?tab=0");
  AppPageHost host(router, window.pages(), namedPages);
  QWidget* main = host.currentPage();
  EXPECT_FALSE(host.isTransitionRunning());

  router.push("/contacts");
  ASSERT_TRUE(host.isTransitionRunning());
  EXPECT_EQ(host.transitionDurationMs(), 280);
  host.seekTransition(0.5);
  // The entering glass page at half way, the main screen behind it untouched (its page has no transition).
  EXPECT_NEAR(host.transitionLayer()->upperLook().opacity, 0.875, 1e-9);
  // The layer reports the eased look, not the raw progress: 0.96 + 0.04 * 0.875 = 0.995.
  EXPECT_NEAR(host.transitionLayer()->upperLook().scale, 0.995, 1e-9);
  EXPECT_DOUBLE_EQ(host.transitionLayer()->lowerLook().scale, 1.0);
  testing::saveScreenshot(&window, "router_glass_transition_half", QSize(900, 640));
  host.finishTransition();
  QWidget* contacts = host.currentPage();
  EXPECT_NE(contacts, main);
  EXPECT_FALSE(host.transitionLayer()->isVisible());

  // A glass page over a glass page: the one behind zooms to 103 % and dims to 92 %.
  router.push("/chat/12?title=Team");
  host.seekTransition(1.0);
  EXPECT_NEAR(host.transitionLayer()->lowerLook().opacity, 0.92, 1e-9);
  EXPECT_NEAR(host.transitionLayer()->lowerLook().scale, 1.03, 1e-9);
  host.finishTransition();

  // Leaving runs backwards in the glass page's reverse time, and the covered page keeps its widget.
  router.pop();
  ASSERT_TRUE(host.isTransitionRunning());
  EXPECT_EQ(host.transitionDurationMs(), 220);
  QSignalSpy finished(&host, &AppPageHost::transitionFinished);
  // Here the animation runs in real time to its end. The spy is attached after the pop but before
  // events are processed, while the transition is still running, so it sees the signal.
  ASSERT_TRUE(testing::waitUntil([&] { return finished.count() == 1; }, 3000ms));
  EXPECT_EQ(host.currentPage(), contacts);
  // The main screen and the contacts page remain; the chat page's key is gone.
  EXPECT_EQ(host.pageKeys().size(), 2);
}

TEST_F(AppPageHostTest, APagelessRouteWithAFactoryShowsAPageAboveTheRoutedOnes) {
  Router router(auth, "/?tab=0");
  AppPageHost host(router, window.pages(), namedPages);
  router.push("/chat/12?title=Team");
  host.finishTransition();
  QWidget* conversation = host.currentPage();
  // Gets one entry per call of the factory, so its size shows whether a page was built again.
  std::vector<Json> built;
  host.setPagelessFactory(QStringLiteral("chat-info"), [&](const NavigatorEntry& route, QWidget* parent) -> QWidget* {
    built.push_back(route.extra);
    auto* page = new QLabel(QStringLiteral("chat-info ") + route.key, parent);
    page->setObjectName(route.key);
    return page;
  });
  EXPECT_TRUE(built.empty());

  const QString key = router.pushPageless(QStringLiteral("chat-info"), Json{{"chat_id", 12}});
  ASSERT_TRUE(host.isTransitionRunning());
  // It slides in from the right over the conversation.
  EXPECT_EQ(host.transitionDurationMs(), RouteTransitions::kSlideMs);
  host.finishTransition();
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built[0], (Json{{"chat_id", 12}}));
  ASSERT_NE(host.currentPage(), nullptr);
  EXPECT_EQ(host.currentPage()->objectName(), key);
  EXPECT_EQ(host.pageKeys().back(), key);

  // A viewer's route without a factory leaves the page on top, and a rebuild of the stack keeps
  // the page's widget.
  QWidget* info = host.currentPage();
  const QString viewer = router.pushPageless(QStringLiteral("fullscreen-media"));
  EXPECT_EQ(host.currentPage(), info);
  EXPECT_FALSE(host.pageKeys().contains(viewer));
  // refresh evaluates the stack again and removing the viewer changes it once more; built still
  // has one entry afterwards, so the page was kept and not rebuilt.
  router.refresh();
  router.removeRoute(viewer);
  EXPECT_EQ(host.currentPage(), info);
  EXPECT_EQ(built.size(), 1u);

  // Popped, the page goes and the conversation, kept all along, is back on top.
  EXPECT_TRUE(router.removeRoute(key));
  host.finishTransition();
  EXPECT_EQ(host.currentPage(), conversation);
  EXPECT_FALSE(host.pageKeys().contains(key));
}

TEST_F(AppPageHostTest, MainScreenKeepsItsWidgetAcrossTabs) {
  Router router(auth, "/?tab=0");
  AppPageHost host(router, window.pages(), namedPages);
  // dynamic_cast, because NamedPage has no Q_OBJECT macro and qobject_cast needs one.
  auto* main = dynamic_cast<NamedPage*>(host.currentPage());
  ASSERT_NE(main, nullptr);
  // Both locations share the main screen's key, so the host hands the new arguments to the same
  // widget and starts no transition.
  router.go("/?tab=2");
  EXPECT_EQ(host.currentPage(), main);
  EXPECT_EQ(main->page.argsAs<MainScreenArgs>()->tab, 2);
  EXPECT_FALSE(host.isTransitionRunning());

  router.go("/settings");
  // /settings shows a main screen too, but under a page key of its own, so it gets another widget.
  EXPECT_NE(host.currentPage(), main);
  EXPECT_EQ(host.pageKeys(), QStringList{"/settings"});
  // The key list is right at once, while the old widget may leave the stack only as events are
  // processed, hence the wait.
  ASSERT_TRUE(testing::waitUntil([&] { return window.pages()->count() == 1; }, 1000ms));
}

// A page of one colour (its filled background, as most screens have) that counts its paints.
class CountingPage : public QLabel, public RoutedPage {
public:
  // With auto-fill on, the label's background is painted in the palette's Window colour, which
  // gives one flat colour that a single pixel can be compared with.
  CountingPage(QColor colour, QWidget* parent) : QLabel(parent) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
  }
  void setPageSpec(const PageSpec&) override {}
  int paints = 0;

protected:
  void paintEvent(QPaintEvent* event) override {
    ++paints;
    QLabel::paintEvent(event);
  }
};

// Counts the paints a widget receives, without touching it.
class PaintCounter : public QObject {
public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // false lets the event go on to the widget, so counting does not change what is painted.
    return false;
  }
};

TEST_F(AppPageHostTest, AFadeRepaintsOnlyItsLayerAndBlendsThePages) {
  const QColor lowerColour(200, 40, 40), upperColour(40, 40, 200);
  const AppPageHost::PageFactory pages = [&](const PageSpec& page, QWidget* parent) -> QWidget* {
    return new CountingPage(page.screen == ScreenKind::main ? lowerColour : upperColour, parent);
  };
  // Half way the pages are blended half and half, over the lower page rather than the window.
  const auto expectHalfAndHalf = [](AppPageHost& host) {
    host.seekTransition(0.5);
    // grab renders the layer into a pixmap even when its window is hidden, so both halves of the
    // test can use this check.
    const QImage frame = host.transitionLayer()->grab().toImage();
    const QColor middle = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    // The mean of (200, 40, 40) and (40, 40, 200) is (120, 40, 120). Drawing both pages half
    // transparent would let a quarter of the window's own colour through; the tolerance of 2
    // leaves room for rounding.
    EXPECT_NEAR(middle.red(), 120, 2);
    EXPECT_NEAR(middle.green(), 40, 2);
    EXPECT_NEAR(middle.blue(), 120, 2);
    host.finishTransition();
  };
  {
    // So too in a window not shown yet, whose pages were never painted.
    MainWindow hidden;
    hidden.resize(900, 640);
    Router router(auth, "/?tab=3");
    AppPageHost host(router, hidden.pages(), pages);
    // Set before the push, so that /my-bots, normally a slide, runs as a fade.
    host.setReducedMotion(true);
    router.push("/my-bots");
    ASSERT_TRUE(host.isTransitionRunning());
    expectHalfAndHalf(host);
  }

  Router router(auth, "/?tab=3");
  AppPageHost host(router, window.pages(), pages);
  host.setReducedMotion(true);  // the slide becomes a fade: the lower page stays in place
  window.show();
  auto* lower = dynamic_cast<CountingPage*>(host.currentPage());
  ASSERT_NE(lower, nullptr);
  // Waits for the first real paint, which could otherwise arrive later and be counted as one
  // caused by the transition.
  ASSERT_TRUE(testing::waitUntil([&] { return lower->paints > 0; }, 3000ms));

  router.push("/my-bots");
  ASSERT_TRUE(host.isTransitionRunning());
  auto* upper = dynamic_cast<CountingPage*>(host.currentPage());
  ASSERT_NE(upper, nullptr);
  // The layer belongs to the host, so its paints are counted from outside through an event filter
  // and not in a subclass.
  PaintCounter layer(host.transitionLayer());
  // Each page was painted once more for its snapshot; from here on only the layer paints.
  const int lowerPaints = lower->paints, upperPaints = upper->paints;
  for (double progress : {0.25, 0.5, 0.75}) {
    const int before = layer.paints;
    host.seekTransition(progress);
    // Waits for the layer's paint before the next seek, since Qt merges updates requested before
    // events are processed and a step could go unpainted.
    ASSERT_TRUE(testing::waitUntil([&] { return layer.paints > before; }, 3000ms)) << progress;
  }
  // Equal counts show that the frames came from the snapshots: three steps repainted the layer and
  // neither page.
  EXPECT_EQ(lower->paints, lowerPaints);
  EXPECT_EQ(upper->paints, upperPaints);

  expectHalfAndHalf(host);
}

TEST_F(AppPageHostTest, ReducedMotionTurnsSlidesIntoShortFades) {
  Router router(auth, "/?tab=3");
  AppPageHost host(router, window.pages(), namedPages);
  router.push("/my-bots");
  EXPECT_EQ(host.transitionDurationMs(), 320);
  host.seekTransition(0.0);
  EXPECT_DOUBLE_EQ(host.transitionLayer()->upperLook().offsetX, 1.0);
  host.seekTransition(0.3);
  testing::saveScreenshot(&window, "router_slide_transition", QSize(900, 640));
  host.finishTransition();
  router.pop();
  host.finishTransition();

  host.setReducedMotion(true);
  router.push("/my-bots");
  EXPECT_EQ(host.transitionDurationMs(), 220);
  host.seekTransition(0.5);
  // The same push now moves nothing and fades linearly, so progress 0.5 gives opacity 0.5.
  EXPECT_DOUBLE_EQ(host.transitionLayer()->upperLook().offsetX, 0.0);
  EXPECT_DOUBLE_EQ(host.transitionLayer()->upperLook().opacity, 0.5);
  testing::saveScreenshot(&window, "router_reduced_motion_fade", QSize(900, 640));
}

}  // namespace
}  // namespace tamrix
