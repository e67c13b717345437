/*
 * Exercises an OemSetupController over a preferences store opened in a temporary directory and a
 * clock set by hand. Navigation callbacks only append to a string list, so a test can read where
 * finishing led. Results are checked at three levels: the texts the controller gives, that list,
 * and the keys left in the store.
 */
#include "features/settings/oem_setup_controller.h"

#include "core/clock.h"
#include "features/settings/device_optimization_helper.h"
#include "platform/preferences.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace oem_setup_controller_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

class OemSetup : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    clock.setNow(QDateTime::fromMSecsSinceEpoch(1'000'000, Qt::UTC));
    helper = std::make_unique<DeviceOptimizationHelper>(*prefs, clock);
  }
  // Both callbacks capture the fixture, so a controller must not outlive it; the tests keep theirs
  // in a local of the test body.
  std::unique_ptr<OemSetupController> open(const QString& source) {
    return std::make_unique<OemSetupController>(
        *helper, OemSetupController::Navigation{[this] { went << "/"; }, [this] { went << "back"; }}, source);
  }

  // Members are destroyed in reverse order: the helper goes before the clock and store it was
  // built on, and the directory goes last.
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  ManualClock clock;
  std::unique_ptr<DeviceOptimizationHelper> helper;
  QStringList went;
};

TEST_F(OemSetup, TheDesktopIsCompletedBeforeTheFirstFinish) {
  auto controller = open("settings");
  EXPECT_TRUE(controller->loading());
  controller->load();
  EXPECT_FALSE(controller->loading());
  // The helper's flag is still false here, so the true completed() below cannot come from an
  // earlier finish.
  EXPECT_FALSE(helper->isOptimizationSetupCompleted());
  EXPECT_TRUE(controller->completed());
  EXPECT_EQ(controller->statusText(),
            "Похоже, оптимизация батареи уже отключена. Уведомления должны приходить стабильнее.");
  EXPECT_EQ(controller->title(), "Оптимизация уведомлений (UNKNOWN)");
  EXPECT_EQ(controller->instructions().size(), 4);
  EXPECT_EQ(controller->instructions()[0], "Откройте \"Настройки\" → \"Приложения\" → \"Tamrix\"");
}

TEST_F(OemSetup, TheSourceDecidesTheLabelAndWhereFinishingGoes) {
  struct Case {
    const char* source;
    const char* label;
    const char* destination;
  } cases[] = {
      {"settings", "Готово", "back"},
      {"anything", "Готово", "back"},
      {"onboarding", "Продолжить в Tamrix", "/"},
  };
  for (const Case& c : cases) {
    // The list is shared by the cases; without clearing, the second would compare {"back", "back"}
    // with {"back"}.
    went.clear();
    auto controller = open(c.source);
    controller->load();
    EXPECT_EQ(controller->finishLabel(), QString::fromUtf8(c.label)) << c.source;
    controller->finish();
    EXPECT_EQ(went, QStringList({c.destination})) << c.source;
  }
}

TEST_F(OemSetup, FinishingTwiceCountsTwiceAndKeepsTheLaterTime) {
  auto controller = open("settings");
  controller->finish();
  // 90 s adds 90'000 ms to the starting 1'000'000, so a time kept from the first finish would fail
  // the last check.
  clock.advance(90s);
  controller->finish();
  EXPECT_EQ(prefs->getBool(DeviceOptimizationHelper::kCompletedKey), true);
  EXPECT_EQ(prefs->getBool(DeviceOptimizationHelper::kShownKey), true);
  EXPECT_EQ(prefs->getInt(DeviceOptimizationHelper::kCountKey), 2);
  EXPECT_EQ(prefs->getInt(DeviceOptimizationHelper::kCompletedAtKey), 1'000'000 + 90'000);
}

}  // namespace

}  // namespace oem_setup_controller_test
