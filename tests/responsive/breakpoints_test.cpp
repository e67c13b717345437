/*
 * Checks how a window size becomes a form factor, how a widget reads the layout of the window it
 * sits in, and how tooltips and cursors differ between desktop and phone platforms. The size
 * limits are tested on plain numbers first and then through a widget tree, so a failure in the
 * second test alone points to the lookup and not to the limits.
 */
#include "responsive/breakpoints.h"

#include "widgets/breakpoints_context.h"
#include "widgets/desktop_affordance.h"

#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace tamrix {
namespace {

TEST(Breakpoints, ClassifiesWindowsBySize) {
  struct Case {
    double w, h;
    FormFactor form;
    bool split;
  };
  // Rows sit on both sides of each limit: 899x599 is a phone while 900x300 passes on width alone,
  // and 700x650 passes although it is narrower than 900 because neither side is under 600.
  const std::vector<Case> cases = {
      {899, 599, FormFactor::phone, false},   {800, 600, FormFactor::tablet, true},
      {1000, 500, FormFactor::tablet, true},  {700, 650, FormFactor::tablet, true},
      {599, 900, FormFactor::phone, false},   {1239, 800, FormFactor::tablet, true},
      {1240, 800, FormFactor::desktop, true}, {1439, 800, FormFactor::desktop, true},
      {1440, 800, FormFactor::large, true},   {900, 300, FormFactor::tablet, true},
  };
  for (const auto& c : cases) {
    const Breakpoints b = Breakpoints::fromSize(QSizeF(c.w, c.h));
    EXPECT_EQ(b.formFactor, c.form) << c.w << "x" << c.h;
    EXPECT_EQ(b.isSplit(), c.split) << c.w << "x" << c.h;
    EXPECT_EQ(b.isSplit(), b.formFactor != FormFactor::phone);
  }
  EXPECT_EQ(Breakpoints::fromSize(QSizeF(1000, 500)).orientation, WindowOrientation::landscape);
  // A square window counts as portrait, so landscape needs a width strictly above the height.
  EXPECT_EQ(Breakpoints::fromSize(QSizeF(500, 500)).orientation, WindowOrientation::portrait);
}

TEST(Breakpoints, AWidgetReadsItsWindowOnEveryCall) {
  QWidget window;
  auto* child = new QWidget(&window);
  window.resize(899, 599);
  EXPECT_FALSE(BreakpointsContext::isSplitLayout(child));
  EXPECT_EQ(BreakpointsContext::formFactor(child), FormFactor::phone);
  // The window is never shown, and Qt delays resize events for hidden widgets, so a value cached
  // from such an event would still say phone here.
  window.resize(901, 599);
  EXPECT_TRUE(BreakpointsContext::isSplitLayout(child));
  EXPECT_EQ(BreakpointsContext::of(child).width, 901);
}

TEST(DesktopAffordance, PointingHandAndTrimmedTooltipOnDesktop) {
  QPushButton button;
  DesktopAffordance::apply(&button, "  Создать чат ", DesktopAffordance::Platform::linuxDesktop);
  EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(button.toolTip(), "Создать чат");

  QPushButton blank;
  DesktopAffordance::apply(&blank, "   ", DesktopAffordance::Platform::macOS);
  EXPECT_EQ(blank.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(blank.toolTip().isEmpty());

  QPushButton phone;
  DesktopAffordance::apply(&phone, "Открыть чат", DesktopAffordance::Platform::iOS);
  EXPECT_NE(phone.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(phone.toolTip().isEmpty());

  EXPECT_TRUE(DesktopAffordance::isDesktop(DesktopAffordance::currentPlatform()));
}

}  // namespace
}  // namespace tamrix
