/*
 * Checks a header line that shows a connection status, either bound to a controller or given
 * values directly. When bound, a status travels from the source through the controller to the
 * line, and a tap travels back as a request to hide it. When unbound, a tap only emits the signal.
 */
#include "widgets/app_bar/header_connection_line.h"

#include "core/clock.h"
#include "services/connectivity/connection_status_line_controller.h"
#include "services/connectivity/local_connection_status_source.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tamrix {
namespace {

TEST(HeaderConnectionLine, ShowsTheControllersStatusAndATapDismissesIt) {
  // Declared in order of dependence: destruction runs in reverse, so the line goes before the
  // controller it points to, and the controller before its source and clock.
  ManualClock clock;
  LocalConnectionStatusSource source{clock};
  source.setStatus(AppConnectionStatus::online);
  ConnectionStatusLineController controller(source, clock);
  HeaderConnectionLine line(false, &controller);
  line.resize(300, 20);
  EXPECT_TRUE(line.shownText().isEmpty());
  EXPECT_EQ(line.sizeHint(), QSize(0, 0));  // silent while online

  source.setStatus(AppConnectionStatus::waitingNetwork);
  EXPECT_EQ(line.shownText(), QStringLiteral("Нет подключения"));
  EXPECT_EQ(line.status(), controller.shownStatus());  // the controller's value, as it is

  // The spy must exist before the click, as it records only later emissions.
  QSignalSpy taps(&line, &HeaderConnectionLine::dismissRequested);
  line.show();
  QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(10, 10));
  EXPECT_EQ(taps.count(), 1);
  EXPECT_FALSE(controller.shownStatus().has_value());  // the binding asked the controller to hide it
  EXPECT_TRUE(line.shownText().isEmpty());
}

TEST(HeaderConnectionLine, AValueInWithoutAController) {
  HeaderConnectionLine line(true);
  line.setStatus(
      ConnectionStatusSpec{QStringLiteral("Сервер недоступен"), QColor(Qt::red), QStringLiteral("cloud_off")});
  EXPECT_EQ(line.shownText(), QStringLiteral("Сервер недоступен"));
  EXPECT_GT(line.sizeHint().height(), 0);
  QSignalSpy taps(&line, &HeaderConnectionLine::dismissRequested);
  line.show();
  QTest::mouseClick(&line, Qt::LeftButton, {}, QPoint(5, 8));
  EXPECT_EQ(taps.count(), 1);  // an intent only: the text stays until a new value comes in
  EXPECT_EQ(line.shownText(), QStringLiteral("Сервер недоступен"));
  // Clearing the value is what empties the line; its size hint falls to zero, so a layout gives it
  // no room.
  line.setStatus(std::nullopt);
  EXPECT_EQ(line.sizeHint(), QSize(0, 0));
}

}  // namespace
}  // namespace tamrix
