/*
 * Drives the notification widgets through the real services behind them: a test enqueues a toast
 * or a banner, the overlay or host builds the widget for it, and the test then presses, drags or
 * lets time pass and reads the service again. Themes, settings, stores and a hand-moved clock come
 * from one shared fixture. Animations and window activation run in real time, so those steps poll
 * with waitUntil, while display time moves when a test advances the clock. Static toast calls need
 * the service instance set first and cleared at the end. Screenshots are saved in both themes but
 * not compared with reference pictures.
 */
#include "core/clock.h"
#include "design/design_tokens.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "providers/performance_settings_provider.h"
#include "providers/theme_provider.h"
#include "services/notifications/app_notification_service.h"
#include "services/notifications/in_app_notification_factories.h"
#include "services/notifications/in_app_notification_service.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/notifications/animated_banner_slot.h"
#include "widgets/notifications/app_notification_overlay.h"
#include "widgets/notifications/glass_notification_banner.h"
#include "widgets/notifications/in_app_notification_banner.h"
#include "widgets/notifications/in_app_notification_host.h"
#include "widgets/theme/interface_settings_button_scale.h"
#include "widgets/theme/theme_animator.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

// Stand-in screen content: the theme's background gradient with a few lines of text, so the
// glass blur has something to blur.
class FakeScreen : public QWidget {
public:
  // Keeps a reference, so the animator must outlive the screen. A theme change repaints the
  // content, which keeps a dark picture from showing the light gradient behind the glass.
  explicit FakeScreen(ThemeAnimator& theme) : _theme(theme) {
    QObject::connect(&theme, &ThemeAnimator::changed, this, qOverload<>(&QWidget::update));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const auto& c = _theme.tokens().colors;
    QLinearGradient g(0, 0, width(), height());
    g.setColorAt(0, c.backgroundStart);
    g.setColorAt(0.5, c.backgroundMid);
    g.setColorAt(1, c.backgroundEnd);
    p.fillRect(rect(), g);
    p.setPen(c.foreground);
    QFont f = font();
    f.setPixelSize(15);
    p.setFont(f);
    // Twelve baselines 44 px apart run from 40 to 524, which fills the fixture's 560 px height:
    // there is text behind a toast at the top and behind banners at the bottom.
    for (int i = 0; i < 12; ++i)
      p.drawText(24, 40 + i * 44, QStringLiteral("Сообщение номер %1 в списке чатов").arg(i + 1));
    p.setBrush(c.accent);
    p.setPen(Qt::NoPen);
    // On the 720 px screen the disc spans x 520 to 640. A toast card of at least 200 px that ends
    // 12 px from the right edge covers that whole range, so its blur has a hard coloured edge to
    // work on.
    p.drawEllipse(QPointF(width() - 140, 100), 60, 60);
  }

private:
  ThemeAnimator& _theme;
};

// Owns everything the widgets refer to. Members are destroyed in reverse order: the screen goes
// first with the widgets parented to it, then the services, and the temporary directory last. A
// new member belongs after whatever it refers to.
class NotificationViewsTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    store = platform::BoxStore::open(dir.file("hive"));
    // Both are dereferenced below. A fatal failure here makes gtest skip the test body, so no test
    // runs on a null store.
    ASSERT_TRUE(prefs && store);
    provider = std::make_unique<ThemeProvider>(*prefs, desktop, dir.path());
    provider->loadTheme();
    animator = std::make_unique<ThemeAnimator>(*provider);
    // Tests take a screenshot straight after setDark without waiting for a colour transition, so
    // the animator has to work without one.
    animator->setAnimationsEnabled(false);
    performance = std::make_unique<PerformanceSettingsProvider>(*prefs);
    performance->loadSettings();
    toasts = std::make_unique<AppNotificationService>(clock);
    banners = std::make_unique<InAppNotificationService>(*store, clock);
    banners->initialize();
    screen = std::make_unique<FakeScreen>(*animator);
    screen->resize(720, 560);
  }

  // Toggles when the theme differs from the wanted one, so the result is the same whichever theme
  // was loaded first, and asking twice for the same theme changes nothing.
  void setDark(bool dark) {
    if (provider->isDark() != dark) provider->toggleTheme();
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::ManualBrightness desktop{Brightness::dark};
  // Shared by both services. It stands still until a test advances it, so however long a waitUntil
  // takes in real time, no toast expires and no cooldown runs out meanwhile.
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<ThemeProvider> provider;
  std::unique_ptr<ThemeAnimator> animator;
  std::unique_ptr<PerformanceSettingsProvider> performance;
  std::unique_ptr<AppNotificationService> toasts;
  std::unique_ptr<InAppNotificationService> banners;
  std::unique_ptr<FakeScreen> screen;
};

TEST_F(NotificationViewsTest, ToastSitsTopRightAndIsDrawnInBothThemes) {
  auto* overlay = new AppNotificationOverlay(*toasts, *animator, screen.get());
  for (const bool dark : {true, false}) {
    setDark(dark);
    auto toast = std::make_shared<AppNotification>();
    toast->message = QStringLiteral("✅ Тема \"Вечерняя\" сохранена и применена ко всем чатам этого устройства");
    toast->type = AppNotifyType::success;
    toast->duration = 3s;
    toast->actionLabel = QStringLiteral("Отменить");
    toasts->enqueue(toast);
    QCoreApplication::processEvents();
    GlassNotificationBanner* banner = overlay->banner();
    ASSERT_TRUE(banner);
    // With this attribute show() still makes the widget visible to Qt, with layout and painting,
    // but puts no window on the desktop. Tests that need keyboard focus use activate() instead,
    // since focus needs a real active window.
    screen->setAttribute(Qt::WA_DontShowOnScreen, true);
    screen->show();
    ASSERT_TRUE(waitUntil([&] { return banner->isEntranceFinished(); }, 3000ms));
    tamrix::testing::spinFor(30ms);  // the backdrop is taken after the last move

    // The banner's geometry is relative to the overlay, so it is moved into screen coordinates
    // first. The widget is larger than the visible card by the shadow's padding on each side;
    // without taking that off, the width and margin checks would measure the shadow.
    const QRect card = banner->geometry()
                           .translated(overlay->pos())
                           .adjusted(GlassNotificationBanner::kShadowPad, GlassNotificationBanner::kShadowPad,
                                     -GlassNotificationBanner::kShadowPad, -GlassNotificationBanner::kShadowPad);
    EXPECT_GE(card.width(), 200);
    EXPECT_LE(card.width(), 320);
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: on the 720 px
    // screen a 12 px margin means right() is 707, and 720 - 707 - 1 = 12.
    EXPECT_EQ(screen->width() - card.right() - 1, 12);
    EXPECT_EQ(card.top(), AppNotificationOverlay::kTopOffset + 8);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(screen.get(), dark ? "toast_dark" : "toast_light").isEmpty());
    // Leaves no current toast, so the one for the next theme is shown at once instead of waiting
    // behind this one.
    toasts->dismissCurrent();
    QCoreApplication::processEvents();
    EXPECT_FALSE(overlay->banner());
  }
}

TEST_F(NotificationViewsTest, ToastSwipeAndExpiry) {
  auto* overlay = new AppNotificationOverlay(*toasts, *animator, screen.get());
  screen->setAttribute(Qt::WA_DontShowOnScreen, true);
  screen->show();
  // The static info() and warning() calls below reach this test's service through the instance.
  AppNotificationService::setInstance(toasts.get());
  AppNotificationService::info("первый");
  AppNotificationService::info("второй");
  // A QPointer becomes null when its widget is deleted. The banner is looked at again after its
  // exit, when it may be either deleted or just hidden.
  QPointer<GlassNotificationBanner> first = overlay->banner();
  ASSERT_TRUE(first);

  // Too slow a swipe leaves it in place; a fast one closes it after the exit animation.
  first->endHorizontalDrag(80);
  EXPECT_FALSE(first->isClosing());
  first->endHorizontalDrag(150);
  EXPECT_TRUE(first->isClosing());
  // Closing starts the exit animation but does not yet dismiss: the first toast stays current
  // until the animation ends, and the second comes up after that.
  EXPECT_EQ(toasts->current()->message, "первый");
  ASSERT_TRUE(waitUntil([&] { return toasts->current() && toasts->current()->message == "второй"; }, 2000ms));
  QPointer<GlassNotificationBanner> second = overlay->banner();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->toast()->message, "второй");
  EXPECT_TRUE(first.isNull() || first->isHidden());

  // The display timer firing during the exit removes the banner once; nothing is dismissed twice.
  AppNotificationService::warning("третий");
  AppNotificationService::warning("четвёртый");
  // Two ways of ending the same toast now overlap: close() has begun the exit, and the clock then
  // reaches the end of the display time. The timer wins and the banner is gone at once.
  second->close();
  clock.advance(3s);
  EXPECT_FALSE(overlay->banner());
  // Nothing is shown directly after the timer has fired; the next toast comes a little later in
  // real time, so it is waited for.
  ASSERT_TRUE(waitUntil([&] { return toasts->current() && toasts->current()->message == "третий"; }, 1000ms));
  // The removed banner's exit ends, or was stopped: only its end could dismiss a second time.
  ASSERT_TRUE(waitUntil([&] { return !second || !second->isAnimating(); }));
  EXPECT_EQ(toasts->current()->message, "третий");
  // Catches a double dismissal. With the second toast dismissed once, the third is current and the
  // fourth waits, which gives 1. A further dismissal would have taken the third away too, leaving
  // the fourth current and 0 waiting.
  EXPECT_EQ(toasts->waitingCount(), 1);
  AppNotificationService::setInstance(nullptr);
}

// Builds a banner with two different kinds of action: index 0 carries a route and no handler,
// index 1 has neither but is flagged as primary. The id is what slotFor and dismiss look the
// banner up by. It can be dismissed unless a test clears that.
InAppNotificationPayload withActions(const QString& id, InAppNotificationPriority priority,
                                     InAppNotificationType type) {
  InAppNotificationPayload p;
  p.id = id;
  p.type = type;
  p.priority = priority;
  p.title = QStringLiteral("Новое устройство");
  p.message = QStringLiteral("В ваш аккаунт вошли с нового устройства. Если это были не вы, завершите сеанс.");
  p.actions = {{"details", "Подробнее", {}, QStringLiteral("/settings/my_devices"), false},
               {"end", "Завершить", {}, std::nullopt, true}};
  return p;
}

TEST_F(NotificationViewsTest, BannerColumnIsDrawnInBothThemes) {
  auto* host = new InAppNotificationHost(*banners, *animator, performance.get(), screen.get());
  banners->enqueue(withActions("device", InAppNotificationPriority::critical, InAppNotificationType::info));
  InAppNotifications::permissionMissing(*banners, [] {});
  screen->setAttribute(Qt::WA_DontShowOnScreen, true);
  screen->show();
  ASSERT_EQ(host->slotCount(), 2);
  // Slides run in real time. Positions and pictures taken before both slots reach 1.0 would show a
  // banner halfway in.
  ASSERT_TRUE(waitUntil(
      [&] {
        return host->slotFor("device")->progress() >= 1.0 &&
               host->slotFor("permission_missing:notification")->progress() >= 1.0;
      },
      3000ms));
  // The column grows to its banners and stays on the screen's bottom edge.
  const int bottom = screen->height() - InAppNotificationHost::kBottomOffset;
  // QRect::bottom() is the last row inside, so 1 is added to get the edge. The column may still be
  // growing after the slides have ended, which is why this is polled too.
  EXPECT_TRUE(waitUntil([&] { return host->geometry().bottom() + 1 == bottom; }, 3000ms)) << host->geometry().bottom();
  // The most urgent banner sits on top.
  EXPECT_LT(host->slotFor("device")->y(), host->slotFor("permission_missing:notification")->y());
  for (const bool dark : {true, false}) {
    setDark(dark);
    EXPECT_FALSE(
        tamrix::testing::saveScreenshot(screen.get(), dark ? "in_app_banners_dark" : "in_app_banners_light").isEmpty());
  }
}

// As a strip of the window's layout the column takes room of its own under the content, which
// gives it back when the banners go: nothing of the content ever lies under a banner.
TEST_F(NotificationViewsTest, AsAStripTheBannersTakeRoomUnderTheContentAndGiveItBack) {
  QWidget window;
  window.setAttribute(Qt::WA_DontShowOnScreen, true);
  window.resize(520, 560);
  auto* column = new QVBoxLayout(&window);
  // With no margins and no spacing the content and the strip must add up to exactly the window's
  // 560 px, so the checks below can compare edges without allowances.
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* content = new QWidget(&window);
  // The stretch of 1 gives the content all height the strip does not ask for. The host is added
  // without stretch and so gets its size hint.
  column->addWidget(content, 1);
  auto* host = new InAppNotificationHost(*banners, *animator, performance.get(), &window);
  host->setTakesRoom(true);
  column->addWidget(host);
  window.show();
  // A layout pass arrives through the event loop, so events are run before looking. Both halves
  // matter: the strip has the height it asks for, and the content already ends above it.
  const auto settled = [&] {
    QCoreApplication::processEvents();
    return host->height() == host->sizeHint().height() && content->geometry().bottom() < host->geometry().top();
  };
  // Showing the window must not reveal an empty host: without banners it stays hidden and the
  // content has the full height.
  EXPECT_FALSE(host->isVisible());
  EXPECT_EQ(content->height(), window.height());

  banners->enqueue(withActions("device", InAppNotificationPriority::critical, InAppNotificationType::info));
  InAppNotifications::permissionMissing(*banners, [] {});
  // Visibility and a height above zero are asked for as well, because settled() compares the strip
  // with its own hint and says nothing about banners being there.
  ASSERT_TRUE(waitUntil([&] { return host->isVisible() && host->height() > 0 && settled(); }, 3000ms));
  const int column2 = host->slotFor("device")->heightForWidth(520) +
                      host->slotFor("permission_missing:notification")->heightForWidth(520);
  // The content ends where the strip starts; the strip holds both banners and the 12 px under them.
  ASSERT_TRUE(
      waitUntil([&] { return settled() && host->height() == column2 + InAppNotificationHost::kBottomOffset; }, 3000ms))
      << host->height() << " for " << column2;
  EXPECT_EQ(content->geometry().bottom() + 1, host->geometry().top());
  EXPECT_EQ(host->geometry().bottom() + 1, window.height());
  EXPECT_LT(host->slotFor("device")->geometry().bottom(), host->slotFor("permission_missing:notification")->y());

  // A narrower window wraps the texts anew: the strip takes its new height.
  window.resize(400, 560);
  ASSERT_TRUE(waitUntil(
      [&] {
        // The expected height is computed again on every poll at the new width of 400. The heights
        // measured at 520 no longer apply once the texts wrap differently.
        return settled() &&
               host->height() == host->slotFor("device")->heightForWidth(400) +
                                     host->slotFor("permission_missing:notification")->heightForWidth(400) +
                                     InAppNotificationHost::kBottomOffset;
      },
      3000ms));

  banners->dismiss("device");
  banners->dismiss("permission_missing:notification");
  ASSERT_TRUE(waitUntil(
      [&] {
        QCoreApplication::processEvents();
        return !host->isVisible() && content->height() == window.height();
      },
      3000ms));
}

TEST_F(NotificationViewsTest, BannerActionsAndSwipes) {
  // The empty priority and type do not matter here, the choice depends on the actions: a flagged
  // action wins (index 1), without a flag the first is taken (0), and an empty list gives -1.
  EXPECT_EQ(InAppNotificationBanner::primaryActionIndex(withActions("x", {}, {}).actions), 1);
  std::vector<InAppNotificationAction> none = {{"a", "A", {}, {}, false}, {"b", "B", {}, {}, false}};
  EXPECT_EQ(InAppNotificationBanner::primaryActionIndex(none), 0);
  EXPECT_EQ(InAppNotificationBanner::primaryActionIndex({}), -1);

  auto* host = new InAppNotificationHost(*banners, *animator, performance.get(), screen.get());
  QStringList routes;
  host->setRouteOpener([&](const QString& route) { routes.push_back(route); });

  // A downward drag of 50 px dismisses a standard banner but springs a critical one back; an
  // upward drag does not move it.
  banners->enqueue(withActions("standard", InAppNotificationPriority::standard, InAppNotificationType::warning));
  banners->enqueue(withActions("critical", InAppNotificationPriority::critical, InAppNotificationType::error));
  InAppNotificationBanner* critical = host->slotFor("critical")->banner();
  critical->dragBy(-30);
  // The upward drag is dropped, not stored as -30, so the next 50 px count from zero.
  EXPECT_EQ(critical->dragOffset(), 0.0);
  critical->dragBy(50);
  EXPECT_DOUBLE_EQ(critical->dragOpacity(), 0.75);
  critical->endDrag();
  EXPECT_EQ(critical->dragOffset(), 0.0);
  InAppNotificationBanner* standard = host->slotFor("standard")->banner();
  standard->dragBy(50);
  standard->endDrag();
  QCoreApplication::processEvents();
  // The critical banner is the one left: the same 50 px that sprang it back removed the standard
  // one.
  EXPECT_EQ(host->slotCount(), 1);

  // An action with an in-app link opens that route and dismisses the banner.
  critical->executeAction(0);
  // The banner that resisted the swipe does close through its action. The host hands the action's
  // route to the opener and does not navigate itself.
  EXPECT_EQ(routes, QStringList{"/settings/my_devices"});
  EXPECT_TRUE(banners->active().empty());

  // The permission banner: "Открыть" runs its handler, "Позже" only closes it.
  int opened = 0;
  InAppNotifications::permissionMissing(*banners, [&] { ++opened; });
  // Action indexes follow the payload, not the picture: here "Открыть" is 0 and "Позже" is 1,
  // although "Позже" is drawn to the left of it.
  host->slotFor("permission_missing:notification")->banner()->executeAction(1);
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(banners->active().empty());

  // A banner that may not be dismissed has no close button and ignores swipes.
  auto fixed = withActions("fixed", InAppNotificationPriority::standard, InAppNotificationType::announcement);
  fixed.dismissible = false;
  banners->enqueue(fixed);
  InAppNotificationBanner* stuck = host->slotFor("fixed")->banner();
  EXPECT_FALSE(stuck->hasCloseButton());
  // The description tells how to close the banner, so one that cannot be closed must not offer it
  // to a screen reader.
  EXPECT_TRUE(stuck->accessibleDescription().isEmpty());
  // Four times the 50 px that dismissed the standard banner above, so the distance is not what
  // keeps this one in place.
  stuck->dragBy(200);
  stuck->endDrag();
  EXPECT_EQ(banners->active().size(), 1u);
  // Its handler failing still dismisses it.
  banners->dismiss("fixed");
  // A copy of the fixed banner, so it is not dismissible either: swipes cannot remove it, but
  // choosing an action does, even when the handler throws. The exception must not leave
  // executeAction, or the test would fail there.
  auto throwing = fixed;
  throwing.id = "throwing";
  throwing.actions[1].onPressed = [] { throw std::runtime_error("boom"); };
  banners->enqueue(throwing);
  host->slotFor("throwing")->banner()->executeAction(1);
  EXPECT_TRUE(banners->active().empty());
}

TEST_F(NotificationViewsTest, ABannerIsLaidOutOncePerWidthAndFont) {
  auto* host = new InAppNotificationHost(*banners, *animator, performance.get(), screen.get());
  const InAppNotificationPayload payload =
      withActions("device", InAppNotificationPriority::critical, InAppNotificationType::info);
  banners->enqueue(payload);
  screen->setAttribute(Qt::WA_DontShowOnScreen, true);
  screen->show();
  AnimatedBannerSlot* slot = host->slotFor("device");
  ASSERT_TRUE(slot);
  InAppNotificationBanner* banner = slot->banner();
  // Once the banner has its width, the frames of the slide and of the column's growth lay
  // nothing out again.
  ASSERT_TRUE(waitUntil([&] { return slot->progress() > 0.0 && banner->width() == screen->width(); }, 3000ms));
  // Taken as the baseline once the width is final. Layouts made before that, at other widths, are
  // not counted against the banner.
  const int layouts = banner->layoutCount();
  ASSERT_TRUE(waitUntil([&] { return slot->progress() >= 1.0; }, 3000ms));
  EXPECT_EQ(banner->layoutCount(), layouts);

  // Another width or another font is laid out anew, to the height a fresh banner has.
  screen->resize(520, 560);
  // A second banner outside the host serves as the yardstick: it has no earlier layout to reuse,
  // so a stale height in the hosted one shows up as a difference.
  InAppNotificationBanner fresh(payload);
  EXPECT_EQ(banner->heightForWidth(520), fresh.heightForWidth(520));
  EXPECT_EQ(slot->height(), fresh.heightForWidth(520));
  const int plainHeight = fresh.heightForWidth(520);
  QFont spaced = banner->font();
  spaced.setLetterSpacing(QFont::AbsoluteSpacing, 8);  // the message needs more lines
  banner->setFont(spaced);
  fresh.setFont(spaced);
  // Guards the next check: if the wider spacing did not change the height, a banner still using
  // its old layout would pass unnoticed.
  ASSERT_NE(fresh.heightForWidth(520), plainHeight);
  EXPECT_EQ(banner->heightForWidth(520), fresh.heightForWidth(520));
  // One layout for width 520 in the old font and one for 520 in the new font. The repeated
  // heightForWidth calls and the slot's own sizing reuse those two.
  EXPECT_EQ(banner->layoutCount(), layouts + 2);
}

TEST_F(NotificationViewsTest, ReducedMotionShowsANewBannerInPlaceAtOnce) {
  prefs->setInt("perf_effects_quality", 2);
  // The fixture's provider loaded its settings in SetUp, before this value was written, so a new
  // one is made and loaded after the write.
  PerformanceSettingsProvider low(*prefs);
  low.loadSettings();
  auto* host = new InAppNotificationHost(*banners, *animator, &low, screen.get());
  banners->enqueue(withActions("now", InAppNotificationPriority::high, InAppNotificationType::promo));
  AnimatedBannerSlot* slot = host->slotFor("now");
  ASSERT_TRUE(slot);
  // Checked with no wait and no event processing in between: the banner must already be in its
  // final place when enqueue returns.
  EXPECT_EQ(slot->progress(), 1.0);
  EXPECT_EQ(slot->banner()->y(), 0);
  EXPECT_EQ(host->height(), slot->heightForWidth(screen->width()));
}

// A view that reads the button scale is drawn again when the icon scale changes.
TEST_F(NotificationViewsTest, ButtonScaleFollowsTheIconScale) {
  class ScaledButton : public QWidget {
  public:
    explicit ScaledButton(ThemeProvider* p) : provider(p) {}
    ThemeProvider* provider;
    double drawnScale = 0;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
      // The button connects to nothing itself. Handing over `this` while reading the scale is what
      // ties its repaints to later changes of the scale.
      drawnScale = InterfaceSettingsButtonScale::buttonScale(this, provider);
      ++paints;
    }
  };
  // Without a widget the neutral scale comes back, so the call accepts null.
  EXPECT_EQ(InterfaceSettingsButtonScale::buttonScale(nullptr), 1.0);
  ScaledButton button(provider.get());
  button.setAttribute(Qt::WA_DontShowOnScreen, true);
  button.resize(60, 44);
  button.show();
  ASSERT_TRUE(waitUntil([&] { return button.paints > 0; }, 2000ms));
  EXPECT_EQ(button.drawnScale, 1.125);
  // drawnScale changes only inside paintEvent, so the test waits for a further paint before it
  // reads the new value.
  const int before = button.paints;
  provider->setIconScale(1.4);
  ASSERT_TRUE(waitUntil([&] { return button.paints > before; }, 2000ms));
  EXPECT_EQ(button.drawnScale, 1.4);
}

// Keeps the order in which the node reports its children, so a comparison checks reading order as
// well as names. The node must not be null.
QStringList childNames(QAccessibleInterface* node) {
  QStringList names;
  for (int i = 0; i < node->childCount(); ++i) names << node->child(i)->text(QAccessible::Name);
  return names;
}

// A widget has keyboard focus only in an active window, so focus and Tab checks must come after
// this. Gives false if the window is not active within 2000 ms.
bool activate(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, 2000);
}

TEST_F(NotificationViewsTest, BannerButtonsAreAccessibleNodesAndLaterActsAsAClick) {
  // Each way of choosing "Позже" has the effect of a click: the banner goes, nothing opens, and
  // it stays away for its cooldown.
  enum class Way { click, accessiblePress, keyboard };
  for (const Way way : {Way::click, Way::accessiblePress, Way::keyboard}) {
    SCOPED_TRACE(int(way));
    // Choosing "Позже" starts a cooldown, so with a shared service the second pass would be
    // refused its banner. Each pass gets its own store and service, declared before the window so
    // that they outlive the host inside it.
    tamrix::testing::TempDir own;
    auto ownStore = platform::BoxStore::open(own.file("hive"));
    ASSERT_TRUE(ownStore);
    InAppNotificationService service(*ownStore, clock);
    service.initialize();
    FakeScreen window(*animator);
    window.resize(720, 560);
    auto* field = new QLineEdit(&window);
    field->setGeometry(20, 20, 200, 30);
    auto* host = new InAppNotificationHost(service, *animator, performance.get(), &window);
    ASSERT_TRUE(activate(&window));
    field->setFocus();
    int opened = 0;
    ASSERT_TRUE(InAppNotifications::permissionMissing(service, [&] { ++opened; }));
    InAppNotificationBanner* banner = host->slotFor("permission_missing:notification")->banner();
    // It appears without taking the focus from the field.
    EXPECT_TRUE(field->hasFocus());

    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(banner);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role(), QAccessible::AlertMessage);
    EXPECT_TRUE(node->text(QAccessible::Name).startsWith(QStringLiteral("Уведомления выключены. ")));
    EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("Закрыть свайпом вниз или кнопкой Закрыть"));
    // In visual order: the close mark at the top, then the actions left to right.
    ASSERT_EQ(childNames(node), (QStringList{"Закрыть", "Позже", "Открыть"}));
    for (int i = 0; i < 3; ++i) {
      QAccessibleInterface* button = node->child(i);
      EXPECT_EQ(button->role(), QAccessible::Button);
      EXPECT_EQ(button->parent(), node);
      EXPECT_EQ(node->indexOfChild(button), i);
      EXPECT_EQ(button->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
      // Accessible rectangles are in global coordinates, and the banner's own are needed to
      // compare. The same mapping gives the click below its point.
      EXPECT_TRUE(banner->rect().contains(banner->mapFromGlobal(button->rect().center())));
    }
    QAccessibleInterface* later = node->child(1);
    switch (way) {
      case Way::click:
        // The click goes to the banner itself, at the place of the button, and the banner works
        // out which control was hit.
        QTest::mouseClick(banner, Qt::LeftButton, {}, banner->mapFromGlobal(later->rect().center()));
        break;
      case Way::accessiblePress:
        later->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        break;
      case Way::keyboard:
        // The first Tab leaves the field and enters the banner at its close mark, child 0. The
        // second moves on inside the banner to "Позже", child 1, and Return presses it.
        QTest::keyClick(field, Qt::Key_Tab);
        ASSERT_TRUE(banner->hasFocus());
        EXPECT_TRUE(node->child(0)->state().focused);
        QTest::keyClick(banner, Qt::Key_Tab);
        EXPECT_TRUE(later->state().focused);
        EXPECT_EQ(node->focusChild(), later);
        QTest::keyClick(banner, Qt::Key_Return);
        break;
    }
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(service.active().empty());
    // The clock has not moved, so the cooldown is still running and the banner is refused. The
    // same call returned true at the start of the pass.
    EXPECT_FALSE(InAppNotifications::permissionMissing(service, [&] { ++opened; }));
  }
}

TEST_F(NotificationViewsTest, BannerFromTheKeyboardOpensAndEscapeDismisses) {
  FakeScreen window(*animator);
  window.resize(720, 560);
  auto* field = new QLineEdit(&window);
  auto* host = new InAppNotificationHost(*banners, *animator, performance.get(), &window);
  ASSERT_TRUE(activate(&window));
  field->setFocus();
  int opened = 0;
  InAppNotifications::permissionMissing(*banners, [&] { ++opened; });
  banners->enqueue(withActions("device", InAppNotificationPriority::critical, InAppNotificationType::info));
  InAppNotificationBanner* permission = host->slotFor("permission_missing:notification")->banner();
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(permission);
  // Press on "Открыть" runs its handler and dismisses, as a tap does.
  node->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(banners->active().size(), 1u);

  // Escape on the focused banner dismisses it; Tab past its last button leaves it.
  InAppNotificationBanner* device = host->slotFor("device")->banner();
  device->setFocus(Qt::TabFocusReason);
  // The banner has three controls, 0 to 2: the close mark and two actions. Focus enters at 0, two
  // Tabs reach 2, and the next one hands the focus on.
  for (int i = 0; i < 2; ++i) QTest::keyClick(device, Qt::Key_Tab);
  EXPECT_EQ(device->focusedPaintedControl(), 2);
  QTest::keyClick(device, Qt::Key_Tab);
  EXPECT_FALSE(device->hasFocus());
  device->setFocus(Qt::BacktabFocusReason);
  EXPECT_EQ(device->focusedPaintedControl(), 2);  // Shift+Tab enters at the last button
  // Unlike the downward swipe, Escape does dismiss a critical banner.
  QTest::keyClick(device, Qt::Key_Escape);
  EXPECT_TRUE(banners->active().empty());

  // A banner with nothing to press is no Tab stop.
  auto plain = withActions("plain", InAppNotificationPriority::standard, InAppNotificationType::info);
  plain.actions.clear();
  // Both steps are needed: a remaining action or the close mark would each be something to press
  // and make the banner a Tab stop.
  plain.dismissible = false;
  banners->enqueue(plain);
  InAppNotificationBanner* inert = host->slotFor("plain")->banner();
  EXPECT_EQ(inert->focusPolicy(), Qt::NoFocus);
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_FALSE(inert->hasFocus());
}

TEST_F(NotificationViewsTest, ToastKeepsTheFocusAwayAndItsButtonsAreAccessible) {
  FakeScreen window(*animator);
  window.resize(720, 560);
  auto* field = new QLineEdit(&window);
  auto* overlay = new AppNotificationOverlay(*toasts, *animator, &window);
  ASSERT_TRUE(activate(&window));
  field->setFocus();
  int undone = 0;
  auto toast = std::make_shared<AppNotification>();
  toast->message = QStringLiteral("Чат удалён");
  toast->actionLabel = QStringLiteral("Отменить");
  toast->action = [&] { ++undone; };
  toasts->enqueue(toast);
  QCoreApplication::processEvents();
  GlassNotificationBanner* banner = overlay->banner();
  ASSERT_TRUE(banner);
  EXPECT_TRUE(field->hasFocus());
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(banner);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role(), QAccessible::AlertMessage);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Чат удалён"));
  ASSERT_EQ(childNames(node), (QStringList{"Закрыть", "Отменить"}));
  node->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(undone, 1);
  // The action runs at once but the toast is only closing, so its node can still be asked in the
  // next check.
  EXPECT_TRUE(banner->isClosing());
  // A closing toast offers nothing more to press.
  EXPECT_TRUE(node->child(0)->actionInterface()->actionNames().isEmpty());

  // Another toast: Escape on it closes it, and the close mark is a Tab stop inside it.
  toasts->dismissCurrent();
  QCoreApplication::processEvents();
  AppNotificationService::setInstance(toasts.get());
  AppNotificationService::info("второй");
  QCoreApplication::processEvents();
  GlassNotificationBanner* second = overlay->banner();
  ASSERT_TRUE(second && second != banner);
  second->setFocus(Qt::TabFocusReason);
  // Index 0 is the close mark, the same order as the accessible children.
  EXPECT_EQ(second->focusedPaintedControl(), 0);
  QTest::keyClick(second, Qt::Key_Escape);
  EXPECT_TRUE(second->isClosing());
  // The service belongs to the fixture and dies with it, so the static pointer must not keep it
  // past this test.
  AppNotificationService::setInstance(nullptr);
}

}  // namespace

namespace {

// A click on a toast's action runs it once, whichever button the person uses.
TEST_F(NotificationViewsTest, AClickOnTheToastsActionRunsIt) {
  FakeScreen window(*animator);
  window.resize(1400, 900);
  auto* overlay = new AppNotificationOverlay(*toasts, *animator, &window);
  ASSERT_TRUE(activate(&window));
  int downloads = 0;
  auto toast = std::make_shared<AppNotification>();
  toast->message = QStringLiteral("Доступно обновление Tamrix v1.6.0");
  toast->actionLabel = QStringLiteral("Скачать");
  toast->action = [&] { ++downloads; };
  // Counted on the manual clock, which this test does not advance, so the toast cannot expire
  // while the entrance is waited for.
  toast->duration = std::chrono::milliseconds(8000);
  toasts->enqueue(toast);
  QCoreApplication::processEvents();
  GlassNotificationBanner* banner = overlay->banner();
  ASSERT_TRUE(banner);
  ASSERT_TRUE(waitUntil([&] { return banner->isEntranceFinished(); }));
  // Control 0 is the close mark and 1 the action. The rectangle is in the banner's own
  // coordinates, so unlike an accessible one it needs no mapping.
  const QPoint at = banner->paintedControl(1).rect.center().toPoint();
  QTest::mouseClick(banner, Qt::LeftButton, {}, at);
  EXPECT_EQ(downloads, 1);
}

}  // namespace
