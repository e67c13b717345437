/*
 * Checks how a saved theme configuration becomes the colours, radii and icon sizes of the program.
 * A CustomThemeConfig goes through JSON and back, its presetId picks a palette from
 * AppThemeCatalog, and AppTheme::build turns the result and a brightness into a colour scheme,
 * glass colours and sizes. Without a preset, the scheme grows from primaryColor instead. The tests
 * build their own values and need no window or order among themselves; exact ARGB values pin the
 * preset colours, while the seeded scheme is held only to ranges.
 */
#include "design/theme/app_theme.h"
#include "design/theme/app_theme_catalog.h"
#include "design/theme/app_typography.h"
#include "design/theme/color_utils.h"
#include "design/theme/custom_theme_config.h"
#include "design/theme/liquid_glass_theme.h"
#include "design/theme/tamrix_colors.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

TEST(CustomThemeConfig, WritesAllTenKeysInOrderAndReadsThemBack) {
  CustomThemeConfig c;
  c.chatBackgroundImage = QStringLiteral("/docs/chat_background_1.jpg");
  c.messageBubbleStyle = MessageBubbleStyle::minimal;
  c.primaryColor = argb(0xFF00D9FF);
  c.isCustomColor = true;
  c.themeName = QStringLiteral("Моя тема");
  c.uiScale = 1.2;
  c.cornerRadius = 0.0;
  c.iconScale = 1.125;
  c.presetId = QStringLiteral("cyber_punk");
  c.userBubbleStyleOverride = true;
  // The comparison is on text, so it also pins key order and number form: 0.0 keeps its decimal
  // point, and the colour is written as unsigned ARGB in decimal, 0xFF00D9FF giving 4278245887.
  EXPECT_EQ(c.toJsonText().toStdString(),
            R"({"chatBackgroundImage":"/docs/chat_background_1.jpg","messageBubbleStyle":3,"primaryColor":4278245887,)"
            R"("isCustomColor":true,"themeName":"Моя тема","uiScale":1.2,"cornerRadius":0.0,"iconScale":1.125,)"
            R"("presetId":"cyber_punk","userBubbleStyleOverride":true})");
  // A failed parse gives an empty optional, which is unequal to any value, so this line catches
  // that as well as a changed field.
  EXPECT_EQ(CustomThemeConfig::fromJson(c.toJson()), c);

  // Unset optionals are written as null, not left out, so the text has the same ten keys whatever
  // is set.
  EXPECT_EQ(CustomThemeConfig{}.toJsonText().toStdString(),
            R"({"chatBackgroundImage":null,"messageBubbleStyle":0,"primaryColor":4280391411,"isCustomColor":false,)"
            R"("themeName":"Default","uiScale":1.0,"cornerRadius":0.5,"iconScale":1.0,"presetId":null,)"
            R"("userBubbleStyleOverride":false})");
}

TEST(CustomThemeConfig, MissingKeysTakeDefaultsAndWrongTypesFail) {
  // Two lenient cases: the integer 1 is accepted for a floating-point field, and an explicit null
  // counts as a missing key.
  const auto sparse = CustomThemeConfig::fromJsonText(R"({"uiScale":1,"iconScale":null,"themeName":"X"})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->uiScale, 1.0);
  EXPECT_EQ(sparse->iconScale, 1.0);
  EXPECT_EQ(sparse->cornerRadius, 0.5);
  EXPECT_EQ(sparse->themeName, "X");
  EXPECT_EQ(toArgb(sparse->primaryColor), 0xFF2196F3u);
  EXPECT_FALSE(sparse->presetId);

  // One bad value rejects the whole text; the other fields do not survive with defaults. The style
  // must be an integer within the enum, so 7, -1 and even 1.0 fail, the reverse of the scales,
  // which accept an integer.
  for (const char* bad :
       {R"({"messageBubbleStyle":7})", R"({"messageBubbleStyle":-1})", R"({"messageBubbleStyle":1.0})",
        R"({"primaryColor":"0xFF00D9FF"})", R"({"uiScale":"1.0"})", R"({"isCustomColor":1})", R"({"presetId":5})",
        R"({"themeName":false})", "not json", "[1,2]"}) {
    EXPECT_FALSE(CustomThemeConfig::fromJsonText(QString::fromUtf8(bad))) << bad;
  }
}

TEST(CustomThemeConfig, CopyWithReplacesOnlyGivenFields) {
  CustomThemeConfig c;
  c.chatBackgroundImage = QStringLiteral("/a.jpg");
  // The designated initializer sets iconScale alone; the path and name checked below must come
  // from the source object.
  const CustomThemeConfig copy = c.copyWith({.iconScale = 1.3});
  EXPECT_EQ(copy.iconScale, 1.3);
  EXPECT_EQ(copy.chatBackgroundImage, c.chatBackgroundImage);
  EXPECT_EQ(copy.themeName, c.themeName);
}

TEST(AppThemeCatalog, SevenPresetsInGalleryOrderAndUnknownIdsFallBack) {
  const auto& presets = AppThemeCatalog::presets();
  // Stops the test on a wrong count, since front() and back() are undefined on an empty list.
  ASSERT_EQ(presets.size(), 7u);
  EXPECT_EQ(presets.front().id, "tamrix_default");
  EXPECT_EQ(presets.back().id, "sepia_paper");
  EXPECT_EQ(AppThemeCatalog::byId("arctic_frost").emoji, QString::fromUtf8("\u2744\uFE0F"));
  EXPECT_EQ(toArgb(AppThemeCatalog::byId("aurora_sunset").lightPalette.secondary), 0xFFC93882u);
  EXPECT_EQ(toArgb(AppThemeCatalog::byId("forest_glass").darkPalette.onPrimary), 0xFF002818u);
  EXPECT_EQ(AppThemeCatalog::byId("cyber_punk").bubbleStyle, MessageBubbleStyle::modern);
  EXPECT_FALSE(AppThemeCatalog::byId("sepia_paper").accentTint);
  // An id that matches no preset yields the default one, so callers get a usable preset without an
  // error check.
  EXPECT_EQ(AppThemeCatalog::byId("Midnight_Cyan").id, "tamrix_default");
}

TEST(AppTheme, BuildsFromThePresetPaletteOrTheSeed) {
  CustomThemeConfig config;
  // An unknown id is not the same as no id: it resolves to the default preset, so primary is
  // 0xFF00D9FF and not a tone of the config's own primaryColor, 0xFF2196F3.
  config.presetId = QStringLiteral("no_such_preset");
  const AppTheme dark = AppTheme::build(config, Brightness::dark);
  EXPECT_EQ(toArgb(dark.colorScheme.primary), 0xFF00D9FFu);
  EXPECT_EQ(toArgb(dark.colorScheme.onSurface), 0xFFE8F4FFu);
  // The tamrix_default dark glass outline: the accent at 0.20 over white at 0.18.
  EXPECT_EQ(dark.tamrixColors.glassOutline,
            alphaBlend(withOpacity(argb(0xFF00D9FF), 0.20), withOpacity(Qt::white, 0.18)));

  config.presetId = QStringLiteral("sepia_paper");
  const AppTheme sepia = AppTheme::build(config, Brightness::light);
  // One translucent colour with no accent blended in, in line with this preset's accentTint being
  // false.
  EXPECT_EQ(sepia.tamrixColors.glassOutline, withOpacity(argb(0xFF3E2A14), 0.18));
  EXPECT_EQ(sepia.tamrixColors.glassFill, withOpacity(argb(0xFFF7EFE1), 0.92));
  EXPECT_EQ(toArgb(sepia.tamrixColors.success), 0xFF34C759u);

  CustomThemeConfig seeded;
  seeded.primaryColor = argb(0xFFE91E63);
  const AppTheme light = AppTheme::build(seeded, Brightness::light);
  // The seed shapes colorScheme only; the glass and status colours stay the stock light set.
  EXPECT_EQ(light.tamrixColors, TamrixColors::light());
  EXPECT_FALSE(light.isDark());
  // A tonal scheme: the light primary is a mid tone of the seed's hue, its text near white.
  EXPECT_LT(light.colorScheme.primary.lightness(), 160);
  EXPECT_GT(light.colorScheme.onPrimary.lightness(), 240);
  // The seed has red 0xE9 against green 0x1E, so this order shows that the hue survived the tonal
  // mapping.
  EXPECT_GT(light.colorScheme.primary.red(), light.colorScheme.primary.green());
  const AppTheme seededDark = AppTheme::build(seeded, Brightness::dark);
  // On a dark background the accent has to be the lighter of the two, so the same seed gives a
  // higher tone here.
  EXPECT_GT(seededDark.colorScheme.primary.lightness(), light.colorScheme.primary.lightness());
  EXPECT_LT(seededDark.colorScheme.surface.lightness(), 40);
}

TEST(AppTheme, SizesFollowIconScaleAndCornerRoundness) {
  struct Case {
    double corner, icon, control, surface, iconSize;
  };
  // The radii scale linearly with roundness, up to 16 for controls and 24 for surfaces, and icons
  // are 24 times their scale: 0.5 gives 8 and 12, and 1.125 gives 27.
  for (const Case c :
       {Case{0.0, 1.0, 0.0, 0.0, 24.0}, Case{1.0, 1.4, 16.0, 24.0, 33.6}, Case{0.5, 1.125, 8.0, 12.0, 27.0}}) {
    CustomThemeConfig config;
    config.cornerRadius = c.corner;
    config.iconScale = c.icon;
    const AppTheme t = AppTheme::build(config, Brightness::dark);
    EXPECT_DOUBLE_EQ(t.controlRadius, c.control);
    EXPECT_DOUBLE_EQ(t.surfaceRadius, c.surface);
    EXPECT_DOUBLE_EQ(t.bottomSheetTopRadius, c.surface);
    EXPECT_DOUBLE_EQ(t.iconSize, c.iconSize);
  }
}

TEST(TamrixColors, LerpMovesEachChannelAndIgnoresOtherKinds) {
  const TamrixColors dark = TamrixColors::dark(), light = TamrixColors::light();
  EXPECT_EQ(dark.lerp(&light, 1.0), light);
  EXPECT_EQ(dark.lerp(&light, 0.0), dark);
  // With no other theme to move towards, the colours stay as they are, whatever the fraction.
  EXPECT_EQ(dark.lerp(nullptr, 0.7), dark);
  const TamrixColors half = dark.lerp(&light, 0.5);
  // Adding 1 before halving rounds a half upwards: green is (159 + 149 + 1) / 2 = 154 and blue (10
  // + 0 + 1) / 2 = 5. Red is 255 at both ends.
  EXPECT_EQ(half.warning, QColor(255, (0x9F + 0x95 + 1) / 2, (0x0A + 0x00 + 1) / 2));
}

TEST(LiquidGlassTheme, SharedDecorations) {
  const ShadowSpec& light = LiquidGlassTheme::lightOtherBubbleShadow();
  // Equal addresses prove that both calls return one shared object, so holding a reference to it
  // is expected to work.
  EXPECT_EQ(&light, &LiquidGlassTheme::lightOtherBubbleShadow());
  EXPECT_EQ(light.color, withOpacity(Qt::black, 0.08));
  EXPECT_EQ(light.offset, QPointF(0, 2));
  EXPECT_EQ(light.blurRadius, 8);
  const AppColorScheme scheme = AppTheme::build(CustomThemeConfig{}, Brightness::light).colorScheme;
  const BoxDecorationSpec bar = LiquidGlassTheme::glassBarDecoration(scheme, false, 14);
  EXPECT_EQ(bar.shadows.size(), 3u);
  EXPECT_EQ(bar.border.width, 1.2);
  // The border keeps the fixed accent 0xFF00D9FF even though this scheme was seeded from
  // 0xFF2196F3, so it does not follow the scheme's primary.
  EXPECT_EQ(LiquidGlassTheme::glassDecoration(scheme, true).border.color, withOpacity(argb(0xFF00D9FF), 0.25));
  const TextStyleSpec& label = AppTypography::buttonLabel();
  EXPECT_EQ(label.family, "Inter");
  EXPECT_EQ(label.fontSize, 17);
  EXPECT_EQ(label.weight, 600);
}

}  // namespace
