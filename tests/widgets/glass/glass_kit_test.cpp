/*
 * Checks the glass kit's widgets through what a caller or a person can observe: painted pixels,
 * sizes, callbacks, texts and the answers of asynchronous dialogs. Most tests build a host
 * carrying a GlassStyle, put widgets under it, and then change the style on the host to see that
 * they follow. Overlay tests start a task that shows a surface, find the open overlay among the
 * host's children, act on it with clicks or keys, and then run the event loop until the task
 * yields its answer. Styles with reduced animations let those tests look at a surface right after
 * opening it, while a hand-driven clock or a bounded wait covers the timed behaviour.
 */
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "router/widgets/empty_page.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/app_bar/calendar_month_grid.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/pressable_long_press.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/keyboard_safe_area.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/error_state.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/surfaces/unsaved_form_guard.h"

#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace glass_kit_test {

using namespace std::chrono_literals;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

using namespace tamrix;

// The theme's style with animations reduced, so that a test can read the end state without
// waiting. The surface test depends on this: it expects an overlay's progress to be 1.0 straight
// after opening.
GlassStyle instant(bool dark = true) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// The overlay currently open over `host` (closed ones may linger until deleted).
GlassOverlay* activeOverlay(QWidget* host) {
  // Overlays are looked up among the host's direct children, so one nested deeper is not found. If
  // several are open, the last in child order wins; null means that none is open.
  GlassOverlay* found = nullptr;
  for (auto* o : host->findChildren<GlassOverlay*>(Qt::FindDirectChildrenOnly)) {
    // Without this check a test that opens a second overlay could pick up the first one, which is
    // already answered but not yet deleted.
    if (!o->isClosing()) found = o;
  }
  return found;
}

// A themed host that Qt treats as shown without putting it on the screen. The attribute has to be
// set before show(), because show() is what would bring the window up.
struct Window {
  GlassThemeHost host{instant()};
  Window(QSize size = {800, 600}) {
    host.resize(size);
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
  }
};

// The host starts dark, so the second round, light, is the one that proves the page follows a
// style change made after it was built.
TEST(EmptyPage, PaintsTheBackgroundOfItsHostsStyle) {
  Window w({200, 120});
  // The page lives on the stack but has a parent, so it must be declared after the window: it is
  // then destroyed first and leaves the host's child list. In the opposite order the host would
  // delete a stack object.
  EmptyPage page(PageSpec{}, &w.host);
  page.resize(200, 120);
  for (bool dark : {true, false}) {
    w.host.setGlassStyle(instant(dark));
    EXPECT_EQ(page.grab().toImage().pixelColor(100, 60), GlassStyle::forDark(dark).scheme.background) << dark;
  }
}

// Follows one card through press, hold, release and spring back, counting taps at each stage,
// after checking that a card without a tap handler does not react to a press.
TEST(GlassCard, TapsOnReleaseAndOnlyWhenTappable) {
  Window w;
  auto* plain = new GlassCard(&w.host);
  plain->setGeometry(0, 0, 200, 80);
  plain->show();
  QTest::mousePress(plain, Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_EQ(plain->pressValue(), 0);  // no gesture, no movement
  QTest::mouseRelease(plain, Qt::LeftButton, {}, QPoint(50, 40));

  // From here the animation must be visible, since the test expects pressValue to be above 0 just
  // after the release. The window's own style asks for reduced animations and is therefore
  // replaced.
  GlassStyle animated = GlassStyle::darkStyle();
  w.host.setGlassStyle(animated);
  int taps = 0;
  auto* card = new GlassCard(&w.host);
  card->setGeometry(0, 100, 200, 80);
  card->setOnTap([&] { ++taps; });
  card->show();
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_EQ(taps, 0);
  ASSERT_TRUE(waitUntil([&] { return card->pressValue() >= 1.0; }, 2000ms));
  // The scale is read only after pressValue has reached 1; earlier it could still be on its way
  // down to 0.97.
  EXPECT_NEAR(card->currentScale(), 0.97, 1e-9);
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(50, 40));
  EXPECT_EQ(taps, 1);  // at once, while the card is still springing back
  EXPECT_GT(card->pressValue(), 0);
  // Waiting for the spring to finish shows that the end of the animation does not count as a
  // second tap.
  ASSERT_TRUE(waitUntil([&] { return card->pressValue() == 0.0; }, 2000ms));
  EXPECT_EQ(taps, 1);

  // A press that leaves the card is no tap.
  QTest::mousePress(card, Qt::LeftButton, {}, QPoint(50, 40));
  // The move is built by hand to describe a drag: no button changed in this event, but the left
  // one is held. Its x of 500 lies outside the card, which is 200 wide.
  QMouseEvent move(QEvent::MouseMove, QPointF(500, 40), card->mapToGlobal(QPointF(500, 40)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(card, &move);
  QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(500, 40));
  EXPECT_EQ(taps, 1);
}

// Each round builds the card without a parent, adopts it into a host of one theme, then switches
// the host to the other, so both starting themes and both directions of change are covered.
TEST(GlassCard, TakesTheLookOfTheHostItEndsUnder) {
  // Panes build their cards before the pane is placed under the window's host: the card must
  // still paint in that host's theme, and follow a later change of it.
  Window w({240, 120});
  for (bool dark : {false, true}) {
    w.host.setGlassStyle(instant(dark));
    auto* pane = new QWidget;
    auto* column = new QVBoxLayout(pane);
    auto* card = new GlassCard;
    // An empty child leaves the card's centre free of content, so the pixel read there is the
    // card's own fill.
    card->setChild(new QWidget);
    column->addWidget(card);
    // The pane gets its host only after the card and its layout exist, which is the case under
    // test. A child added to a window that is already visible stays hidden until show() is called
    // on it.
    pane->setParent(&w.host);
    pane->setGeometry(0, 0, 240, 120);
    pane->show();
    const QColor centre = card->grab().toImage().pixelColor(card->width() / 2, card->height() / 2);
    // Lightness runs from 0 to 255, so 128 splits a light fill from a dark one without tying the
    // test to exact colours.
    EXPECT_EQ(centre.lightness() > 128, !dark) << "dark " << dark << " lightness " << centre.lightness();
    w.host.setGlassStyle(instant(!dark));
    const QColor after = card->grab().toImage().pixelColor(card->width() / 2, card->height() / 2);
    EXPECT_EQ(after.lightness() > 128, dark) << "switched from dark " << dark << " lightness " << after.lightness();
    // Deleting the pane takes the layout and the card with it, so the next round starts with an
    // empty host.
    delete pane;
  }
}

// Time moves only when the test advances the clock, so the 350 ms limit can be checked to the
// millisecond without real waiting.
TEST(PressableLongPress, FiresAfter350MsOfHoldOnly) {
  Window w;
  ManualClock clock;
  int fired = 0;
  auto* press = new PressableLongPress(
      new QWidget, [&] { ++fired; }, &w.host, clock);
  press->setGeometry(0, 0, 100, 100);
  press->show();
  QTest::mousePress(press, Qt::LeftButton, {}, QPoint(50, 50));
  clock.advance(200ms);
  QTest::mouseRelease(press, Qt::LeftButton, {}, QPoint(50, 50));
  // The hold ended at 200 ms. Going on to 700 ms in total passes the limit, so a timer that
  // survived the release would fire here.
  clock.advance(500ms);
  EXPECT_EQ(fired, 0);

  QTest::mousePress(press, Qt::LeftButton, {}, QPoint(50, 50));
  clock.advance(349ms);
  EXPECT_EQ(fired, 0);
  // 349 + 1 = 350 ms: the action runs on reaching the limit, while the button is still down. The
  // release that follows must not run it again.
  clock.advance(1ms);
  EXPECT_EQ(fired, 1);
  QTest::mouseRelease(press, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(fired, 1);

  EXPECT_DOUBLE_EQ(PressableLongPress::scaleFor(0), 1.0);
  EXPECT_DOUBLE_EQ(PressableLongPress::scaleFor(1), 0.96);
  EXPECT_GT(PressableLongPress::scaleFor(0.5), 0.96);
  // A linear curve would give 0.98 at the half. Being below 0.966 means that more than 0.034 of
  // the 0.04 shrink, 85 percent, is done by then.
  EXPECT_LT(PressableLongPress::scaleFor(0.5), 0.966);  // eased out: most of the shrink early
}

// The answer has three values: true for the confirm button, false for the cancel button, and none
// when the dialog is dismissed without choosing.
TEST(ConfirmDialog, DefaultsAndTheThreeAnswers) {
  Window w;
  // Opens a dialog, lets `act` answer it, then waits up to two seconds for the result. The overlay
  // is looked up before the task is run, so show() must have opened it by the time it returns.
  auto answer = [&](std::function<void(GlassOverlay*)> act) {
    auto task = ConfirmDialog::show(&w.host, {"Удалить чат?", "Навсегда.", {}, {}, GlassIcon::deleteBin});
    auto* overlay = activeOverlay(&w.host);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a lambda that returns one.
    EXPECT_TRUE(overlay);
    act(overlay);
    return runTask(std::move(task), 2000ms);
  };
  // Defaults: "Отмена" and "Удалить".
  EXPECT_EQ(answer([](GlassOverlay* o) {
              // The buttons are found by their visible label. The call passes empty labels, so
              // finding these texts also checks the defaults.
              auto buttons = o->findChildren<QAbstractButton*>();
              for (auto* b : buttons)
                if (b->text() == QStringLiteral("Удалить")) b->click();
            }),
            std::optional<bool>(true));
  EXPECT_EQ(answer([](GlassOverlay* o) {
              for (auto* b : o->findChildren<QAbstractButton*>())
                if (b->text() == QStringLiteral("Отмена")) b->click();
            }),
            std::optional<bool>(false));
  // A tap outside the dialog answers none, not false.
  EXPECT_EQ(answer([](GlassOverlay* o) { QTest::mouseClick(o, Qt::LeftButton, {}, QPoint(5, 5)); }), std::nullopt);
  // A press inside the card is not a tap outside.
  EXPECT_EQ(answer([](GlassOverlay* o) {
              // The press goes to the overlay itself at a point inside the card, so it is the
              // overlay that has to tell inside from outside. Escape then ends the dialog, which
              // gives the task its result.
              QTest::mousePress(o, Qt::LeftButton, {}, o->card()->geometry().center());
              EXPECT_FALSE(o->isClosing());
              QTest::keyClick(o, Qt::Key_Escape);
            }),
            std::nullopt);
}

// The action row depends on the list of actions: an empty list gives no row, a single button is
// enough for one.
TEST(GlassDialog, ActionRowOnlyWithActions) {
  GlassDialog empty(GlassIcon::info, std::nullopt, "Заголовок", new QWidget, {});
  EXPECT_FALSE(empty.hasActionRow());
  GlassDialog withActions(GlassIcon::info, std::nullopt, "Заголовок", new QWidget,
                          {new GlassGradientButton(GlassIcon::check, "OK", [] {})});
  EXPECT_TRUE(withActions.hasActionRow());
  // 24 from the edges, at most 400 wide.
  const QRect r = GlassDialog::placement({1000, 800}, &withActions);
  // 1000 - 2 x 24 = 952 is over the limit, so the width is 400 and the dialog is centred at (1000
  // - 400) / 2 = 300. In the 300 wide window below, 300 - 48 = 252 is under the limit and is used
  // as it is.
  EXPECT_EQ(r.width(), 400);
  EXPECT_EQ(r.x(), 300);
  EXPECT_EQ(GlassDialog::placement({300, 800}, &withActions).width(), 252);
}

// The height of wrapped text depends on the width it gets. If the dialog's height were worked out
// for another width, the content would be taller than its viewport and the scroll bar would get a
// range.
TEST(GlassDialog, AWrappedTextFitsWithoutAScrollBar) {
  GlassThemeHost host(GlassStyle::forDark(true));
  // The window is tall enough that its own height is not meant to force scrolling.
  host.resize(1000, 1400);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  for (int i = 0; i < 6; ++i)
    column->addWidget(new GlassText(
        QString("Длинная строка, которая переносится на несколько строк при ширине диалога. ").repeated(3), 14, 400,
        [](const GlassStyle& s) { return s.scheme.onSurface; }));
  auto* dialog = new GlassDialog(GlassIcon::info, std::nullopt, "Заголовок", content,
                                 {new GlassGradientButton(GlassIcon::check, "OK", [] {})}, &host);
  dialog->setGeometry(GlassDialog::placement(host.size(), dialog));
  host.show();
  // Lets posted layout requests run, so that the scroll bar's range is read after the content has
  // its final size.
  QCoreApplication::processEvents();
  auto* scroll = dialog->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll);
  // A maximum of 0 means there is nothing to scroll: the whole content fits the viewport.
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

TEST(AppButton, SizesColoursAndBusyState) {
  Window w;
  int pressed = 0;
  // Built with the last flag set, the button keeps its 44 height but ignores click(), so the
  // counter stays at 0.
  auto* busy = AppButton::primary(
      GlassIcon::check, [&] { ++pressed; }, "Готово", false, true);
  busy->setParent(&w.host);
  busy->show();
  busy->click();
  EXPECT_EQ(pressed, 0);
  EXPECT_EQ(busy->height(), 44);
  auto* small = new AppButton(
      "Малая", [] {}, AppButtonType::secondary, AppButtonSize::small, &w.host);
  EXPECT_EQ(small->height(), 36);
  EXPECT_EQ(AppButton::labelSizeFor(AppButtonSize::small), 15);
  EXPECT_EQ(AppButton::backgroundFor(AppButtonType::secondary, true), QColor(Qt::transparent));
  EXPECT_EQ(AppButton::contentFor(AppButtonType::secondary, true), QColor::fromRgba(0xFF0A84FF));
  // A filled button's label is white in both themes, on every fill.
  for (const bool dark : {false, true})
    for (const AppButtonType type : {AppButtonType::primary, AppButtonType::success, AppButtonType::danger})
      EXPECT_EQ(AppButton::contentFor(type, dark), QColor(Qt::white)) << int(type) << (dark ? " dark" : " light");
  // These buttons have no parent, so the unique_ptr is what frees them. By default the secondary
  // factory makes a full-width button and the primary one does not.
  EXPECT_TRUE(std::unique_ptr<AppButton>(AppButton::secondary([] {}, "x"))->isFullWidth());
  EXPECT_FALSE(std::unique_ptr<AppButton>(AppButton::primary(
                                              GlassIcon::none, [] {}, "x"))
                   ->isFullWidth());

  auto* gradient = new GlassGradientButton(
      GlassIcon::check, "Сохранить", [&] { ++pressed; }, &w.host);
  gradient->setLoading(true);
  gradient->click();
  EXPECT_EQ(pressed, 0);
  // An empty callback leaves the button disabled, so it does not look pressable with nothing to
  // run.
  EXPECT_FALSE(GlassGradientButton(GlassIcon::check, "x", {}).isEnabled());
}

// Compares sizes under three button scales with the widths measured beforehand, for buttons made
// under the host and for one adopted later.
TEST(AppButton, TheKitsButtonsFollowTheInterfaceButtonScale) {
  Window w;
  auto* made = new AppButton(
      "Готово", [] {}, AppButtonType::primary, AppButtonSize::medium, &w.host);
  auto* adopted = AppButton::primary(
      GlassIcon::check, [] {}, "Готово");  // placed under the host after it was made
  auto* outline = new GlassOutlineButton(
      "Отмена", [] {}, &w.host);
  auto* gradient = new GlassGradientButton(
      GlassIcon::check, "Сохранить", [] {}, &w.host);
  // The widths are taken before the scale is touched. Label widths depend on the font of the
  // machine, so the test checks differences from these values and not fixed numbers.
  const int outlineWidth = outline->sizeHint().width();
  const int gradientWidth = gradient->sizeHint().width();
  const int madeWidth = made->sizeHint().width();
  struct Case {
    double scale;
    int height;  // of an AppButton of medium size, and of the pills
  };
  // The base height is 44: 44 x 1.5 = 66 and 44 x 0.75 = 33. Scale 1.0 comes last to show that the
  // sizes return to where they began and do not build up from the previous scale.
  for (const Case c : {Case{1.5, 66}, Case{0.75, 33}, Case{1.0, 44}}) {
    SCOPED_TRACE(c.scale);
    GlassStyle style = instant();
    style.buttonScale = c.scale;
    w.host.setGlassStyle(style);
    // The adoption happens in the first round, after the host already has scale 1.5. The button
    // must therefore read the scale on being placed, as no later style change announces it in that
    // round.
    if (!adopted->parentWidget()) adopted->setParent(&w.host);
    EXPECT_EQ(made->height(), c.height);
    EXPECT_EQ(adopted->height(), c.height);
    EXPECT_EQ(made->sizeHint().height(), c.height);
    // Padding scales, the label does not.
    EXPECT_EQ(made->sizeHint().width(), madeWidth + int(std::ceil(40 * c.scale)) - 40);
    // The horizontal padding is 40 at scale 1: it becomes 60 at 1.5, making the button 20 wider,
    // and 30 at 0.75, making it 10 narrower. The extra 8 in height stays the same at each scale.
    EXPECT_EQ(outline->sizeHint(), QSize(outlineWidth + int(std::ceil(40 * c.scale)) - 40, c.height + 8));
    EXPECT_EQ(gradient->sizeHint().height(), c.height + 8);
    // At 0.75 the expected change is 70 x -0.25 = -17.5, which is no whole pixel, hence the
    // tolerance of 1.
    EXPECT_NEAR(gradient->sizeHint().width(), gradientWidth + 70 * (c.scale - 1), 1);
  }
}

// Covers the row count at which scrolling starts, the empty list, and the order of callbacks when
// a row is chosen.
TEST(GlassActionList, ScrollRuleAndDisabledRows) {
  auto items = [](int n) {
    std::vector<GlassActionItem> v;
    for (int i = 0; i < n; ++i) v.push_back({GlassIcon::check, QString::number(i), [] {}, false});
    return v;
  };
  // The boundary lies between 8 and 9 rows: eight are shown in full, the ninth makes the list
  // scroll.
  EXPECT_FALSE(GlassActionList(items(8), {}).scrolls());
  EXPECT_TRUE(GlassActionList(items(9), {}).scrolls());
  EXPECT_EQ(GlassActionList({}, {}).size(), QSize(0, 0));

  std::vector<std::string> calls;
  std::vector<GlassActionItem> rows{{GlassIcon::lock, "off", {}, false},
                                    {GlassIcon::deleteBin, "on", [&] { calls.push_back("action"); }, true}};
  GlassActionList list(std::move(rows), [&] { calls.push_back("tap"); });
  // A row with an empty action is inert: its click does not reach the list's shared tap callback
  // either.
  static_cast<QAbstractButton*>(list.row(0))->click();
  EXPECT_TRUE(calls.empty());
  static_cast<QAbstractButton*>(list.row(1))->click();
  // The shared tap callback runs before the row's own action. Callers may rely on this order, for
  // example to close a menu before the action opens something else.
  EXPECT_EQ(calls, (std::vector<std::string>{"tap", "action"}));
}

// The factories supply the texts, and a button appears when there is a callback behind it.
TEST(PlaceholderStates, TextsAndButtons) {
  std::unique_ptr<EmptyState> search(EmptyState::searchEmpty("отчёт"));
  EXPECT_EQ(search->message(), QStringLiteral("По запросу «отчёт» ничего не найдено."));
  EXPECT_EQ(std::unique_ptr<EmptyState>(EmptyState::searchEmpty())->message(),
            QStringLiteral("Попробуйте изменить запрос."));
  EXPECT_FALSE(std::unique_ptr<EmptyState>(EmptyState::tasks())->hasButton());
  EXPECT_TRUE(std::unique_ptr<EmptyState>(EmptyState::tasks([] {}))->hasButton());
  std::unique_ptr<EmptyState> contacts(EmptyState::contacts([] {}));
  EXPECT_EQ(contacts->buttonLabel(), QStringLiteral("Добавить контакт"));
  EXPECT_FALSE(std::unique_ptr<EmptyState>(EmptyState::chats())->hasButton());
  // A label alone is not enough: with an empty callback the button is left out.
  EXPECT_FALSE(EmptyState(GlassIcon::check, "t", "d", "Создать", {}).hasButton());

  std::unique_ptr<ErrorState> generic(ErrorState::generic("Сломалось", [] {}));
  EXPECT_EQ(generic->title(), QStringLiteral("Что-то пошло не так"));
  EXPECT_EQ(generic->message(), QStringLiteral("Сломалось"));
  EXPECT_TRUE(generic->hasButton());
  std::unique_ptr<ErrorState> permission(ErrorState::permission());
  EXPECT_EQ(permission->title(), QStringLiteral("Нет доступа"));
  EXPECT_TRUE(permission->message().contains(QStringLiteral("Bot API")));
  EXPECT_FALSE(permission->hasButton());
  EXPECT_EQ(permission->tone(), ErrorTone::warning);
}

// Shows where a panel's shadow and corner radius come from as the style changes, and that a value
// set on the panel itself takes precedence.
TEST(GlassContainer, ReducedShadowsAtLowQuality) {
  GlassStyle low = GlassStyle::darkStyle();
  low.effectsQuality = EffectsQuality::low;
  GlassThemeHost host(low);
  auto* panel = new GlassContainer(&host);
  auto shadows = panel->effectiveShadows();
  // Fatal, because the lines below index the first shadow and would read past the end of an empty
  // list.
  ASSERT_EQ(shadows.size(), 1u);
  EXPECT_NEAR(shadows[0].color.alphaF(), 0.08, 0.005);
  EXPECT_EQ(shadows[0].offset, QPointF(0, 6));
  EXPECT_EQ(shadows[0].blur, 10);
  host.setGlassStyle(GlassStyle::darkStyle());
  EXPECT_EQ(panel->effectiveShadows()[0].offset, QPointF(0, 10));
  EXPECT_EQ(panel->effectiveRadius(), 12);  // the theme's card shape: 24 x corner 0.5
  GlassStyle noCardShape = GlassStyle::darkStyle();
  // A card radius of 0 in the style counts as no card shape, so the panel falls back to 20 and
  // does not get square corners.
  noCardShape.cardRadius = 0;
  host.setGlassStyle(noCardShape);
  EXPECT_EQ(panel->effectiveRadius(), 20);
  panel->setCornerRadius(7);
  // A radius set on the panel wins over the style, which at this point still has no card shape.
  EXPECT_EQ(panel->effectiveRadius(), 7);
  EXPECT_EQ(panel->effectiveBorder().width, 1.5);
}

TEST(LiquidGlassBackground, GridPermissionSpotsAndLines) {
  GlassThemeHost host(GlassStyle::light());
  auto* bg = new LiquidGlassBackground(&host);
  EXPECT_TRUE(bg->gridPermitted());
  EXPECT_EQ(bg->glowSpotCount(), 3);
  host.setGlassStyle(GlassStyle::darkStyle());
  EXPECT_EQ(bg->glowSpotCount(), 2);
  GlassStyle low = GlassStyle::darkStyle();
  low.effectsQuality = EffectsQuality::low;
  host.setGlassStyle(low);
  EXPECT_FALSE(bg->gridPermitted());
  // The results fit lines every 48 starting at 0: 480 / 48 = 10 steps make 11 lines, the last one
  // on the edge itself. For 300 the last line is at 288, which makes 7.
  EXPECT_EQ(LiquidGlassBackground::gridLines(480).size(), 11u);
  EXPECT_EQ(LiquidGlassBackground::gridLines(480).back(), 480);
  EXPECT_EQ(LiquidGlassBackground::gridLines(300).size(), 7u);
}

// Counts how often the bar recomputes its blur. Repainting an unchanged backdrop must reuse the
// cached result, and a change to the backdrop must cause exactly one new computation.
TEST(BackdropBlur, BlurredOnceUntilTheBackdropChanges) {
  Window w({600, 400});
  auto* bg = new LiquidGlassBackground(&w.host);
  bg->setGeometry(w.host.rect());
  GlassAppBar::Options o;
  o.titleText = "Заголовок";
  o.backdropBlur = true;
  // The bar is a child of the background, so the background is what lies behind it and what gets
  // blurred.
  auto* bar = new GlassAppBar(o, bg);
  bar->setGeometry(0, 0, 600, 56);
  bg->show();
  bar->show();
  QImage frame(w.host.size(), QImage::Format_ARGB32_Premultiplied);
  // Renders the whole host, so that each call paints the background and the bar together as one
  // frame.
  auto paint = [&] {
    QPainter p(&frame);
    w.host.render(&p);
  };
  paint();
  paint();
  paint();
  EXPECT_EQ(bar->blurCache().recomputeCount(), 1);
  bg->setShowGlow(false);  // the backdrop changed
  paint();
  EXPECT_EQ(bar->blurCache().recomputeCount(), 2);
  paint();
  EXPECT_EQ(bar->blurCache().recomputeCount(), 2);
}

// The bar's outer height includes its vertical margins. The reported bottom is the lower edge of
// the visible box, not of the widget.
TEST(GlassAppBar, HeightsAndBottomReport) {
  Window w;
  GlassAppBar::Options o;
  o.titleText = "Настройки";
  o.barHeight = 56;
  o.verticalMargin = 8;
  std::optional<double> bottom;
  o.onBottom = [&](double b) { bottom = b; };
  auto* bar = new GlassAppBar(o, &w.host);
  bar->setGeometry(0, 0, 800, bar->height());
  bar->show();
  EXPECT_EQ(bar->height(), 56);
  // 56 - 2 x 8 = 40 is left for the box.
  EXPECT_EQ(bar->barBox().height(), 40);
  // The report may come later than show(), so the test waits for it before reading the optional.
  ASSERT_TRUE(waitUntil([&] { return bottom.has_value(); }, 2000ms));
  // Top margin plus box, 8 + 40 = 48, which leaves the lower margin of 8 out.
  EXPECT_EQ(*bottom, 48);

  GlassAppBar::Options compact;
  compact.titleText = "Чаты";
  compact.compact = true;
  compact.verticalMargin = 20;
  compact.backdropBlur = true;
  GlassAppBar c(compact);
  // A compact bar does not take the requested margin of 20 but uses 6. The minimum height below is
  // therefore at least 44 + 2 x 6 = 56.
  EXPECT_EQ(c.usedVerticalMargin(), 6);
  EXPECT_GE(c.minimumHeight(), 44 + 12);

  GlassAppBar::Options both;
  both.titleText = "Анна";
  both.subtitle = "в сети";
  both.showConnectionLine = true;
  // With a subtitle present the connection line is not shown, even though the options ask for it.
  EXPECT_FALSE(GlassAppBar(both).showsConnectionLine());
}

TEST(HeaderIconAction, TargetIsAtLeast44) {
  EXPECT_EQ(HeaderIconAction::targetSide(24, 1.0), 44);
  // Above the minimum the target grows with the second argument, but the 44 itself is not
  // multiplied: 44 x 1.4 would be 61.6.
  EXPECT_EQ(HeaderIconAction::targetSide(24, 1.4), 50);
}

// Opens the same options as an anchored popover, as a popover whose anchor is hidden, and as a
// trailing panel, comparing position, barrier and result.
TEST(AdaptiveActionSurface, AnchorModesAndResult) {
  Window w({1000, 700});
  auto* anchor = new QWidget(&w.host);
  anchor->setGeometry(100, 100, 40, 40);
  anchor->show();
  auto* hidden = new QWidget(&w.host);
  hidden->hide();
  EXPECT_EQ(resolveAnchorRect(anchor, &w.host), QRect(100, 100, 40, 40));
  // A hidden anchor gives no rectangle, which is what sends the popover to the right edge further
  // down.
  EXPECT_FALSE(resolveAnchorRect(hidden, &w.host));

  AdaptiveActionSurfaceOptions o;
  o.title = "Действия";
  o.desktopWidth = 320;
  o.maxHeightFactor = 0.6;
  o.anchor = anchor;
  o.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
  std::function<void(const QVariant&)> closer;
  o.builder = [&](std::function<void(const QVariant&)> close) {
    // Keeps the close function handed to the content, so that the test can finish the surface with
    // a value just as a menu entry would.
    closer = close;
    auto* content = new QWidget;
    content->setFixedHeight(120);
    return content;
  };
  auto task = showAdaptiveActionSurface(&w.host, o);
  auto* overlay = activeOverlay(&w.host);
  ASSERT_TRUE(overlay);
  EXPECT_EQ(overlay->barrierColor().alpha(), 0);
  // The anchor spans 100 to 140 on both axes; a gap of 8 puts the card at 148, 148.
  EXPECT_EQ(overlay->card()->geometry().topLeft(), QPoint(148, 148));  // right of the anchor, below it
  closer(QStringLiteral("chosen"));
  EXPECT_EQ(runTask(std::move(task), 2000ms), std::optional<QVariant>(QStringLiteral("chosen")));

  // Popover without an anchor: the right-edge panel, still over a transparent barrier.
  o.anchor = hidden;
  auto* panel = openAdaptiveActionSurface(&w.host, o);
  EXPECT_EQ(panel->barrierColor().alpha(), 0);
  // QRect::right() is the last pixel inside, left + width - 1. A panel 12 away from the edge of a
  // 1000 wide window therefore ends at 987.
  EXPECT_EQ(panel->card()->geometry().right(), 1000 - 12 - 1);
  // The result is requested before the click, while the overlay is still open, so that the
  // dismissal has a task to complete.
  auto dismissed = GlassOverlay::result(panel);
  QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(runTask(std::move(dismissed), 2000ms), std::nullopt);

  // The trailing panel ignores the anchor and dims the window.
  o.anchor = anchor;
  o.desktopMode = AdaptiveActionSurfaceDesktopMode::trailingPanel;
  auto* trailing = openAdaptiveActionSurface(&w.host, o);
  EXPECT_NEAR(trailing->barrierColor().alphaF(), 0.22, 0.005);
  EXPECT_EQ(trailing->card()->geometry().right(), 1000 - 12 - 1);
  trailing->close();
}

// Black and white stripes, 4 px wide: whatever of them shows through a surface reads as text does.
class Stripes : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // x / 4 is the stripe's number: even ones are black and odd ones white, so x = 0 is black, 4
    // white, 8 black. Two pixels 4 apart always fall on opposite colours.
    for (int x = 0; x < width(); x += 4) p.fillRect(QRect(x, 0, 4, height()), (x / 4) % 2 ? Qt::white : Qt::black);
  }
};

// A dialog, a bottom sheet, a popover and a plain glass panel shown as a menu, each over the
// window's text in both themes: inside its frame the stripes behind it leave no trace.
TEST(GlassSurfaces, LaidOverTheWindowNothingBehindReadsThrough) {
  struct Surface {
    const char* name;
    std::function<GlassOverlay*(QWidget* host)> open;
  };
  // Blank content of a fixed size, so that the middle of each surface shows nothing but its own
  // fill over the stripes.
  const auto empty = [] {
    auto* content = new QWidget;
    content->setFixedSize(300, 200);
    return content;
  };
  const std::vector<Surface> surfaces = {
      {"dialog",
       [&](QWidget* host) {
         return GlassDialog::open(host, new GlassDialog(GlassIcon::info, std::nullopt, "Заголовок", empty(), {}));
       }},
      {"sheet",
       [&](QWidget* host) {
         // The barrier is transparent, so it cannot help to hide the stripes: the sheet alone has
         // to cover them. The menu below is opened the same way.
         auto* overlay = new GlassOverlay(host, QColor(Qt::transparent));
         GlassBottomSheet::Options options;
         options.title = QStringLiteral("Лист");
         auto* sheet = new GlassBottomSheet(options, empty());
         // The overlay asks this function where to put the card for a given window size. The sheet
         // is captured by pointer, so the function must not be called after the sheet is gone.
         overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->placement(size); });
         overlay->open();
         return overlay;
       }},
      {"popover",
       [&](QWidget* host) {
         AdaptiveActionSurfaceOptions o;
         o.title = QStringLiteral("Добавить");
         o.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
         o.builder = [&](std::function<void(const QVariant&)>) { return empty(); };
         return openAdaptiveActionSurface(host, o);
       }},
      {"menu",
       [&](QWidget* host) {
         auto* overlay = new GlassOverlay(host, QColor(Qt::transparent));
         auto* panel = new GlassContainer;
         panel->setChild(empty());
         overlay->setCard(panel, [](const QSize&, QWidget* c) { return QRect(QPoint(200, 100), c->sizeHint()); });
         overlay->open();
         return overlay;
       }},
  };
  for (const bool dark : {false, true}) {
    for (const Surface& surface : surfaces) {
      SCOPED_TRACE(std::string(surface.name) + (dark ? " dark" : " light"));
      // A new window for each surface and theme, so that an overlay still closing from the last
      // round cannot appear in the picture.
      Window w({1000, 700});
      w.host.setGlassStyle(instant(dark));
      // Created before the overlay, and so lower in the stacking order: later siblings are painted
      // on top.
      auto* behind = new Stripes(&w.host);
      behind->setGeometry(w.host.rect());
      behind->show();
      GlassOverlay* overlay = surface.open(&w.host);
      ASSERT_TRUE(overlay && overlay->card());
      // A surface caught in the middle of its opening could be partly see-through and fail for the
      // wrong reason.
      ASSERT_EQ(overlay->progress(), 1.0);
      QCoreApplication::processEvents();
      const QImage shot = w.host.grab().toImage();
      tamrix::testing::saveScreenshot(&w.host, QStringLiteral("glass_surface_over_text_%1_%2")
                                                   .arg(QString::fromLatin1(surface.name), dark ? "dark" : "light"));
      // The middle of the frame, away from its edges and its title.
      const QRect frame = overlay->card()->geometry();
      const QPoint middle = frame.center();
      int worst = 0;
      for (int x = middle.x() - 40; x < middle.x() + 40; ++x) {
        // Compares each pixel with the one 4 to its right, which would lie on a stripe of the
        // other colour. An even fill gives 0; if a share of the stripes came through, the
        // difference would be about that share of 255, so the limit of 2 allows less than 1
        // percent.
        const QColor a = shot.pixelColor(x, middle.y()), b = shot.pixelColor(x + 4, middle.y());
        worst = std::max(
            {worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
      }
      EXPECT_LE(worst, 2) << "the stripes behind show through";
      overlay->close();
    }
  }
}

// The days are tapped in reverse order, the 12th before the 5th, and the range must still come out
// sorted.
TEST(CalendarPopover, PickTwelveThenFiveThenApply) {
  Window w({900, 700});
  // Read once, so the initial range and the tapped year agree even if midnight passes during the
  // test.
  const QDate today = QDate::currentDate();
  const DateRange initial{today.startOfDay(), today.startOfDay()};
  auto task = showCompactDateRangePicker(&w.host, QRect(800, 20, 40, 40), initial, "ru");
  auto* popover = w.host.findChild<CalendarDateRangePopover*>();
  ASSERT_TRUE(popover);
  const int year = today.year();
  popover->tapDay(QDate(year, 3, 12));
  popover->tapDay(QDate(year, 3, 5));
  EXPECT_TRUE(popover->chipText().startsWith(QStringLiteral("5 ")));
  popover->apply();
  const auto range = runTask(std::move(task), 2000ms);
  ASSERT_TRUE(range);
  EXPECT_EQ(range->start, QDateTime(QDate(year, 3, 5), QTime(0, 0, 0, 0), Qt::LocalTime));
  // The range includes its last day in full: it ends at 23:59:59.999 on the 12th, not at that
  // day's midnight.
  EXPECT_EQ(range->end, QDateTime(QDate(year, 3, 12), QTime(23, 59, 59, 999), Qt::LocalTime));

  // Days of other months can't be tapped; a tap outside gives none.
  auto second = showCompactDateRangePicker(&w.host, std::nullopt, initial, "en");
  auto* overlay = activeOverlay(&w.host);
  ASSERT_TRUE(overlay);
  // Searched inside the active overlay and not the host, because the first popover may still be
  // waiting for its deletion there.
  auto* grid = overlay->findChild<CalendarDateRangePopover*>()->grid();
  const QDate first = grid->shownMonth();
  const QRectF cellBefore = grid->cellRect(first.addDays(-1));
  // If the month begins on a Monday, the day before it has no place to the left in the first row,
  // so there is no neighbouring cell to try.
  if (first.dayOfWeek() != 1) {
    EXPECT_FALSE(grid->dayAt(cellBefore.center().toPoint()).isValid());
  }
  EXPECT_EQ(grid->dayAt(grid->cellRect(first).center().toPoint()), first);
  // The lower left corner of the 900 x 700 window, away from the popover.
  QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 690));
  EXPECT_EQ(runTask(std::move(second), 2000ms), std::nullopt);
}

// Leaving is immediate when nothing is unsaved. Otherwise a dialog decides, and leaveAllowed is
// emitted only when leaving was granted.
TEST(UnsavedFormGuard, AsksOnlyWithUnsavedChanges) {
  Window w;
  auto* guardWidget =
      new UnsavedFormGuard(new QWidget, {"Выйти без сохранения?", "Изменения пропадут.", "Выйти", "Остаться"}, &w.host);
  int allowed = 0;
  QObject::connect(guardWidget, &UnsavedFormGuard::leaveAllowed, [&] { ++allowed; });
  EXPECT_TRUE(runTask(guardWidget->requestLeave(), 2000ms));
  EXPECT_FALSE(activeOverlay(&w.host));
  EXPECT_EQ(allowed, 1);

  guardWidget->setHasUnsavedChanges(true);
  // The request is kept as a task and the dialog is answered before the task is run, so the dialog
  // has to be open when requestLeave() returns.
  auto cancelled = guardWidget->requestLeave();
  for (auto* b : activeOverlay(&w.host)->findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("Остаться")) b->click();
  EXPECT_FALSE(runTask(std::move(cancelled), 2000ms));
  EXPECT_EQ(allowed, 1);

  // Refusing to leave kept the unsaved state, so a second request asks again. This time the answer
  // lets the form go and the signal count rises to 2.
  auto confirmed = guardWidget->requestLeave();
  for (auto* b : activeOverlay(&w.host)->findChildren<QAbstractButton*>())
    if (b->text() == QStringLiteral("Выйти")) b->click();
  EXPECT_TRUE(runTask(std::move(confirmed), 2000ms));
  EXPECT_EQ(allowed, 2);
}

// The keyboard's height becomes the bottom margin of the layout, and an inset of 0 must take it
// away again, or a gap would remain after the keyboard closes.
TEST(KeyboardSafeArea, PadsOnlyForAnOpenKeyboard) {
  KeyboardSafeArea area(new QWidget);
  EXPECT_EQ(area.bottomPadding(), 0);
  area.setKeyboardInset(280);
  EXPECT_EQ(area.layout()->contentsMargins().bottom(), 280);
  area.setKeyboardInset(0);
  EXPECT_EQ(area.layout()->contentsMargins().bottom(), 0);
}

}  // namespace

}  // namespace glass_kit_test
