/*
 * Drives a navigation bar with synthetic mouse input and a fake unread counter. The bar reports a
 * chosen slot through a callback and does not move its own selection, so the tests watch the
 * recorded indices and then check that the bar is back at rest. Labels are checked as the counter
 * changes, in the dark and the light theme.
 */
#include "widgets/app_bar/derureru_nav_bar.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/host/native_dock_badge_service.h"
#include "support/screenshot.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;

// Q_OBJECT in a .cpp file needs the generated .moc included at the end, or the signal will not
// link.
class CountSource : public QObject, public UnreadTotalSource {
  Q_OBJECT
public:
  int count = 0;
  int totalUnread() const override { return count; }
  QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) override {
    return connect(this, &CountSource::changed, context, std::move(listener));
  }
Q_SIGNALS:
  void changed();
};

// The callback captures this and the bar is given the addresses of unread and host, so a Bar has
// to stay where it was built.
struct Bar {
  GlassThemeHost host;
  CountSource unread;
  std::vector<int> selected;
  DerureruNavBar* bar;
  explicit Bar(int current, bool dark = true) : host(GlassStyle::forDark(dark)) {
    bar = new DerureruNavBar(current, [this](int i) { selected.push_back(i); }, &unread, &host);
    // The width is set before sizeHint is read, and the host takes the same size so that the bar
    // fits in it.
    bar->setWindowWidth(400);
    bar->resize(bar->sizeHint());
    host.resize(bar->sizeHint());
    host.show();
  }
  QPoint slotCentre(int i) const { return bar->slotRect(i).center().toPoint(); }
  // Presses at the centre of a slot, moves by dx in eight equal steps and releases there. The
  // moves keep fractions of a pixel; the release is cut to whole pixels.
  void drag(int from, double dx, bool cancel = false) {
    const QPoint start = slotCentre(from);
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    // Moves in steps, as a pointer does.
    const int steps = 8;
    for (int s = 1; s <= steps; ++s) {
      QMouseEvent move(QEvent::MouseMove, QPointF(start.x() + dx * s / steps, start.y()), bar->mapToGlobal(QPointF(start)),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(bar, &move);
    }
    // Cancelling comes before the release, so the release that follows must select nothing.
    if (cancel) bar->cancelDrag();
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(int(start.x() + dx), start.y()));
  }
};

TEST(DerureruNavBar, TapsAndDrags) {
  {
    // A tap on the current tab still reaches the owner, who decides (the main screen ignores it).
    Bar b(0);
    QTest::mouseClick(b.bar, Qt::LeftButton, {}, b.slotCentre(0));
    QTest::mouseClick(b.bar, Qt::LeftButton, {}, b.slotCentre(2));
    EXPECT_EQ(b.selected, std::vector<int>({0, 2}));
  }
  const double w = DerureruNavBar(0, {}).metrics().slotWidth;
  struct Case {
    const char* name;
    int from;
    double dx;
    bool cancel;
    std::vector<int> selected;
  };
  // The travel is rounded to whole slots from the start: 1.5 slots from 0 selects 2 and 0.4
  // selects nothing. It is then held within slots 0 to 3, so 10 slots from 1 gives 3.
  const Case cases[] = {
      {"one and a half slots", 0, 1.5 * w, false, {2}},
      {"under half a slot", 0, 0.4 * w, false, {}},
      {"past the last slot", 1, 10 * w, false, {3}},
      {"past the first slot", 2, -10 * w, false, {0}},
      {"cancelled", 0, 2 * w, true, {}},
  };
  for (const Case& c : cases) {
    Bar b(c.from);
    b.drag(c.from, c.dx, c.cancel);
    EXPECT_EQ(b.selected, c.selected) << c.name;
    EXPECT_EQ(b.bar->dragOffset(), 0) << c.name;
    // Nothing here applies the reported index, so the bar returns to the slot where the drag
    // began, even after a selection.
    EXPECT_EQ(b.bar->visualPosition(), c.from) << c.name;
  }
}

TEST(DerureruNavBar, BadgeAndLabels) {
  for (bool dark : {true, false}) {
    Bar b(1, dark);
    EXPECT_EQ(b.bar->slotLabel(0), QStringLiteral("Чаты"));
    b.unread.count = 5;
    // Setting count notifies nobody; the signal is what makes the bar read the total again.
    Q_EMIT b.unread.changed();
    EXPECT_EQ(b.bar->slotLabel(0), QStringLiteral("Чаты, 5 непрочитанных"));
    EXPECT_EQ(b.bar->slotLabel(1), QStringLiteral("Звонки"));
    EXPECT_TRUE(b.bar->paintedControl(1).selected);
    EXPECT_FALSE(b.bar->paintedControl(0).selected);
    b.unread.count = 150;
    Q_EMIT b.unread.changed();
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&b.host, dark ? "nav_bar_dark" : "nav_bar_light").isEmpty());
  }
}

}  // namespace

#include "derureru_nav_bar_test.moc"
