/*
 * Checks how design tokens blend between dark and light, how they are looked up from a built
 * theme, and how a theme change reaches the animator. The first two tests work on plain values.
 * The last drives a provider backed by preferences in a temporary directory: toggling the provider
 * starts the animator, and the event loop must run before the new colours settle.
 */
#include "design/design_tokens.h"

#include "design/theme/app_theme_catalog.h"
#include "design/theme/color_utils.h"
#include "platform/preferences.h"
#include "providers/theme_provider.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/temp_dir.h"
#include "widgets/theme/theme_animator.h"

#include <gtest/gtest.h>

namespace design_tokens_test {

using namespace tamrix;

namespace {

TEST(DesignTokens, LerpInterpolatesColoursAndResetsTheOtherGroups) {
  const DesignTokens& dark = DesignTokens::dark();
  const DesignTokens& light = DesignTokens::light();
  EXPECT_EQ(dark.lerp(&light, 0.0).colors, dark.colors);
  EXPECT_EQ(dark.lerp(&light, 1.0).colors, light.colors);
  // 0xFF00D9FF against 0xFF007AFF: halfway on each channel.
  EXPECT_EQ(dark.lerp(&light, 0.5).colors.accent, QColor(0, (0xD9 + 0x7A + 1) / 2, 0xFF));

  const TamrixColors other = TamrixColors::dark();
  // Without a target of its own type, lerp gives back the receiver unchanged, whatever the
  // fraction.
  EXPECT_EQ(dark.lerp(nullptr, 0.3), dark);
  EXPECT_EQ(dark.lerp(&other, 0.3), dark);

  DesignTokens custom = dark;
  custom.spacing.md = 99;
  custom.colors.accentGradient.push_back(argb(0xFF123456));
  DesignTokens gradient3 = light;
  gradient3.colors.accentGradient.push_back(argb(0xFF654321));
  // Even at fraction 0 the result is no copy of the receiver: the spacing of 99 falls back to the
  // default, and the gradients, each one stop longer here, come out with two stops.
  const DesignTokens mixed = custom.lerp(&gradient3, 0.0);
  EXPECT_EQ(mixed.spacing, SpacingTokens{});
  EXPECT_EQ(mixed.colors.accentGradient.size(), 2u);
  // A null target skips that reset, so the custom 99 survives.
  EXPECT_EQ(custom.lerp(nullptr, 0.5).spacing.md, 99);
}

TEST(DesignTokens, TheLookupFollowsTheThemeBrightness) {
  CustomThemeConfig config;
  config.presetId = QStringLiteral("tamrix_default");
  EXPECT_EQ(toArgb(DesignTokens::of(AppTheme::build(config, Brightness::light)).colors.accent), 0xFF007AFFu);
  EXPECT_EQ(toArgb(DesignTokens::of(AppTheme::build(config, Brightness::dark)).colors.accent), 0xFF00D9FFu);
  EXPECT_EQ(DesignTokens::light().radius.pill, 999);
  EXPECT_EQ(DesignTokens::dark().motion.normal.count(), 250);
  // The curve overshoots: at 0.6 of the time it is already near 1.05, past its end value of 1.
  EXPECT_NEAR(DesignTokens::dark().motion.easeOutBack.toEasingCurve().valueForProgress(0.6), 1.05, 0.05);
}

TEST(ThemeAnimator, CarriesTheThemeToItsNewBrightness) {
  tamrix::testing::TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  tamrix::testing::ManualBrightness desktop(Brightness::dark);
  ThemeProvider provider(*prefs, desktop, dir.path());
  provider.loadTheme();
  ThemeAnimator animator(provider);
  ASSERT_TRUE(animator.theme().isDark());
  const QColor darkAccent = animator.tokens().colors.accent;

  provider.toggleTheme();
  EXPECT_TRUE(animator.isAnimating());
  // No event has run since the toggle, so the animation still shows its starting colour.
  EXPECT_EQ(animator.tokens().colors.accent, darkAccent);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return !animator.isAnimating(); }, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(animator.theme().isDark());
  EXPECT_EQ(toArgb(animator.tokens().colors.accent), 0xFF007AFFu);
  EXPECT_EQ(animator.theme().tamrixColors, provider.getLightTheme().tamrixColors);

  // Sizes change at once; colours halfway are halfway.
  const AppTheme from = provider.getDarkTheme(), to = provider.getLightTheme();
  const AppTheme mid = ThemeAnimator::lerp(from, to, 0.5);
  EXPECT_EQ(mid.colorScheme.primary, lerpColor(from.colorScheme.primary, to.colorScheme.primary, 0.5));
  EXPECT_EQ(mid.tamrixColors.success, lerpColor(from.tamrixColors.success, to.tamrixColors.success, 0.5));

  // With animations off, the toggle back to dark must land within the call, with no wait on the
  // event loop.
  animator.setAnimationsEnabled(false);
  provider.toggleTheme();
  EXPECT_FALSE(animator.isAnimating());
  EXPECT_TRUE(animator.theme().isDark());
}

}  // namespace

}  // namespace design_tokens_test
