// The background each preset pattern resolves to, and the overlays' procedural pictures.
#include "features/conversation/widgets/chat_background_resolver.h"

#include "design/theme/app_theme_catalog.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

// Every colour set differs between the two palettes, so a value taken from the wrong palette or
// the wrong role can't pass by chance. The last three entries of each stay invalid colours, as no
// test here reads them.
AppThemePresetData presetWith(ChatBackgroundPattern pattern) {
  AppThemePresetData preset{};
  preset.id = QStringLiteral("test");
  preset.darkPalette = {QColor(1, 2, 3), QColor(4, 5, 6), QColor(7, 8, 9), QColor(10, 11, 12), {}, {}, {}};
  preset.lightPalette = {QColor(200, 0, 0), QColor(0, 200, 0), QColor(0, 0, 200), QColor(250, 250, 250), {}, {}, {}};
  preset.backgroundPattern = pattern;
  return preset;
}

TEST(ChatBackgroundResolver, EachPatternGivesItsLayersAndOverlay) {
  struct Case {
    // Empty stands for no preset at all, which reaches resolve() as a null pointer.
    std::optional<ChatBackgroundPattern> pattern;
    bool waves, grid, glow;
    ChatBackgroundOverlayKind overlay;
  };
  // No preset, waves and plain must give the same full set of layers. The glow is missing for
  // paper alone, and only starfield and paper bring an overlay.
  const std::vector<Case> cases = {
      {std::nullopt, true, true, true, ChatBackgroundOverlayKind::none},
      {ChatBackgroundPattern::waves, true, true, true, ChatBackgroundOverlayKind::none},
      {ChatBackgroundPattern::plain, true, true, true, ChatBackgroundOverlayKind::none},
      {ChatBackgroundPattern::gradient, false, false, true, ChatBackgroundOverlayKind::none},
      {ChatBackgroundPattern::starfield, false, false, true, ChatBackgroundOverlayKind::starfield},
      {ChatBackgroundPattern::paper, false, true, false, ChatBackgroundOverlayKind::paper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern ? int(*c.pattern) : -1);
    // With no pattern the waves value just fills the preset, which then isn't passed on.
    const AppThemePresetData preset = presetWith(c.pattern.value_or(ChatBackgroundPattern::waves));
    const ChatBackgroundConfig config = ChatBackgroundResolver::resolve(c.pattern ? &preset : nullptr);
    EXPECT_EQ(config.showWaves, c.waves);
    EXPECT_EQ(config.showGrid, c.grid);
    EXPECT_EQ(config.showGlow, c.glow);
    EXPECT_EQ(config.overlay, c.overlay);
  }
  // The colours come from the dark palette whatever the brightness.
  const AppThemePresetData stars = presetWith(ChatBackgroundPattern::starfield);
  EXPECT_EQ(ChatBackgroundResolver::resolve(&stars).starColor, stars.darkPalette.tertiary);
  EXPECT_EQ(ChatBackgroundResolver::resolve(&stars).brightStarColor, stars.darkPalette.primary);
  const AppThemePresetData paper = presetWith(ChatBackgroundPattern::paper);
  EXPECT_EQ(ChatBackgroundResolver::resolve(&paper).grainColor, paper.darkPalette.surface);
}

TEST(ChatBackgroundResolver, ThePaperRulesALineEvery22PxFromTheSecondOn) {
  // The count is the whole 22 px steps in the height less one: 43 px holds one step and gives no
  // line, 44 gives one, and 110 holds five and gives four.
  const auto lines = [](double height) { return ChatBackgroundResolver::paperGrainGeometry({300, height}).lineYs; };
  EXPECT_TRUE(lines(43).empty());
  ASSERT_EQ(lines(44).size(), 1u);
  // The line may stray up to 0.75 px from its place, so the check allows for that.
  EXPECT_NEAR(lines(44)[0], 22, 0.75);
  EXPECT_EQ(lines(110).size(), 4u);
  EXPECT_EQ(ChatBackgroundResolver::paperGrainGeometry({300, 44}).smallDots.size(), 240u);
}

TEST(ChatBackgroundResolver, TheSameSizeGivesTheSamePictureAndAnotherMovesEveryDotInProportion) {
  const auto a = ChatBackgroundResolver::starfieldGeometry({400, 300});
  const auto b = ChatBackgroundResolver::starfieldGeometry({400, 300});
  const auto c = ChatBackgroundResolver::starfieldGeometry({800, 600});
  // Checked with ASSERT because the loop below indexes both lists by this count.
  ASSERT_EQ(a.smallDots.size(), 77u);
  ASSERT_EQ(a.brightDots.size(), 13u);
  // Exact equality: the dots are scattered but repeatable, so nothing may depend on a fresh random
  // seed.
  EXPECT_EQ(a.smallDots, b.smallDots);
  // Twice the width and height must double each dot's coordinates, index by index, so resizing
  // stretches the sky and doesn't reshuffle it.
  for (size_t i = 0; i < a.smallDots.size(); ++i) {
    EXPECT_NEAR(c.smallDots[i].x(), 2 * a.smallDots[i].x(), 1e-9);
    EXPECT_NEAR(c.smallDots[i].y(), 2 * a.smallDots[i].y(), 1e-9);
  }
  // Painted: two pictures of one size are equal pixel for pixel.
  const ChatBackgroundConfig config = ChatBackgroundResolver::resolve(nullptr);
  // Resolving without a preset gives no overlay, so the kind and both star colours are set by
  // hand.
  ChatBackgroundConfig starfield = config;
  starfield.overlay = ChatBackgroundOverlayKind::starfield;
  starfield.starColor = Qt::white;
  starfield.brightStarColor = Qt::cyan;
  // Two caches, so that the second picture is really painted and not the first one handed back.
  ChatBackgroundOverlayCache first, second;
  EXPECT_EQ(first.imageFor({400, 300}, starfield), second.imageFor({400, 300}, starfield));
}

TEST(ChatBackgroundResolver, TheOverlayIsPaintedOncePerSizeAndColours) {
  const AppThemePresetData paper = presetWith(ChatBackgroundPattern::paper);
  const ChatBackgroundConfig config = ChatBackgroundResolver::resolve(&paper);
  ChatBackgroundOverlayCache cache;
  cache.imageFor({300, 200}, config);
  // An identical request must be served from the cache, so the count stays at 1.
  cache.imageFor({300, 200}, config);
  EXPECT_EQ(cache.paints(), 1);
  // A change of height alone is enough to need a new picture.
  cache.imageFor({300, 240}, config);
  EXPECT_EQ(cache.paints(), 2);
  ChatBackgroundConfig recoloured = config;
  // The size stays as in the last request, so the third painting can come only from the colour.
  recoloured.grainColor = Qt::red;
  cache.imageFor({300, 240}, recoloured);
  EXPECT_EQ(cache.paints(), 3);
}

}  // namespace
