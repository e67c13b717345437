// The preset gallery and its preview sheet over a real theme provider; screenshots in
// build/screenshots/theme_gallery_<light|dark>.png and theme_preview_<light|dark>.png.
#include "widgets/theme/theme_preset_gallery.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "design/theme/app_theme_catalog.h"
#include "platform/preferences.h"
#include "providers/theme_provider.h"
#include "support/clock_waits.h"
#include "support/failing_writes.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/theme/theme_preview_sheet.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Each test calls build() before card() or selectedIds(), because the gallery pointer is null
// until then. The provider is real and stores its settings in a temporary folder, while brightness
// and time are driven by hand.
class Gallery : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    theme = std::make_unique<ThemeProvider>(*prefs, brightness, dir.file("backgrounds"));
    theme->loadTheme();
  }
  // The gallery in a window of the theme's style.
  void build(bool dark) {
    // The provider's brightness and the host's style are set separately, so both take the same
    // flag. The provider goes first, so the gallery is built over the final configuration.
    ASSERT_TRUE(theme->setPresetBrightness(dark ? Brightness::dark : Brightness::light));
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(900, 420);
    gallery = new ThemePresetGallery(*theme, clock, host.get());
    // Leaves 16 pixels on either side of the 900-pixel window: 16 + 868 + 16.
    gallery->setGeometry(16, 16, 868, 380);
    host->show();
  }
  // Searches the gallery's present cards on each call, so it can be used again after a theme
  // change. An unknown id is recorded as a failure and gives null, which callers still have to
  // guard against.
  ThemePresetCard* card(const QString& id) {
    for (ThemePresetCard* c : gallery->cards())
      if (c->preset().id == id) return c;
    ADD_FAILURE() << id.toStdString();
    return nullptr;
  }
  // Returns a list rather than one id, so that no marked card and two marked cards both fail a
  // comparison with a single id.
  std::vector<QString> selectedIds() {
    std::vector<QString> ids;
    for (ThemePresetCard* c : gallery->cards())
      if (c->isSelected()) ids.push_back(c->preset().id);
    return ids;
  }

  // The order matters on destruction, which runs from the bottom up: the host goes before the
  // clock and the provider its gallery works with, and the provider before the preferences and
  // their folder.
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  tamrix::testing::ManualBrightness brightness;
  ManualClock clock;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<GlassThemeHost> host;
  ThemePresetGallery* gallery = nullptr;
};

TEST_F(Gallery, LightModeCardsDrawTheDarkPaletteWhileApplyingTakesTheLightPrimary) {
  build(false);
  const AppThemePresetData& preset = AppThemeCatalog::presets().back();
  ThemePresetCard* c = card(preset.id);
  ASSERT_TRUE(c);
  // Inside the frame, left of the mock-up: the card's own fill.
  const QImage pixels = c->grab().toImage();
  // The window is light, yet the card is expected to show the dark palette; only applying the
  // preset picks the light one.
  EXPECT_EQ(QColor(pixels.pixel(8, 150)), preset.darkPalette.background);
  QTest::mouseClick(c, Qt::LeftButton);
  EXPECT_EQ(theme->config().presetId, preset.id);
  // rgb() compares the colour channels alone, leaving out alpha and the way the colour is stored.
  EXPECT_EQ(theme->config().primaryColor.rgb(), preset.lightPalette.primary.rgb());
  EXPECT_EQ(selectedIds(), std::vector<QString>({preset.id}));
  tamrix::testing::saveScreenshot(host.get(), "theme_gallery_light");
}

TEST_F(Gallery, OnlyTheCurrentPresetIsMarkedAndNoneAfterASavedThemeWithoutPresetId) {
  build(true);
  const QString current = theme->config().presetId.value_or(QString());
  EXPECT_EQ(selectedIds(), std::vector<QString>({current}));
  // Checks both directions: the current card must have a toggle and every other card must have
  // none.
  for (ThemePresetCard* c : gallery->cards())
    EXPECT_EQ(c->brightnessToggle() != nullptr, c->preset().id == current) << c->preset().id.toStdString();
  tamrix::testing::saveScreenshot(host.get(), "theme_gallery_dark");

  CustomThemeConfig saved = theme->config();
  // The rest of the configuration stays that of the current preset, so a card marked by matching
  // colours instead of by id would show up here.
  saved.presetId.reset();
  saved.themeName = "Без пресета";
  ASSERT_TRUE(theme->loadSavedTheme(saved));
  EXPECT_TRUE(selectedIds().empty());
  for (ThemePresetCard* c : gallery->cards()) EXPECT_FALSE(c->brightnessToggle());
}

TEST_F(Gallery, TheToggleFlipsLightAndDarkWithoutReapplyingThePreset) {
  build(true);
  // This hand-made change has to come before the first click, as both flips are checked against
  // it.
  ASSERT_TRUE(theme->setMessageBubbleStyle(MessageBubbleStyle::minimal));
  const QString current = theme->config().presetId.value_or(QString());
  QToolButton* toggle = card(current)->brightnessToggle();
  ASSERT_TRUE(toggle);
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_FALSE(theme->isDark());
  // A re-applied preset would have brought back its own bubble style.
  EXPECT_EQ(theme->config().messageBubbleStyle, MessageBubbleStyle::minimal);
  // The toggle is looked up again, so the test does not depend on the first button surviving the
  // flip.
  QTest::mouseClick(card(current)->brightnessToggle(), Qt::LeftButton);
  EXPECT_TRUE(theme->isDark());
  EXPECT_EQ(theme->config().messageBubbleStyle, MessageBubbleStyle::minimal);
}

TEST_F(Gallery, OtherThemeChangesKeepTheCardsAndTheFaceFollowsTheStyle) {
  build(true);
  // The comparison below is of pointers, so it passes only if the very same card objects remain,
  // not equal ones built anew.
  const std::vector<ThemePresetCard*> before = gallery->cards();
  ASSERT_TRUE(theme->setUiScale(1.2));
  ASSERT_TRUE(theme->setCornerRadius(0.5));
  ASSERT_TRUE(theme->setIconScale(1.1));
  EXPECT_EQ(gallery->cards(), before);

  // The selected card's frame is drawn in the style's primary colour, kept or not.
  ThemePresetCard* selected = card(theme->config().presetId.value_or(QString()));
  ASSERT_TRUE(selected);
  // Two colours in turn show that the frame follows a change of style and does not merely match
  // one colour by chance. The style is altered on the host only, not in the provider.
  for (const QColor primary : {QColor(Qt::red), QColor(Qt::blue)}) {
    GlassStyle style = host->glassStyle();
    style.scheme.primary = primary;
    host->setGlassStyle(style);
    const QImage pixels = selected->grab().toImage();
    EXPECT_EQ(QColor(pixels.pixel(4, 120)), primary) << primary.name().toStdString();
  }
}

TEST_F(Gallery, TheSelectedCardShowsItsTitleAsAnyOtherCard) {
  build(true);
  // Every preset's title row, selected and then not: the marks of the selected card never cut it.
  const auto titleRow = [](ThemePresetCard* c) { return c->grab().toImage().copy(QRect(14, 12, 140, 22)); };
  for (const AppThemePresetData& preset : AppThemeCatalog::presets()) {
    theme->applyPreset(preset);
    ThemePresetCard* chosen = card(preset.id);
    ASSERT_TRUE(chosen && chosen->isSelected()) << preset.id.toStdString();
    const QImage selectedRow = titleRow(chosen);
    // Selects the first preset to unselect the one under test, or the last when the first is
    // itself under test. This needs at least two presets.
    const AppThemePresetData& other = AppThemeCatalog::presets().front().id == preset.id
                                          ? AppThemeCatalog::presets().back()
                                          : AppThemeCatalog::presets().front();
    theme->applyPreset(other);
    ThemePresetCard* plain = card(preset.id);
    ASSERT_TRUE(plain && !plain->isSelected());
    EXPECT_EQ(selectedRow, titleRow(plain)) << preset.id.toStdString();
    // The toggle stays inside the card, clear of the title row.
    if (QToolButton* toggle = chosen->brightnessToggle()) {
      EXPECT_GE(toggle->geometry().top(), 34);
    }
  }
}

TEST_F(Gallery, ALongPressOrTheMenuKeyOpensThePreview) {
  build(true);
  std::vector<QString> previews;
  // The replacement opener only records the id, so no sheet opens over the card and the key
  // presses below still concern the card.
  gallery->setPreviewOpener([&](const AppThemePresetData& preset) { previews.push_back(preset.id); });
  const QString before = theme->config().presetId.value_or(QString());
  const AppThemePresetData& preset = AppThemeCatalog::presets()[1];
  ThemePresetCard* c = card(preset.id);
  QTest::mousePress(c, Qt::LeftButton);
  // Waits until the press has armed its timer and then moves the manual clock by the full
  // long-press time. Advancing earlier would miss the timer, and the button stays down throughout.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, std::chrono::milliseconds(ThemePresetCard::kLongPressMs)));
  QTest::mouseRelease(c, Qt::LeftButton);
  EXPECT_EQ(previews, std::vector<QString>({preset.id}));
  // The release after a long press is no tap.
  EXPECT_EQ(theme->config().presetId.value_or(QString()), before);
  c->setFocus();
  QTest::keyClick(c, Qt::Key_Menu);
  // One preview came from the long press and one from the menu key.
  EXPECT_EQ(previews.size(), 2u);
  // Enter applies, as a tap does.
  QTest::keyClick(c, Qt::Key_Return);
  EXPECT_EQ(theme->config().presetId, preset.id);
}

TEST_F(Gallery, ThePreviewClosesOnlyAfterTheConfigurationIsStored) {
  build(false);
  const AppThemePresetData& preset = AppThemeCatalog::presets()[2];
  // A QPointer turns null if the overlay is deleted, so the checks after a click can tell a
  // closing sheet from one already gone.
  QPointer<GlassOverlay> overlay = ThemePreviewSheet::show(host.get(), *theme, preset);
  ASSERT_TRUE(overlay);
  auto* apply = overlay->findChild<QPushButton*>("previewApply");
  ASSERT_TRUE(apply);
  EXPECT_EQ(apply->text(), "✓ Применить " + preset.emoji);
  tamrix::testing::saveScreenshot(host.get(), "theme_preview_light");

  // Makes writes to the preferences table fail from here on, after the provider and the sheet have
  // been set up normally.
  tamrix::testing::failWritesTo(dir.file("preferences.sqlite"), "prefs");
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_FALSE(overlay->isClosing());

  // With the store writable again, the same press applies and then closes.
  auto db = platform::SqliteDb::open(dir.file("preferences.sqlite"));
  ASSERT_TRUE(db);
  // The failure comes from one trigger per operation, named like fail_INSERT_prefs, so all three
  // have to be dropped before the second press.
  for (const char* op : {"INSERT", "UPDATE", "DELETE"})
    ASSERT_TRUE(db->exec((std::string("DROP TRIGGER fail_") + op + "_prefs").c_str()));
  QTest::mouseClick(apply, Qt::LeftButton);
  EXPECT_EQ(theme->config().presetId, preset.id);
  ASSERT_TRUE(overlay);
  EXPECT_TRUE(overlay->isClosing());
}

TEST_F(Gallery, ThePreviewShowsTheMockConversationAndCancelChangesNothing) {
  build(true);
  const AppThemePresetData& preset = AppThemeCatalog::presets()[3];
  const auto bubbles = ThemePreviewSheet::bubbles(preset);
  // Stops the test on a wrong count, since the next line reads the element at index 1.
  ASSERT_EQ(bubbles.size(), 5u);
  EXPECT_EQ(bubbles[1], std::make_pair(true, "Очень нравится — " + preset.name + " " + preset.emoji));
  // Taken before the sheet opens, so a change made by merely showing the preview would be noticed
  // as well as one made by cancelling.
  const CustomThemeConfig before = theme->config();
  QPointer<GlassOverlay> overlay = ThemePreviewSheet::show(host.get(), *theme, preset);
  tamrix::testing::saveScreenshot(host.get(), "theme_preview_dark");
  auto* cancel = overlay->findChild<QPushButton*>("previewCancel");
  ASSERT_TRUE(cancel);
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_TRUE(overlay->isClosing());
  EXPECT_EQ(theme->config(), before);
}

}  // namespace
