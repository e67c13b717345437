/*
 * Checks how the performance, interface and app-icon settings are read from a preferences store
 * and written back to it. Each test puts raw values in the store first, then builds a provider on
 * it and loads, so defaults, clamping and wrongly typed values all pass through the real reading
 * path. Signal spies count notifications and writes, which shows when a load or setter must stay
 * quiet. Providers hold no state in common except the store, so building a second one stands for a
 * restart.
 */
#include "platform/preferences.h"
#include "providers/app_icon_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/performance_settings_provider.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::platform::Preferences;

namespace {

class SettingsProvidersTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  tamrix::testing::TempDir dir;
  // Declared after the directory, so the store closes before its files are removed.
  std::unique_ptr<Preferences> prefs;
};

TEST_F(SettingsProvidersTest, PerformanceDefaultsLoadOnceWithOneNotification) {
  PerformanceSettingsProvider perf(*prefs);
  QSignalSpy changed(&perf, &PerformanceSettingsProvider::changed);
  // Nobody has called loadSettings yet: the constructor queued a load, which runs once the event
  // loop turns. The explicit call after it must find the load done and notify no second time.
  ASSERT_TRUE(changed.wait(2000));
  perf.loadSettings();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(perf.effectsQuality(), EffectsQuality::autoQuality);
  // The automatic setting is kept as chosen and resolves to high only in the effective value.
  EXPECT_EQ(perf.effectiveQuality(), EffectsQuality::high);
  EXPECT_TRUE(perf.enableGrid());
  EXPECT_EQ(perf.blurSigmaMultiplier(), 1.0);
  EXPECT_FALSE(perf.effectiveReduceAnimations());
  EXPECT_FALSE(perf.effectiveReduceShadows());
  EXPECT_EQ(perf.clampBlurSigma(20), 14.0);
}

TEST_F(SettingsProvidersTest, PerformanceQualityIsClampedAndDrivesTheEffectiveValues) {
  struct Case {
    int64_t stored;
    EffectsQuality quality;
    double blur20, blur10;
    bool reduced;
  };
  // Stored numbers are clamped into the range of the enum: 7 becomes 2, low, and -3 becomes 0,
  // automatic. At high a blur of 20 is cut to the ceiling of 14 and 10 passes unchanged. At low 20
  // stops at 6, yet 10 gives 4, so the value is scaled down as well as capped.
  for (const Case c :
       {Case{7, EffectsQuality::low, 6.0, 4.0, true}, Case{-3, EffectsQuality::autoQuality, 14.0, 10.0, false},
        Case{1, EffectsQuality::high, 14.0, 10.0, false}}) {
    prefs->setInt("perf_effects_quality", c.stored);
    PerformanceSettingsProvider perf(*prefs);
    perf.loadSettings();
    EXPECT_EQ(perf.effectsQuality(), c.quality) << c.stored;
    EXPECT_DOUBLE_EQ(perf.clampBlurSigma(20), c.blur20) << c.stored;
    EXPECT_DOUBLE_EQ(perf.clampBlurSigma(10), c.blur10) << c.stored;
    EXPECT_EQ(perf.effectiveReduceAnimations(), c.reduced);
    EXPECT_EQ(perf.effectiveReduceShadows(), c.reduced);
    EXPECT_EQ(perf.maxAllowedBlurSigma(), c.reduced ? 6.0 : 14.0);
  }
  prefs->setInt("perf_effects_quality", 0);
  prefs->setDouble("perf_blur_sigma", 0.5);
  // The user's switch reduces animations even at a quality that would not, and leaves shadows
  // alone.
  prefs->setBool("perf_reduce_animations", true);
  PerformanceSettingsProvider perf(*prefs);
  perf.loadSettings();
  EXPECT_TRUE(perf.effectiveReduceAnimations());
  EXPECT_FALSE(perf.effectiveReduceShadows());
  // 20 times the stored multiplier 0.5 is 10, which lies below the ceiling of 14.
  EXPECT_DOUBLE_EQ(perf.clampBlurSigma(20), 10.0);
}

// Loading reads key by key and ends at the first value of the wrong type. What was read before
// stays, what follows keeps its default, and no notification is sent.
TEST_F(SettingsProvidersTest, AValueOfTheWrongTypeStopsTheLoadSilently) {
  prefs->setInt("perf_effects_quality", 2);
  prefs->setString("perf_enable_grid", "false");
  // A valid value that must not arrive: it is read after the bad key, so the multiplier stays 1.0.
  prefs->setDouble("perf_blur_sigma", 0.3);
  PerformanceSettingsProvider perf(*prefs);
  QSignalSpy changed(&perf, &PerformanceSettingsProvider::changed);
  perf.loadSettings();
  // The load the constructor queued runs here, and finds the load done.
  QCoreApplication::sendPostedEvents(&perf, QEvent::MetaCall);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(perf.effectsQuality(), EffectsQuality::low);  // read before the bad key
  EXPECT_TRUE(perf.enableGrid());
  EXPECT_EQ(perf.blurSigmaMultiplier(), 1.0);

  // An integer 0 is not taken for false, so parallax keeps its default of true.
  prefs->setInt("parallax_enabled", 0);
  InterfaceSettingsProvider ui(*prefs);
  QSignalSpy uiChanged(&ui, &InterfaceSettingsProvider::changed);
  ui.loadSettings();
  EXPECT_EQ(uiChanged.count(), 0);
  EXPECT_TRUE(ui.parallaxEnabled());
}

TEST_F(SettingsProvidersTest, FluidInterfaceFlagIsWrittenOnlyWhenItChanges) {
  prefs->setBool("use_expressive_ui", false);
  InterfaceSettingsProvider ui(*prefs);
  ui.loadSettings();
  EXPECT_FALSE(ui.useFluidUI());
  EXPECT_TRUE(ui.parallaxEnabled());
  QSignalSpy changed(&ui, &InterfaceSettingsProvider::changed);
  // Watches the store as well as the provider, since a needless write would not show in the
  // provider's own signal.
  QSignalSpy written(prefs.get(), &Preferences::valueChanged);
  ui.setUseFluidUI(false);
  EXPECT_EQ(changed.count(), 0);
  ui.setUseFluidUI(true);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return prefs->getBool("use_expressive_ui") == true; }));
  // Writes leave in the order they were asked for: a write of the unchanged value would have come
  // before this one.
  EXPECT_EQ(written.count(), 1);
  InterfaceSettingsProvider reloaded(*prefs);
  reloaded.loadSettings();
  EXPECT_TRUE(reloaded.useFluidUI());
}

TEST_F(SettingsProvidersTest, AppIconVariantIsReadAndAChosenOneIsStored) {
  struct Case {
    std::optional<QString> v2;
    std::optional<int64_t> legacy;
    AppIconType expected;
  };
  // The name under the v2 key must match exactly, and once that key exists the old number is
  // ignored even if the name is unknown: "MintIcon" with 1 gives the default, although 1 is the
  // number stored for lavender below. Only without a v2 key does the number decide, as 9 does for
  // blue.
  for (const Case& c :
       {Case{QStringLiteral("mintIcon"), std::nullopt, AppIconType::mintIcon},
        Case{QStringLiteral("MintIcon"), 1, AppIconType::defaultIcon}, Case{std::nullopt, 9, AppIconType::blueIcon},
        Case{std::nullopt, std::nullopt, AppIconType::defaultIcon}}) {
    // Clears the keys of the previous case, which would otherwise decide this one.
    prefs->clear();
    if (c.v2) prefs->setString("app_icon_type_v2", *c.v2);
    if (c.legacy) prefs->setInt("app_icon_type", *c.legacy);
    AppIconProvider icons(*prefs);
    icons.initialize();
    EXPECT_EQ(icons.current(), c.expected) << c.v2.value_or("-").toStdString();
  }
  AppIconProvider icons(*prefs);
  icons.initialize();
  QSignalSpy changed(&icons, &AppIconProvider::changed);
  // The last case left the store empty, so the default is already current. Choosing it again
  // succeeds without a signal and without creating a key.
  EXPECT_TRUE(icons.setIcon(AppIconType::defaultIcon));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(prefs->containsKey("app_icon_type_v2"));
  EXPECT_EQ(icons.currentIconAsset(), "assets/images/icon_default.png");
  // A chosen variant is current at once and stored under both keys, as they are read.
  EXPECT_TRUE(icons.setIcon(AppIconType::lavenderIcon));
  EXPECT_EQ(icons.current(), AppIconType::lavenderIcon);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(icons.currentIconAsset(), "assets/images/icon_lavender.png");
  EXPECT_EQ(prefs->getString("app_icon_type_v2"), "lavenderIcon");
  EXPECT_EQ(prefs->getInt("app_icon_type"), 1);
  AppIconProvider next(*prefs);
  next.initialize();
  EXPECT_EQ(next.current(), AppIconType::lavenderIcon);
  EXPECT_EQ(AppIconProvider::availableIcons().at(2).label, "Мята");
}

}  // namespace
