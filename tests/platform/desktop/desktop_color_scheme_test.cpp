/*
 * Checks how a settings portal's number becomes a Brightness, and how the application palette
 * stands in when no portal answers on the session bus. The palette is shared by the whole process,
 * so the second test keeps the original and puts it back last.
 */
#include "platform/desktop/desktop_color_scheme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QPalette>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::platform::DesktopColorScheme;

namespace {

TEST(DesktopColorScheme, PortalValuesMapToBrightness) {
  EXPECT_EQ(DesktopColorScheme::fromPortalValue(1), Brightness::dark);
  EXPECT_EQ(DesktopColorScheme::fromPortalValue(2), Brightness::light);
  // Neither 0 nor the unlisted 7 falls back to light or dark: the result is empty.
  EXPECT_FALSE(DesktopColorScheme::fromPortalValue(0));
  EXPECT_FALSE(DesktopColorScheme::fromPortalValue(7));
}

// Without a settings portal (the test session has none) the application palette decides, and a
// palette change is reported.
TEST(DesktopColorScheme, FallsBackToTheApplicationPalette) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop"))) {
    GTEST_SKIP() << "a settings portal answers in this session";
  }
  const QPalette original = QApplication::palette();
  QPalette light = original;
  light.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
  QApplication::setPalette(light);
  // Built after the light palette is set, so light is its starting state and the spy below counts
  // only the later change.
  DesktopColorScheme scheme;
  EXPECT_EQ(scheme.brightness(), Brightness::light);
  QSignalSpy changed(&scheme, &DesktopColorScheme::brightnessChanged);
  QPalette dark = original;
  dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
  QApplication::setPalette(dark);
  QCoreApplication::processEvents();
  EXPECT_EQ(scheme.brightness(), Brightness::dark);
  EXPECT_EQ(changed.count(), 1);
  QApplication::setPalette(original);
}

}  // namespace
