// The avatar viewer as the user meets it: on its "fullscreen-media" route over a window, pictures
// from the avatar cache over the loopback service, the top bar's buttons, the delete dialog, the
// dismiss drag and the page swipe fed as mouse input with their own timestamps, and screenshots.
#include "widgets/avatars/avatar_viewer_screen.h"

#include "design/glass_theme_host.h"
#include "router/router.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QBuffer>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace avatar_viewer_screen_test {

using namespace std::chrono_literals;
using tamrix::AvatarItem;
using tamrix::AvatarViewerController;
using tamrix::AvatarViewerScreen;
using tamrix::testing::FakeResponse;
using tamrix::testing::waitUntil;
using Control = AvatarViewerScreen::Control;

namespace {

// Closed views go through deleteLater, which a wait outside an event loop must deliver itself.
template <typename T>
bool gone(const QPointer<T>& view) {
  // A null receiver means that pending deletions are delivered for all objects, not just this
  // view. The QPointer clears itself when its object is destroyed, so a null pointer is the proof
  // that the view is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return !view;
}

// Entry i is the picture of /avatars/(i + 1).png, which belongs to the avatar with id i + 1 at
// index i of five().
const QColor kColors[] = {QColor(0xE53935), QColor(0x1E88E5), QColor(0x43A047), QColor(0xFDD835), QColor(0x8E24AA)};

// The default is a portrait picture of 120x160. The zoom limits worked out in the swipe test
// depend on this size.
QByteArray png(QColor color, QSize size = {120, 160}) {
  QImage image(size, QImage::Format_ARGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Mouse input with the timestamps a real drag would carry, so that speeds are the test's own.
struct Pointer {
  QWidget* target;
  // Milliseconds, carried on from one event to the next. A new Pointer starts again at 1000.
  ulong time = 1000;
  void send(QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons held) {
    // `held` is the state after the event: a press includes the button, a release no longer does.
    // A move names no button of its own but keeps the held one.
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, held, Qt::NoModifier);
    // An event built by hand has timestamp 0. Without this line all moves would seem to happen at
    // the same instant and no speed could be worked out.
    event.setTimestamp(time);
    QCoreApplication::sendEvent(target, &event);
  }
  // A straight drag from `from` by `by` in `steps` moves `stepMs` apart, released `releaseMs`
  // after the last move.
  void drag(QPointF from, QPointF by, int steps, ulong stepMs, ulong releaseMs) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps; ++i) {
      // The time moves on before each step, so the first move already lies `stepMs` after the
      // press. Steps of 30 px every 10 ms make 3000 px/s.
      time += stepMs;
      send(QEvent::MouseMove, from + by * (double(i) / steps), Qt::NoButton, Qt::LeftButton);
    }
    // The pause before the release is part of the gesture: a long one lets the pointer come to
    // rest, a short one keeps it a flick.
    time += releaseMs;
    send(QEvent::MouseButtonRelease, from + by, Qt::LeftButton, Qt::NoButton);
  }
};

class AvatarViewerScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no case works against a
    // service that never started.
    ASSERT_TRUE(own.start());
    for (int i = 0; i < 5; ++i) {
      own.on("GET", QString("/avatars/%1.png").arg(i + 1),
             [i](const auto&) { return FakeResponse::text(png(kColors[i]), 200, "image/png"); });
    }
    auth.set(tamrix::testing::FakeRouterAuth::signedIn());
    // The router starts with one entry, "/". This is the entry that must be left over when a
    // viewer has closed.
    router = std::make_unique<tamrix::Router>(auth, "/");
    window(true);
  }
  void window(bool dark) {
    // Replaces the window together with its child widgets, so any open viewer must be closed
    // before this is called again.
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    // Tests read offsets and dot widths directly after an event. Running animations would give
    // them values from somewhere on the way.
    style.reduceAnimations = true;
    host = std::make_unique<tamrix::GlassThemeHost>(style);
    // The drag distances and the zoom limits in the tests are worked out for this size.
    host->resize(720, 560);
    host->show();
  }
  AvatarItem item(int n, bool withId = true, bool main = false) {
    AvatarItem a;
    // Without an id the viewer hides its action buttons even when handlers are given.
    if (withId) a.id = n;
    a.url = own.baseUrl() + QString("/avatars/%1.png").arg(n);
    a.isMain = main;
    return a;
  }
  std::vector<AvatarItem> five() {
    std::vector<AvatarItem> list;
    for (int n = 1; n <= 5; ++n) list.push_back(item(n, true, n == 1));
    return list;
  }
  AvatarViewerController::Options withActions(std::vector<AvatarItem> avatars, int initial = 0) {
    AvatarViewerController::Options o;
    o.avatars = std::move(avatars);
    o.initialIndex = initial;
    o.userName = QString("Анна Петрова");
    // Makes a handler that notes the action and the id, such as "delete 3", or -1 when there is no
    // id. The inner lambda captures `what` by value because it outlives this call.
    auto record = [this](const char* what) {
      return [this, what](AvatarItem a) -> QCoro::Task<void> {
        actions.push_back(QString("%1 %2").arg(what).arg(a.id.value_or(-1)));
        co_return;
      };
    };
    // No refresh is given, so the list stays as it was after an action: pressing a star is
    // recorded, but the main avatar does not move.
    o.onEdit = record("edit");
    o.onSetMain = record("main");
    o.onDelete = record("delete");
    return o;
  }
  AvatarViewerScreen* open(AvatarViewerController::Options o) {
    auto* screen = AvatarViewerScreen::showGallery(host.get(), router.get(), std::move(o), cache);
    // Tracks only the viewer opened last. The raw pointer returned here must not be used once the
    // guard is null.
    guard = screen;
    return screen;
  }
  bool onRoute() const { return router->top().name == "fullscreen-media"; }
  void click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
  bool pictureIs(AvatarViewerScreen* s, QColor color) {
    const QImage p = s->currentPicture();
    // Exact equality works because PNG is lossless and the picture has one colour. A null image
    // means that nothing is decoded yet.
    return !p.isNull() && p.pixelColor(p.width() / 2, p.height() / 2) == color;
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::testing::FakeService own;
  tamrix::AvatarCacheService cache{dir.path(), clock};
  tamrix::testing::FakeRouterAuth auth;
  std::unique_ptr<tamrix::Router> router;
  // Declared after the router and the cache, so the window with its viewer is destroyed before the
  // things the viewer was given.
  std::unique_ptr<tamrix::GlassThemeHost> host;
  QPointer<AvatarViewerScreen> guard;
  QStringList actions;
};

TEST_F(AvatarViewerScreenTest, OpensOnTheFullscreenRouteAndEveryWayOutTakesTheRouteAway) {
  // The close button.
  auto* screen = open(withActions(five()));
  EXPECT_TRUE(onRoute());
  EXPECT_EQ(screen->geometry(), host->rect());
  click(screen, screen->controlRect(Control::close).center());
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  EXPECT_FALSE(onRoute());
  // Only the viewer's own route was removed; the entry below it is untouched.
  EXPECT_EQ(router->entries().size(), 1u);

  // The window's back step pops the route: the screen goes with it.
  screen = open(withActions(five()));
  ASSERT_TRUE(onRoute());
  router->pop();
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));

  // A quick flick of 40 px closes; a slow drag of 90 px fades the black to 0.7 and springs back.
  screen = open(withActions(five()));
  // Sent step by step instead of through drag(), because the state has to be checked before the
  // release.
  Pointer pointer{screen};
  pointer.send(QEvent::MouseButtonPress, {360, 300}, Qt::LeftButton, Qt::LeftButton);
  // Nine moves of 10 px, 50 ms apart, make 90 px at 200 px/s. The opacity becomes 1 - 90 / 300 =
  // 0.7.
  for (int i = 1; i <= 9; ++i) {
    pointer.time += 50;
    pointer.send(QEvent::MouseMove, {360, 300.0 + 10 * i}, Qt::NoButton, Qt::LeftButton);
  }
  // The full 90 px count: no starting distance is taken off before the drag begins.
  EXPECT_DOUBLE_EQ(screen->controller().dragOffset(), 90);
  EXPECT_NEAR(screen->controller().backgroundOpacity(), 0.7, 1e-9);
  EXPECT_DOUBLE_EQ(screen->shownOffset(), 90);
  // The pause leaves the pointer at rest on release, so neither the distance nor the speed is
  // enough to close.
  pointer.time += 200;
  pointer.send(QEvent::MouseButtonRelease, {360, 390}, Qt::LeftButton, Qt::NoButton);
  EXPECT_TRUE(guard);
  EXPECT_DOUBLE_EQ(screen->controller().dragOffset(), 0);
  // The drawn offset is separate from the controller's. With reduced animations it returns to 0
  // within the release itself.
  EXPECT_DOUBLE_EQ(screen->shownOffset(), 0);
  EXPECT_TRUE(onRoute());
  Pointer{screen}.drag({360, 300}, {0, -40}, 2, 10, 5);  // 2000 px/s upwards
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  EXPECT_FALSE(onRoute());
}

TEST_F(AvatarViewerScreenTest, TheTopBarFollowsTheListTheItemAndTheActions) {
  struct Case {
    const char* label;
    std::vector<AvatarItem> avatars;
    bool actions;
    int initial;
    bool buttons;      // edit, star and delete shown
    bool starEnabled;  // "Избранное" can be pressed
    int dots;
  };
  // Handlers, id and main flag each take something away: without handlers or id there are no
  // buttons, and on the main avatar the star is shown but disabled. Dots appear only when there is
  // more than one avatar.
  const Case cases[] = {
      {"one avatar, read-only", {item(1)}, false, 0, false, false, 0},
      {"five, read-only", five(), false, 1, false, false, 5},
      {"no id, with actions", {item(1, false, true)}, true, 0, false, false, 0},
      {"the main one", five(), true, 0, true, false, 5},
      {"another one", five(), true, 3, true, true, 5},
  };
  for (const auto& c : cases) {
    AvatarViewerController::Options o = withActions(c.avatars, c.initial);
    // Read-only means that all three handlers are empty; there is no separate switch for it.
    if (!c.actions) o.onEdit = o.onSetMain = o.onDelete = {};
    auto* screen = open(o);
    EXPECT_FALSE(screen->controlRect(Control::close).isEmpty()) << c.label;
    // A control that is not shown has an empty rectangle, so emptiness stands for visibility
    // throughout these tests.
    for (Control b : {Control::edit, Control::star, Control::remove})
      EXPECT_EQ(!screen->controlRect(b).isEmpty(), c.buttons) << c.label;
    EXPECT_EQ(screen->controlEnabled(Control::star), c.starEnabled) << c.label;
    // An index past the last dot gives an empty rectangle too, which ends the count.
    int dots = 0;
    while (!screen->dotRect(dots).isEmpty()) ++dots;
    EXPECT_EQ(dots, c.dots) << c.label;
    if (c.dots) {
      // The current page's dot is the wide one, so its width also confirms which index the row
      // marks.
      EXPECT_EQ(screen->dotRect(c.initial).width(), 24) << c.label;
    }
    // The route has to be gone before the next case opens its own viewer on the same window.
    screen->closeScreen();
    ASSERT_TRUE(waitUntil([&] { return gone(guard); })) << c.label;
  }

  // A press on the main avatar's star does nothing; on another avatar's it makes that one main.
  auto* screen = open(withActions(five()));
  // A press that does nothing leaves nothing to wait for. The edit click after it serves as the
  // marker: when "edit 1" arrives as the only entry, the star press before it was ignored.
  click(screen, screen->controlRect(Control::star).center());
  click(screen, screen->controlRect(Control::edit).center());
  ASSERT_TRUE(waitUntil([&] { return actions.size() == 1 && !screen->controller().isProcessing(); }));
  // Index 2 is the avatar with id 3, which gives "main 3" below.
  screen->controller().setCurrentIndex(2);
  click(screen, screen->controlRect(Control::star).center());
  ASSERT_TRUE(waitUntil([&] { return actions.size() == 2; }));
  EXPECT_EQ(actions, (QStringList{"edit 1", "main 3"}));
}

TEST_F(AvatarViewerScreenTest, OnlyDeleteInTheDialogDeletes) {
  auto* screen = open(withActions(five(), 2));
  auto askDelete = [&] {
    // The dialog exists as soon as the click returns, so it can be read without waiting. It is
    // also asked for anew each time, since the earlier one has been destroyed.
    click(screen, screen->controlRect(Control::remove).center());
    return screen->deleteDialog();
  };
  // "Отмена".
  QPointer<tamrix::GlassOverlay> dialog = askDelete();
  ASSERT_TRUE(dialog);
  auto* cancel = dialog->findChild<tamrix::AppButton*>("avatar_delete_cancel");
  ASSERT_TRUE(cancel);
  cancel->click();
  ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
  // A tap outside the dialog.
  dialog = askDelete();
  ASSERT_TRUE(dialog);
  // The overlay reaches into the corner of the window while its panel does not, so this point lies
  // outside the panel.
  click(dialog, {4, 4});
  ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
  // Escape.
  dialog = askDelete();
  ASSERT_TRUE(dialog);
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(waitUntil([&] { return gone(dialog); }));
  // The dialog gives its answer as it closes: a delete begun then would show as processing.
  EXPECT_FALSE(screen->controller().isProcessing());
  // Covers all three refusals at once: none of them may have reached the delete handler, and the
  // viewer itself stays open.
  EXPECT_TRUE(actions.isEmpty());
  EXPECT_TRUE(guard);

  dialog = askDelete();
  ASSERT_TRUE(dialog);
  dialog->findChild<tamrix::AppButton*>("avatar_delete_confirm")->click();
  ASSERT_TRUE(waitUntil([&] { return actions.size() == 1; }));
  // The viewer was opened at index 2, so the id passed on is 3.
  EXPECT_EQ(actions.front(), "delete 3");
}

TEST_F(AvatarViewerScreenTest, PagesShowTheirOwnPicturesAndASwipeTurnsThem) {
  auto* screen = open(withActions(five(), 0));
  ASSERT_TRUE(waitUntil([&] { return pictureIs(screen, kColors[0]); }));
  // A slow sideways drag of a third of the width turns the page; its neighbours were loaded ahead.
  Pointer{screen}.drag({500, 300}, {-240, 0}, 6, 40, 150);
  // 240 of 720 px is a third of the width. Dragging to the left goes to the next page.
  EXPECT_EQ(screen->controller().currentIndex(), 1);
  ASSERT_TRUE(waitUntil([&] { return pictureIs(screen, kColors[1]); }));
  // A short quick flick turns it too; a short slow drag does not.
  Pointer{screen}.drag({500, 300}, {-60, 0}, 2, 10, 5);
  // 60 px is only a twelfth of the width, so here the speed decides: 30 px every 10 ms.
  EXPECT_EQ(screen->controller().currentIndex(), 2);
  Pointer{screen}.drag({300, 300}, {60, 0}, 6, 60, 200);
  // The same 60 px to the right, but at 10 px every 60 ms with a rest at the end. Turning would
  // have led back to index 1.
  EXPECT_EQ(screen->controller().currentIndex(), 2);
  ASSERT_TRUE(waitUntil([&] { return pictureIs(screen, kColors[2]); }));
  // The wheel zooms between the contained picture and three times the covering one.
  QWheelEvent in({360, 280}, host->mapToGlobal(QPoint(360, 280)), {}, {0, 2400}, Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  // 2400 is twenty wheel notches of 120, far more than needed, so the zoom ends at its upper
  // limit.
  QCoreApplication::sendEvent(screen, &in);
  // The window is 6 times the picture's width and 3.5 times its height. Covering needs 6 and
  // containing 3.5, so cover is about 1.714 and the limit about 5.14, counted from the contained
  // picture as 1.
  const double cover = std::max(720.0 / 120, 560.0 / 160) / std::min(720.0 / 120, 560.0 / 160);
  EXPECT_NEAR(screen->zoom(), 3 * cover, 1e-9);
  QWheelEvent out({360, 280}, host->mapToGlobal(QPoint(360, 280)), {}, {0, -4800}, Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
  // Twice as far back as the zoom in, so it is the lower limit that gives exactly 1.
  QCoreApplication::sendEvent(screen, &out);
  EXPECT_DOUBLE_EQ(screen->zoom(), 1);
}

TEST_F(AvatarViewerScreenTest, ScreenshotsInBothThemes) {
  // The answer is held back for a minute, which keeps the viewer in its loading state while the
  // screenshot is taken.
  own.on("GET", "/avatars/slow.png", [](const auto&) { return FakeResponse::text("", 200).after(60'000); });
  for (bool dark : {true, false}) {
    window(dark);
    const QString theme = dark ? "_dark" : "_light";
    struct Shot {
      const char* name;
      std::vector<AvatarItem> avatars;
      bool actions;
      int initial;
    };
    // Only the id is of use here, as the address is replaced. There is no colour for id 9, so the
    // slow address has to be recognised below before the colour table is indexed.
    AvatarItem loading = item(9);
    loading.url = own.baseUrl() + "/avatars/slow.png";
    const Shot shots[] = {
        {"avatar_viewer_one", {item(2)}, false, 0},
        {"avatar_viewer_five_read_only", five(), false, 1},
        {"avatar_viewer_five_actions", five(), true, 0},
        {"avatar_viewer_loading", {loading, item(1)}, true, 0},
    };
    for (const auto& shot : shots) {
      auto o = withActions(shot.avatars, shot.initial);
      if (!shot.actions) {
        o.onEdit = o.onSetMain = o.onDelete = {};
        o.userName.reset();
      }
      auto* screen = open(o);
      // An invalid colour marks the shot that has no picture to wait for.
      const QColor expected = shot.avatars[static_cast<size_t>(shot.initial)].url->endsWith("slow.png")
                                  ? QColor()
                                  : kColors[shot.avatars[static_cast<size_t>(shot.initial)].id.value_or(1) - 1];
      if (expected.isValid()) {
        ASSERT_TRUE(waitUntil([&] { return pictureIs(screen, expected); })) << shot.name;
      }
      EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), shot.name + theme).isEmpty());
      // Only the shot with five avatars and actions gets here. The loading one has just two
      // avatars, so index 2 would not exist in it.
      if (shot.actions && expected.isValid()) {
        screen->controller().setCurrentIndex(2);
        ASSERT_TRUE(waitUntil([&] { return pictureIs(screen, kColors[2]); }));
        click(screen, screen->controlRect(Control::remove).center());
        ASSERT_TRUE(screen->deleteDialog());
        EXPECT_FALSE(
            tamrix::testing::saveScreenshot(host.get(), QString("avatar_viewer_delete_dialog") + theme).isEmpty());
        // The dialog is closed before the viewer below it.
        screen->deleteDialog()->close();
      }
      screen->closeScreen();
      // The next shot opens on the same window, and the next theme replaces that window, so the
      // viewer must be gone by then.
      ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
    }
  }
}

}  // namespace

}  // namespace avatar_viewer_screen_test
