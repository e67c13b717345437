// Letter avatar colours: which palette entry a name lands on and how the letter's colour is kept
// readable against its background.
#include "utils/avatar_color_map.h"

#include <gtest/gtest.h>

#include <optional>

using tamrix::AvatarColorMap;

namespace {

// One call of `resolve` and its expected result. An absent name or id is nullopt, which is a
// different input from a blank one; `label` only shows up in failure messages.
struct ColorCase {
  const char* label;
  std::optional<QString> name;
  std::optional<QString> id;
  QString letter;
  QColor background;
  QColor foreground;
};

TEST(AvatarColorMap, ResolvesLetterAndColoursOfANameOrId) {
  // The first character picks the background and the second the letter's colour: in "Anna", A is
  // entry 0 and n is entry 13. With a single letter, the background's luminance chooses between
  // dark and white.
  const ColorCase cases[] = {
      // #EF9A7A darkened: the luminances differ by less than 0.25 and that of #7ED4BC is above 0.5.
      {"two letters, too close", QString("Anna"), std::nullopt, "A", QColor(0x7ED4BC), QColor(0xBA4316)},
      {"one letter, light background", QString("A"), std::nullopt, "A", QColor(0x7ED4BC), QColor(0x2A2A3E)},
      {"one letter, darker background", QString("C"), std::nullopt, "C", QColor(0x82B6E0), QColor(Qt::white)},
      // Entry 2 lightened past full lightness.
      {"blank name falls to the id", QString("   "), QString("42"), "4", QColor(0xE88E8E), QColor(Qt::white)},
      {"nothing at all", std::nullopt, std::nullopt, "?", QColor(0xEEA48A), QColor(Qt::white)},
      {"name is trimmed first", QString("  anna "), QString("9"), "A", QColor(0x7ED4BC), QColor(0xBA4316)},
      // Я is entry 31, Н entry 13 lightened against the darker background.
      {"Cyrillic capital range", QString::fromUtf8("яна"), std::nullopt, QString::fromUtf8("Я"), QColor(0x8FC4A0),
       QColor(Qt::white)},
  };
  for (const auto& c : cases) {
    const auto colors = AvatarColorMap::resolve(c.name, c.id);
    EXPECT_EQ(colors.letter, c.letter) << c.label;
    // Comparing `rgb()` reduces both sides to 8 bits a channel; QColor's own equality also looks
    // at the colour model, so a colour computed through HSL could differ from the same RGB
    // literal.
    EXPECT_EQ(colors.background.rgb(), c.background.rgb()) << c.label;
    EXPECT_EQ(colors.foreground.rgb(), c.foreground.rgb()) << c.label << " " << colors.foreground.name().toStdString();
  }
}

// Case does not matter, and each range counts from 0 again, so "a", Cyrillic "а" and "0" share an
// entry. Other characters take their code modulo 33: "?" is 63, giving 30.
TEST(AvatarColorMap, CharacterIndexFollowsLatinCyrillicAndDigitRanges) {
  const std::pair<QString, int> cases[] = {
      {"a", 0},
      {"Z", 25},
      {QString::fromUtf8("а"), 0},
      {QString::fromUtf8("я"), 31},
      {"0", 0},
      {"9", 9},
      // Ё (U+0401) lies outside U+0410..U+042F: 1025 modulo 33.
      {QString::fromUtf8("Ё"), 2},
      {"?", 30},
      {"_", 95 % 33},
  };
  for (const auto& [text, index] : cases) {
    EXPECT_EQ(AvatarColorMap::charIndex(text), index) << text.toStdString();
    EXPECT_EQ(AvatarColorMap::colorFor(text).rgb(), AvatarColorMap::palette()[index].rgb()) << text.toStdString();
  }
  // An empty text has no character to index and gets the first entry.
  EXPECT_EQ(AvatarColorMap::colorFor("").rgb(), AvatarColorMap::palette()[0].rgb());
  EXPECT_EQ(AvatarColorMap::resolve(QString::fromUtf8("Ёжик")).background.rgb(), QColor(0x82B6E0).rgb());
}

TEST(AvatarColorMap, LuminanceLightenAndDarkenMatchTheRule) {
  // The values are those of linearised channels: 0.2126 * 0.807 + 0.7152 * 0.271 + 0.0722 * 0.271
  // is about 0.385, while weighting the raw channels would give about 0.63.
  EXPECT_NEAR(AvatarColorMap::luminance(QColor(0xE88E8E)), 0.385, 0.001);
  EXPECT_NEAR(AvatarColorMap::luminance(QColor(0x82B6E0)), 0.436, 0.001);
  // HSL lightness falls from about 0.71 to 0.41, while hue and saturation hold up to rounding.
  EXPECT_EQ(AvatarColorMap::darken(QColor(0xEF9A7A)).rgb(), QColor(0xBA4316).rgb());
  // Starting near 0.69, the raised lightness reaches the top of the range, so the result is plain
  // white.
  EXPECT_EQ(AvatarColorMap::lighten(QColor(0x82B6E0)).rgb(), QColor(Qt::white).rgb());
  // Hue and saturation stay: a darkened grey is still grey.
  const QColor grey = AvatarColorMap::darken(QColor(0x808080));
  EXPECT_EQ(grey.red(), grey.green());
  EXPECT_EQ(grey.green(), grey.blue());
  // Lightness stops at zero instead of going negative.
  EXPECT_EQ(AvatarColorMap::darken(QColor(Qt::black)).rgb(), QColor(Qt::black).rgb());
}

// Stops are ordered by position, so index 0 is the lighter centre and index 2 the darker rim.
TEST(AvatarColorMap, GradientRunsFromLighterThroughBaseToDarker) {
  const QColor base(0x7ED4BC);
  const QRadialGradient gradient = AvatarColorMap::skittlesGradient(base);
  ASSERT_EQ(gradient.stops().size(), 3);
  EXPECT_DOUBLE_EQ(gradient.stops()[1].first, 0.55);
  EXPECT_EQ(gradient.stops()[1].second.rgb(), base.rgb());
  EXPECT_GT(gradient.stops()[0].second.lightnessF(), base.lightnessF());
  EXPECT_LT(gradient.stops()[2].second.lightnessF(), base.lightnessF());
  // In this mode centre and radius are fractions of the painted shape's box, so one gradient fits
  // avatars of any size.
  EXPECT_EQ(gradient.coordinateMode(), QGradient::ObjectBoundingMode);
  EXPECT_NEAR(gradient.center().x(), 0.325, 1e-9);
  EXPECT_NEAR(gradient.radius(), 0.85, 1e-9);
}

}  // namespace
