// The glass kit from the keyboard and through the accessibility tree: Tab stops, Enter and Space,
// the focus ring, overlays keeping and returning the focus, the calendar's painted days.
#include "design/glass_theme_host.h"
#include "support/event_loop.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/app_bar/calendar_month_grid.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace glass_keyboard_test {

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

// A window of the kit that holds the keyboard focus, as a person's window does.
std::unique_ptr<GlassThemeHost> activeWindow(bool dark = true, QSize size = {480, 360}) {
  auto window = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
  window->resize(size);
  return window;
}

bool activate(QWidget* window) {
  window->show();
  window->activateWindow();
  return QTest::qWaitForWindowActive(window, 2000);
}

QImage render(QWidget* widget) {
  QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  widget->render(&painter);
  return image;
}

int difference(QColor a, QColor b) {
  return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue()),
                   std::abs(a.alpha() - b.alpha())});
}

// One control of the kit built with a counter behind its action.
struct Kind {
  const char* name;
  std::function<QWidget*(int* presses)> make;
};

const Kind kKinds[] = {
    {"AppButton", [](int* n) { return new AppButton("Готово", [n] { ++*n; }); }},
    {"GlassGradientButton",
     [](int* n) { return new GlassGradientButton(GlassIcon::check, "Сохранить", [n] { ++*n; }); }},
    {"GlassOutlineButton", [](int* n) { return new GlassOutlineButton("Отмена", [n] { ++*n; }); }},
    {"HeaderIconAction", [](int* n) { return new HeaderIconAction(GlassIcon::settings, "Настройки", [n] { ++*n; }); }},
    {"GlassActionList row",
     [](int* n) {
       return new GlassActionList({{GlassIcon::phone, "Позвонить", [n] { ++*n; }, false}}, [] {});
     }},
    {"GlassCard",
     [](int* n) {
       auto* card = new GlassCard;
       card->setOnTap([n] { ++*n; });
       card->setChild(new GlassText("Карточка", 14, 500, [](const GlassStyle& s) { return s.scheme.onSurface; }));
       return card;
     }},
};

// The widget that takes the focus inside what a kind built (the list's row).
QWidget* focusTarget(QWidget* built) {
  if (auto* list = qobject_cast<GlassActionList*>(built)) return list->row(0);
  return built;
}

TEST(GlassKeyboard, EveryControlIsATabStopThatEnterAndSpaceActivate) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto window = activeWindow();
    auto* column = new QVBoxLayout(window.get());
    auto* before = new AppButton("Перед", [] {});
    int presses = 0;
    QWidget* built = kind.make(&presses);
    column->addWidget(before);
    column->addWidget(built);
    ASSERT_TRUE(activate(window.get()));
    QWidget* control = focusTarget(built);

    // A click runs the action without taking the focus away from where it was.
    before->setFocus(Qt::TabFocusReason);
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    EXPECT_EQ(presses, 1);
    EXPECT_TRUE(before->hasFocus());

    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus()) << QApplication::focusWidget();
    QTest::keyClick(control, Qt::Key_Return);
    EXPECT_EQ(presses, 2);
    QTest::keyClick(control, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(presses, 3);
    QTest::keyClick(control, Qt::Key_Space);
    EXPECT_EQ(presses, 4);
    // Shift+Tab goes back; nothing swallowed the Tab.
    QTest::keyClick(control, Qt::Key_Backtab);
    EXPECT_TRUE(before->hasFocus());

    // Disabled, it is no stop and no key runs it.
    control->setEnabled(false);
    control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(control, Qt::Key_Return);
    QTest::keyClick(control, Qt::Key_Space);
    EXPECT_EQ(presses, 4);
  }
}

TEST(GlassKeyboard, EveryControlIsAnAccessibleButtonWithPress) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    auto window = activeWindow();
    auto* column = new QVBoxLayout(window.get());
    int presses = 0;
    QWidget* built = kind.make(&presses);
    column->addWidget(built);
    ASSERT_TRUE(activate(window.get()));
    QWidget* control = focusTarget(built);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(node->state().focusable);
    QAccessibleActionInterface* actions = node->actionInterface();
    ASSERT_TRUE(actions);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    // Qt's own buttons press with their click animation; the kit's painted ones at once.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 2000ms));
    // Qt's click animation ends with the button up again; any other press comes at once or
    // through a call queued to the loop.
    auto* button = qobject_cast<QAbstractButton*>(control);
    ASSERT_TRUE(waitUntil([&] { return !button || !button->isDown(); }, 2000ms));
    ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
    EXPECT_EQ(presses, 1);
    control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(node->state().focused);
    control->setEnabled(false);
    EXPECT_TRUE(node->state().disabled);
  }
}

TEST(GlassKeyboard, TheRingShowsOnlyWhileTheControlHoldsTheFocus) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    auto window = activeWindow(dark);
    auto* column = new QVBoxLayout(window.get());
    auto* filled = new AppButton("Готово", [] {});
    auto* clear = new GlassOutlineButton("Отмена", [] {});
    column->addWidget(filled);
    column->addWidget(clear);
    ASSERT_TRUE(activate(window.get()));
    for (QWidget* button : std::initializer_list<QWidget*>{filled, clear}) {
      SCOPED_TRACE(button->metaObject()->className());
      window->setFocus();
      const QImage plain = render(button);
      button->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(GlassFocusRing::isShown(button));
      const QImage focused = render(button);
      // The ring lies within 4 px of the left edge at mid height; the middle is untouched.
      const int y = clear == button ? (button->height() - 8) / 2 : button->height() / 2;
      int strongest = 0;
      for (int x = 0; x <= 4; ++x)
        strongest = std::max(strongest, difference(focused.pixelColor(x, y), plain.pixelColor(x, y)));
      EXPECT_GE(strongest, 60);
      const QPoint middle(button->width() / 2, 3 * y / 2);
      EXPECT_EQ(focused.pixelColor(middle), plain.pixelColor(middle));
    }
    // Around a clear control the band is the theme's accent.
    const QColor accent = glassStyleOf(clear).tokens.accent;
    const QPoint band(2, (clear->height() - 8) / 2);
    EXPECT_LE(difference(render(clear).pixelColor(band), accent), 40);
    clear->clearFocus();
    EXPECT_FALSE(GlassFocusRing::isShown(clear));
  }
}

TEST(GlassKeyboard, ADialogTakesTheFocusKeepsTabInsideAndGivesItBack) {
  auto window = activeWindow(true, {640, 480});
  auto* column = new QVBoxLayout(window.get());
  auto* opener = new AppButton("Удалить", [] {});
  auto* elsewhere = new AppButton("Другое", [] {});
  column->addWidget(opener);
  column->addWidget(elsewhere);
  ASSERT_TRUE(activate(window.get()));
  opener->setFocus(Qt::TabFocusReason);

  QPointer<GlassOverlay> overlay = ConfirmDialog::open(window.get(), {"Удалить чат?", "Без возврата.", {}, {}, {}});
  ASSERT_TRUE(overlay);
  std::optional<QVariant> result;
  bool finished = false;
  QObject::connect(overlay.data(), &GlassOverlay::closed, [&](const QVariant& v) {
    finished = true;
    if (v.isValid()) result = v;
  });
  // The focus is on the dialog's first control: its cancel button.
  auto* focus = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  ASSERT_TRUE(focus) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  EXPECT_EQ(focus->text(), QStringLiteral("Отмена"));
  ASSERT_TRUE(overlay->isAncestorOf(focus));
  // Tab cycles the dialog's two buttons and never reaches the window behind.
  QStringList visited;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* now = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
    ASSERT_TRUE(now && overlay->isAncestorOf(now)) << i;
    visited << now->text();
  }
  EXPECT_EQ(visited, (QStringList{"Удалить", "Отмена", "Удалить", "Отмена"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(qobject_cast<QAbstractButton*>(QApplication::focusWidget())->text(), QStringLiteral("Удалить"));

  // Escape closes it with the result of a dismissal (none), and the opener has the focus again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(result);
  EXPECT_TRUE(opener->hasFocus());
  ASSERT_TRUE(waitUntil([&] { return overlay.isNull(); }, 2000ms));
}

TEST(GlassKeyboard, ADialogConfirmedFromTheKeyboardAnswersAsAClick) {
  auto window = activeWindow(true, {640, 480});
  ASSERT_TRUE(activate(window.get()));
  QPointer<GlassOverlay> overlay = ConfirmDialog::open(window.get(), {"Удалить чат?", "Без возврата.", {}, {}, {}});
  QVariant answer;
  QObject::connect(overlay.data(), &GlassOverlay::closed, [&](const QVariant& v) { answer = v; });
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(answer.isValid());
  EXPECT_TRUE(answer.toBool());
}

TEST(GlassKeyboard, CalendarDaysAreButtonsReachedByTabAndArrows) {
  auto window = activeWindow(true, {360, 360});
  auto* column = new QVBoxLayout(window.get());
  auto* before = new AppButton("Перед", [] {});
  auto* grid = new CalendarMonthGrid("ru");
  // The first month of the offered span (five years back): there is no previous one.
  grid->setToday(QDate(2026, 12, 20));
  grid->setFocusedDay(QDate(2021, 1, 20));
  grid->setRange(QDate(2021, 1, 8), QDate(2021, 1, 10));
  column->addWidget(before);
  column->addWidget(grid);
  ASSERT_TRUE(activate(window.get()));
  std::vector<QDate> tapped;
  QObject::connect(grid, &CalendarMonthGrid::dayTapped, [&](const QDate& d) { tapped.push_back(d); });

  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(grid);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->text(QAccessible::Name), grid->monthTitle());
  ASSERT_EQ(node->childCount(), 2 + 31);
  // Children in order: the chevrons, then 1 .. 31 January.
  EXPECT_EQ(node->child(0)->text(QAccessible::Name), QStringLiteral("Предыдущий месяц"));
  EXPECT_EQ(node->child(1)->text(QAccessible::Name), QStringLiteral("Следующий месяц"));
  EXPECT_TRUE(node->child(0)->state().disabled);
  EXPECT_TRUE(node->child(0)->actionInterface()->actionNames().isEmpty());
  QAccessibleInterface* ninth = node->child(2 + 8);
  EXPECT_EQ(ninth->role(), QAccessible::Button);
  EXPECT_TRUE(ninth->text(QAccessible::Name).contains(QStringLiteral("9")));
  EXPECT_TRUE(ninth->state().selected);
  EXPECT_FALSE(node->child(2 + 15)->state().selected);
  ninth->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_EQ(tapped.size(), 1u);
  EXPECT_EQ(tapped.back(), QDate(2021, 1, 9));
  // The child under a day's centre is that day.
  const QPoint centre = grid->mapToGlobal(grid->cellRect(QDate(2021, 1, 9)).center().toPoint());
  EXPECT_EQ(node->indexOfChild(node->childAt(centre.x(), centre.y())), 2 + 8);

  // Tab enters at the first enabled control (the next chevron), then walks the days.
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(grid->hasFocus());
  EXPECT_EQ(grid->focusedPaintedControl(), 1);
  EXPECT_TRUE(node->child(1)->state().focused);
  EXPECT_FALSE(node->child(2)->state().focused);
  QTest::keyClick(grid, Qt::Key_Tab);
  EXPECT_EQ(grid->dayOfControl(grid->focusedPaintedControl()), QDate(2021, 1, 1));
  QTest::keyClick(grid, Qt::Key_Down);
  QTest::keyClick(grid, Qt::Key_Right);
  EXPECT_EQ(grid->dayOfControl(grid->focusedPaintedControl()), QDate(2021, 1, 9));
  QTest::keyClick(grid, Qt::Key_Return);
  ASSERT_EQ(tapped.size(), 2u);
  EXPECT_EQ(tapped.back(), QDate(2021, 1, 9));
  // The arrows stay inside the month.
  for (int i = 0; i < 4; ++i) QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(grid->dayOfControl(grid->focusedPaintedControl()), QDate(2021, 1, 30));
  // Back to the next chevron and through it from the keyboard: February shows.
  for (int day = 30; day > 0; --day) QTest::keyClick(grid, Qt::Key_Backtab);
  ASSERT_EQ(grid->focusedPaintedControl(), 1);
  QTest::keyClick(grid, Qt::Key_Space);
  EXPECT_EQ(grid->shownMonth(), QDate(2021, 2, 1));
  EXPECT_EQ(node->childCount(), 2 + 28);
  // Before its first enabled control Shift+Tab leaves the grid.
  grid->setFocusedDay(QDate(2021, 1, 20));
  QTest::keyClick(grid, Qt::Key_Backtab);
  EXPECT_TRUE(before->hasFocus());

  // The last month of the span ends on its first day: the later days take no press.
  grid->setToday(QDate(2027, 12, 20));
  grid->setFocusedDay(QDate(2028, 1, 15));
  EXPECT_TRUE(node->child(1)->state().disabled);
  EXPECT_FALSE(node->child(2)->state().disabled);
  QAccessibleInterface* later = node->child(2 + 14);
  EXPECT_TRUE(later->state().disabled);
  EXPECT_FALSE(later->state().focusable);
  EXPECT_TRUE(later->actionInterface()->actionNames().isEmpty());
  later->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(tapped.size(), 2u);
}

// A painted control's node lives as long as its host: once the widget is gone it is gone too,
// and no one is left holding a node that asks a destroyed widget.
TEST(GlassKeyboard, PaintedNodesGoWithTheirWidget) {
  auto* grid = new CalendarMonthGrid("en");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(grid);
  ASSERT_TRUE(node);
  QAccessibleInterface* day = node->child(5);
  ASSERT_TRUE(day && day->isValid());
  const QAccessible::Id id = QAccessible::uniqueId(day);
  EXPECT_EQ(day->parent(), node);
  EXPECT_EQ(node->child(5), day);  // the same node each time it is asked
  delete grid;
  EXPECT_EQ(QAccessible::accessibleInterface(id), nullptr);
}

TEST(GlassKeyboard, ThePopoverTakesTheFocusIntoItsDaysAndEscapeGivesItBack) {
  auto window = activeWindow(true, {720, 560});
  auto* column = new QVBoxLayout(window.get());
  auto* opener = new AppButton("Период", [] {});
  column->addWidget(opener);
  column->addStretch(1);
  ASSERT_TRUE(activate(window.get()));
  opener->setFocus(Qt::TabFocusReason);
  const QDate today = QDate::currentDate();
  QPointer<GlassOverlay> overlay = openCompactDateRangePicker(
      window.get(), QRect(600, 24, 40, 40), DateRange{today.addDays(-3).startOfDay(), today.startOfDay()}, "ru");
  ASSERT_TRUE(overlay);
  auto* popover = qobject_cast<CalendarDateRangePopover*>(overlay->card());
  ASSERT_TRUE(popover);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(popover);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role(), QAccessible::Dialog);
  EXPECT_FALSE(node->text(QAccessible::Name).isEmpty());
  // The painted range chip reads as text.
  EXPECT_EQ(node->child(0)->role(), QAccessible::StaticText);
  EXPECT_EQ(node->child(0)->text(QAccessible::Name), popover->chipText());
  // The focus went to the month grid inside, on its first control.
  auto* grid = popover->findChild<CalendarMonthGrid*>();
  ASSERT_TRUE(grid && grid->hasFocus());
  EXPECT_EQ(grid->focusedPaintedControl(), 0);
  // Shift+Tab leaves the grid for the popover's last button and never the window behind.
  QTest::keyClick(grid, Qt::Key_Backtab);
  auto* last = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  ASSERT_TRUE(last && popover->isAncestorOf(last));
  QTest::keyClick(last, Qt::Key_Escape);
  EXPECT_TRUE(opener->hasFocus());
}

TEST(GlassKeyboard, ATextFieldIsNamedByItsLabelAndReadsItsError) {
  GlassTextField::Options options;
  options.label = "Slot ID";
  options.hint = "ABC123";
  options.validator = [](const QString& t) {
    return t.size() == 6 ? std::nullopt : std::optional<QString>("Нужно шесть символов");
  };
  GlassTextField field(options);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(field.editor());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->role(), QAccessible::EditableText);
  EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("Slot ID"));
  field.setText("AB1");
  field.validate();
  EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("Нужно шесть символов"));
  field.setText("AB1234");
  field.validate();
  // Without an error the description is the editor's own again (its hint).
  EXPECT_EQ(node->text(QAccessible::Description), QStringLiteral("ABC123"));
  GlassTextField::Options hintOnly;
  hintOnly.hint = "Поиск";
  GlassTextField unlabelled(hintOnly);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(unlabelled.editor())->text(QAccessible::Name),
            QStringLiteral("Поиск"));
}

}  // namespace

}  // namespace glass_keyboard_test
