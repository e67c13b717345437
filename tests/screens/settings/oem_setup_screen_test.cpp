// The OEM set-up screen; screenshots in build/screenshots/oem_setup_<light|dark>.png.
#include "screens/settings/oem_setup_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/settings/device_optimization_helper.h"
#include "features/settings/oem_setup_controller.h"
#include "platform/preferences.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace oem_setup_screen_test {

using namespace tamrix;

namespace {

// Runs the screen in both brightnesses for both sources. Each pass has its own controller, host
// and screen, while the helper and its preferences are shared, so stored values build up from pass
// to pass.
TEST(OemSetupScreenView, ShowsTheCompletedDesktopStateAndFinishesBySource) {
  tamrix::testing::TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  ManualClock clock;
  DeviceOptimizationHelper helper(*prefs, clock);
  for (bool dark : {false, true}) {
    for (const char* source : {"settings", "onboarding"}) {
      QStringList went;
      // The two callbacks only record where they would lead: finishing from onboarding must give
      // "/", from settings "back". The list is declared before the controller because the
      // callbacks refer to it.
      OemSetupController controller(helper, {[&went] { went << "/"; }, [&went] { went << "back"; }},
                                    QString::fromUtf8(source));
      GlassThemeHost host(GlassStyle::forDark(dark));
      host.resize(600, 820);
      auto* screen = new OemSetupScreen(controller, &host);
      screen->setGeometry(host.rect());
      host.show();
      // Loading comes after the screen is built and shown, so the status text has to follow the
      // controller's change.
      controller.load();
      QCoreApplication::processEvents();
      auto* status = screen->findChild<QLabel*>("oemStatusText");
      ASSERT_TRUE(status);
      EXPECT_TRUE(status->text().contains(
          "Похоже, оптимизация батареи уже отключена. Уведомления должны приходить стабильнее."));
      auto* finish = screen->findChild<QAbstractButton*>("oemFinish");
      ASSERT_TRUE(finish);
      const bool onboarding = QString::fromUtf8(source) == "onboarding";
      EXPECT_EQ(finish->text(), onboarding ? "Продолжить в Tamrix" : "Готово");
      // One picture per brightness, taken with the settings wording on the button.
      if (!onboarding) tamrix::testing::saveScreenshot(&host, dark ? "oem_setup_dark" : "oem_setup_light");
      QTest::mouseClick(finish, Qt::LeftButton);
      EXPECT_EQ(went, QStringList({onboarding ? "/" : "back"})) << source;
    }
  }
  // Two brightnesses times two sources make four passes, each adding one to the stored count.
  EXPECT_EQ(prefs->getInt(DeviceOptimizationHelper::kCountKey), 4);
}

}  // namespace

}  // namespace oem_setup_screen_test
