/*
 * Exercises ThemeProvider against a real preferences store, a desktop brightness set by hand and a
 * directory for background images. The provider loads its configuration, migrates it once, and
 * from then on each setter changes the configuration, stores it and announces the change. The
 * tests compare three things: the provider's values, the stored text and the count of changed
 * signals. Several of them remove a key before a call, so that the key coming back would reveal a
 * write. Background files add a further rule, since replacing one may delete it from disk.
 */
#include "providers/theme_provider.h"

#include "design/theme/app_theme_catalog.h"
#include "design/theme/color_utils.h"
#include "platform/preferences.h"
#include "support/failing_writes.h"
#include "support/manual_brightness.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::platform::Preferences;

namespace {

class ThemeProviderTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    backgrounds = dir.file("documents");
    // The directory must exist before makeFile can create images in it.
    QDir().mkpath(backgrounds);
  }

  // Loads at once, so tests need not wait for the event loop and begin with a stored, migrated
  // configuration.
  std::unique_ptr<ThemeProvider> makeProvider() {
    auto provider = std::make_unique<ThemeProvider>(*prefs, brightness, backgrounds);
    provider->loadTheme();
    return provider;
  }

  // The content is no real image; these tests depend only on the file existing.
  QString makeFile(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("jpeg");
    return path;
  }

  // An absent key reads as an empty string.
  QString storedConfig() const { return prefs->getString("customThemeConfig").value_or(QString()); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  tamrix::testing::ManualBrightness brightness{Brightness::dark};
  // Passed to the provider as its own directory: only files in here can be ones it may delete.
  QString backgrounds;
};

// Follows a first start with an empty store: plain defaults, then the standard theme, then the
// one-time change of the icon scale.
TEST_F(ThemeProviderTest, FreshInstallInSystemModeStoresTheMigratedStandardTheme) {
  ThemeProvider provider(*prefs, brightness, backgrounds);
  QSignalSpy changed(&provider, &ThemeProvider::changed);
  std::vector<QString> writes;
  // Copies the stored text at each write, because the final value alone would hide the step before
  // the migration.
  QObject::connect(prefs.get(), &Preferences::valueChanged, [&](const QString& key) {
    if (key == "customThemeConfig") writes.push_back(storedConfig());
  });
  // Until loading runs, the provider reports its plain defaults.
  EXPECT_EQ(provider.config().themeName, "Default");
  ASSERT_TRUE(changed.wait(2000));
  EXPECT_EQ(changed.count(), 1);

  EXPECT_EQ(provider.themeMode(), ThemeMode::system);
  // Compared as exact text, so the order of keys, the explicit null and the form of the numbers
  // are all part of the stored format.
  EXPECT_EQ(storedConfig().toStdString(),
            R"({"chatBackgroundImage":null,"messageBubbleStyle":1,"primaryColor":4278245887,"isCustomColor":false,)"
            R"("themeName":"Tamrix Standard","uiScale":1.0,"cornerRadius":0.5,"iconScale":1.125,)"
            R"("presetId":"tamrix_default","userBubbleStyleOverride":false})");
  // The first write holds the standard theme with an icon scale of 1.0, the second the migrated
  // 1.125. The flag checked next keeps a later start from migrating again.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_TRUE(writes[0].contains(R"("iconScale":1.0,)"));
  EXPECT_EQ(prefs->getBool("_iconScaleMidpointMigration_v1_done"), true);
  EXPECT_TRUE(provider.isDark());
  ASSERT_TRUE(provider.currentPreset());
  EXPECT_EQ(provider.currentPreset()->id, "tamrix_default");

  // A second start neither migrates again nor rewrites anything.
  writes.clear();
  auto again = makeProvider();
  EXPECT_TRUE(writes.empty());
  EXPECT_EQ(again->config(), provider.config());
}

TEST_F(ThemeProviderTest, StoredModeAndConfigurationAreReadAsStored) {
  // Only the mode is stored, so the configuration still counts as a first run and the light
  // variant of the standard theme is chosen.
  prefs->setString("themeMode", "light");
  auto lightFirstRun = makeProvider();
  EXPECT_EQ(toArgb(lightFirstRun->config().primaryColor), 0xFF0099CCu);
  EXPECT_FALSE(lightFirstRun->isDark());

  // An unreadable configuration falls back to the plain default and is left as stored, until
  // the one-time migration rewrites it.
  tamrix::testing::TempDir other;
  // A separate store, as the first one already holds a configuration and the migration flag from
  // the load above.
  auto prefs2 = Preferences::open(other.path());
  // With the migration marked as done, nothing rewrites the unreadable text and the test can see
  // it left alone.
  prefs2->setBool("_iconScaleMidpointMigration_v1_done", true);
  // The style 7 is refused and takes the whole configuration with it: the name "Broken" is not
  // kept either.
  prefs2->setString("customThemeConfig", R"({"messageBubbleStyle":7,"themeName":"Broken"})");
  // The broken entry is skipped when reading, giving two themes in memory, while the stored list
  // keeps all three.
  prefs2->setStringList("savedThemes", {R"({"themeName":"A"})", "{broken", R"({"themeName":"C","uiScale":2})"});
  ThemeProvider p2(*prefs2, brightness, backgrounds);
  p2.loadTheme();
  EXPECT_EQ(p2.config(), CustomThemeConfig{});
  EXPECT_EQ(prefs2->getString("customThemeConfig"), QString(R"({"messageBubbleStyle":7,"themeName":"Broken"})"));
  ASSERT_EQ(p2.savedThemes().size(), 2u);
  EXPECT_EQ(p2.savedThemes()[0].themeName, "A");
  EXPECT_EQ(p2.savedThemes()[1].themeName, "C");
  EXPECT_EQ(prefs2->getStringList("savedThemes")->size(), 3);
}

TEST_F(ThemeProviderTest, SettersClampStoreAndNotifyOnce) {
  auto provider = makeProvider();
  QSignalSpy changed(provider.get(), &ThemeProvider::changed);
  // Each value lies outside its range and lands on the nearest limit: 2.0 becomes 1.5, 0.5 becomes
  // 0.85 and -1 becomes 0. The setters still report success, and each announces one change.
  EXPECT_TRUE(provider->setUiScale(2.0));
  EXPECT_TRUE(provider->setIconScale(0.5));
  EXPECT_TRUE(provider->setCornerRadius(-1));
  EXPECT_EQ(changed.count(), 3);
  const auto stored = CustomThemeConfig::fromJsonText(storedConfig());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->uiScale, 1.5);
  EXPECT_EQ(stored->iconScale, 0.85);
  EXPECT_EQ(stored->cornerRadius, 0.0);
  // The themes are rebuilt from the new values at once.
  EXPECT_DOUBLE_EQ(provider->getDarkTheme().iconSize, 24 * 0.85);
  EXPECT_DOUBLE_EQ(provider->getLightTheme().controlRadius, 0.0);
}

// A preset sets the bubble style until the user has picked one; from then on the user's choice
// wins. The chat background and icon scale are not the preset's to change.
TEST_F(ThemeProviderTest, PresetsKeepAHandPickedBubbleStyle) {
  auto provider = makeProvider();
  ASSERT_TRUE(provider->isDark());
  provider->setChatBackground(QStringLiteral("/elsewhere/bg.png"));
  const auto& aurora = AppThemeCatalog::byId("aurora_sunset");
  EXPECT_TRUE(provider->applyPreset(aurora));
  EXPECT_EQ(provider->config().messageBubbleStyle, MessageBubbleStyle::bubble);
  EXPECT_EQ(toArgb(provider->config().primaryColor), 0xFFFF7B54u);
  EXPECT_EQ(provider->config().themeName, "Aurora Sunset");
  EXPECT_FALSE(provider->config().isCustomColor);
  EXPECT_EQ(provider->config().chatBackgroundImage, QString("/elsewhere/bg.png"));
  EXPECT_EQ(provider->config().iconScale, 1.125);

  // Picking a style by hand also raises userBubbleStyleOverride, which makes the next preset leave
  // the style as it is.
  provider->setMessageBubbleStyle(MessageBubbleStyle::minimal);
  provider->applyPreset(AppThemeCatalog::byId("forest_glass"));
  EXPECT_EQ(provider->config().messageBubbleStyle, MessageBubbleStyle::minimal);
  EXPECT_TRUE(provider->config().userBubbleStyleOverride);
}

TEST_F(ThemeProviderTest, ThemeModeChangesAndDesktopBrightness) {
  auto provider = makeProvider();
  QSignalSpy changed(provider.get(), &ThemeProvider::changed);

  // System mode follows the desktop and records the effective darkness.
  brightness.set(Brightness::light);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(provider->isDark());
  EXPECT_EQ(prefs->getBool("isDarkMode"), false);

  // From system mode on a light desktop the toggle goes dark, and writes both keys.
  EXPECT_TRUE(provider->toggleTheme());
  EXPECT_EQ(provider->themeMode(), ThemeMode::dark);
  EXPECT_EQ(prefs->getString("themeMode"), QString("dark"));
  EXPECT_EQ(prefs->getBool("isDarkMode"), true);

  // The brightness already in force: nothing written, nothing announced.
  changed.clear();
  // Removed so that a write would show: if the call below stored the mode again, the key would be
  // back.
  prefs->remove("themeMode");
  // Having nothing to do counts as success, so true does not mean that something was stored.
  EXPECT_TRUE(provider->setPresetBrightness(Brightness::dark));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(prefs->containsKey("themeMode"));
  EXPECT_TRUE(provider->setPresetBrightness(Brightness::light));
  EXPECT_EQ(prefs->getString("themeMode"), QString("light"));

  // Outside system mode a desktop change is ignored.
  changed.clear();
  prefs->remove("isDarkMode");
  brightness.set(Brightness::dark);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(prefs->containsKey("isDarkMode"));

  // Without a preset, the preset brightness does nothing.
  provider->loadSavedTheme(CustomThemeConfig{});
  changed.clear();
  EXPECT_TRUE(provider->setPresetBrightness(Brightness::dark));
  EXPECT_EQ(provider->themeMode(), ThemeMode::light);
  EXPECT_EQ(changed.count(), 0);
}

// Names identify saved themes: saving under a known name replaces that entry where it stands, and
// a name of blanks is refused.
TEST_F(ThemeProviderTest, SavedThemesByName) {
  auto provider = makeProvider();
  EXPECT_FALSE(provider->saveCurrentThemeAs("   "));
  EXPECT_TRUE(provider->saveCurrentThemeAs("Первая"));
  EXPECT_TRUE(provider->saveCurrentThemeAs("Вторая"));
  provider->setUiScale(1.3);
  EXPECT_TRUE(provider->saveCurrentThemeAs("Первая"));
  ASSERT_EQ(provider->savedThemes().size(), 2u);
  EXPECT_EQ(provider->savedThemes()[0].themeName, "Первая");
  EXPECT_EQ(provider->savedThemes()[0].uiScale, 1.3);
  // Saving a copy under a name does not rename the theme in use.
  EXPECT_EQ(provider->config().themeName, "Tamrix Standard");
  const QStringList stored = *prefs->getStringList("savedThemes");
  ASSERT_EQ(stored.size(), 2);
  EXPECT_EQ(CustomThemeConfig::fromJsonText(stored[0])->uiScale, 1.3);

  EXPECT_TRUE(provider->deleteSavedTheme("Первая"));
  ASSERT_EQ(provider->savedThemes().size(), 1u);
  EXPECT_EQ(provider->savedThemes()[0].themeName, "Вторая");
  EXPECT_EQ(prefs->getStringList("savedThemes")->size(), 1);
}

// A file is deleted only if it lies in the provider's directory, has a name of the provider's own
// pattern and is shown by no saved theme. The files below each break a different one of these
// conditions.
TEST_F(ThemeProviderTest, BackgroundFilesAreDeletedOnlyWhenTheyAreOurs) {
  auto provider = makeProvider();
  const QString first = makeFile(backgrounds + "/chat_background_1700000000000.jpg");
  const QString second = makeFile(backgrounds + "/chat_background_1700000000001.jpg");
  const QString foreign = makeFile(dir.file("linked_from_other_device.jpg"));
  // Right directory and right prefix, but no number after it, so it does not count as the
  // provider's own.
  const QString lookalike = makeFile(backgrounds + "/chat_background_linked.jpg");

  EXPECT_TRUE(provider->setChatBackground(first));
  EXPECT_EQ(provider->usableChatBackgroundPath(), first);
  // The same path again deletes nothing.
  provider->setChatBackground(first);
  EXPECT_TRUE(QFile::exists(first));

  // A new background replaces our old file.
  provider->setChatBackground(second);
  EXPECT_FALSE(QFile::exists(first));

  // A saved theme still showing a background keeps its file.
  provider->saveCurrentThemeAs("С фоном");
  provider->setChatBackground(foreign);
  // Its name and place would allow deletion; the theme saved just before still refers to it.
  EXPECT_TRUE(QFile::exists(second));

  // A path that came from elsewhere is never deleted, nor a file of ours that only looks alike.
  provider->setChatBackground(lookalike);
  EXPECT_TRUE(QFile::exists(foreign));
  EXPECT_TRUE(provider->clearChatBackground());
  EXPECT_TRUE(QFile::exists(lookalike));
  EXPECT_FALSE(provider->config().chatBackgroundImage);
  EXPECT_FALSE(provider->usableChatBackgroundPath());
  EXPECT_TRUE(CustomThemeConfig::fromJsonText(storedConfig())->chatBackgroundImage == std::nullopt);

  // Clearing our own, unreferenced background deletes it.
  provider->deleteSavedTheme("С фоном");
  provider->setChatBackground(second);
  EXPECT_TRUE(provider->clearChatBackground());
  EXPECT_FALSE(QFile::exists(second));
}

TEST_F(ThemeProviderTest, AMissingBackgroundFileIsNotUsable) {
  auto provider = makeProvider();
  const QString path = makeFile(backgrounds + "/chat_background_42.jpg");
  provider->setChatBackground(path);
  // The file disappears without the provider being told, so only a new check of the disk can
  // notice.
  QFile::remove(path);
  provider->setUiScale(1.1);  // no background change: the cache keeps its last answer
  EXPECT_EQ(provider->usableChatBackgroundPath(), path);
  auto restarted = makeProvider();
  // A new provider checks the disk afresh. The configured path is kept, and only its use is
  // withheld.
  EXPECT_FALSE(restarted->usableChatBackgroundPath());
  EXPECT_EQ(restarted->config().chatBackgroundImage, path);
}

// The value is changed in memory before it is stored. When storing fails the setter returns false
// and sends no signal, but the new value of 1.2 stays in force.
TEST_F(ThemeProviderTest, AFailedWriteIsReportedAndAnnouncesNothing) {
  auto provider = makeProvider();
  QSignalSpy changed(provider.get(), &ThemeProvider::changed);
  tamrix::testing::failWritesTo(dir.file("preferences.sqlite"), "prefs");
  EXPECT_FALSE(provider->setUiScale(1.2));
  EXPECT_EQ(provider->config().uiScale, 1.2);
  EXPECT_FALSE(provider->toggleTheme());
  EXPECT_EQ(changed.count(), 0);
}

}  // namespace
