/*
 * Covers the choice of the app's language from its code, through the stored preference, to the
 * translated text. The fixture opens a fresh preference store in a temporary directory, and each
 * provider reads it once when initialized and writes to it when a choice is made. Translation goes
 * through one provider installed for the whole process, which the fixture removes after each test.
 */
#include "providers/language_provider.h"

#include "platform/preferences.h"
#include "strings/tr.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using tamrix::AppLanguage;
using tamrix::LanguageProvider;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

TEST(AppLanguage, MembersInOrderAndLookupByExactCode) {
  QStringList codes, names;
  for (AppLanguage l : tamrix::kAppLanguages) {
    codes << tamrix::appLanguageCode(l);
    // Joining flag and name in one string also catches a flag paired with the wrong language.
    names << tamrix::appLanguageFlag(l) + " " + tamrix::appLanguageName(l);
  }
  EXPECT_EQ(codes, (QStringList{"ru", "en", "es", "de", "fr", "zh", "ar"}));
  EXPECT_EQ(names, (QStringList{"🇷🇺 Русский", "🇺🇸 English", "🇪🇸 Español", "🇩🇪 Deutsch", "🇫🇷 Français", "🇨🇳 中文",
                                "🇸🇦 العربية"}));
  // The lookup is case-sensitive and never fails: "DE" and "pt" both fall back to Russian.
  const std::pair<const char*, AppLanguage> table[] = {{"de", AppLanguage::de},
                                                       {"zh", AppLanguage::zh},
                                                       {"DE", AppLanguage::ru},
                                                       {"pt", AppLanguage::ru},
                                                       {"", AppLanguage::ru}};
  for (auto [code, language] : table) EXPECT_EQ(tamrix::appLanguageFromCode(code), language) << code;
}

class LanguageProviderTest : public ::testing::Test {
protected:
  void SetUp() override { prefs = Preferences::open(dir.path()); }
  // The installed provider is a local of the test body, so the process-wide pointer is cleared
  // here before another test can translate through it.
  void TearDown() override { LanguageProvider::setScoped(nullptr); }
  // Declared before the preferences, so the store is closed before its directory is removed.
  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
};

TEST_F(LanguageProviderTest, LoadsTheStoredChoiceOnce) {
  struct Case {
    // An empty optional leaves the key unwritten, which is a different case from a stored false.
    std::optional<QString> stored;
    std::optional<bool> selected;
    AppLanguage language;
    bool isSelected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, AppLanguage::ru, false},
      {"de", true, AppLanguage::de, true},
      {"pt", std::nullopt, AppLanguage::ru, false},  // not one of ours
      {"en", false, AppLanguage::en, false},
  };
  for (const Case& c : cases) {
    // All cases share one store, so without this a key left by the previous case would be read by
    // the next.
    prefs->clear();
    if (c.stored) prefs->setString("app_language", *c.stored);
    if (c.selected) prefs->setBool("language_selected", *c.selected);
    LanguageProvider provider(*prefs);
    QSignalSpy changed(&provider, &LanguageProvider::changed);
    runTask(provider.initialize());
    // If the second initialize read the store again, the language would turn to French and
    // `changed` would fire twice.
    prefs->setString("app_language", "fr");
    runTask(provider.initialize());  // once only
    EXPECT_EQ(provider.currentLanguage(), c.language) << c.stored.value_or("<none>").toStdString();
    // Language and flag are read independently: a stored "en" with the flag false gives English,
    // still not selected.
    EXPECT_EQ(provider.isLanguageSelected(), c.isSelected);
    EXPECT_TRUE(provider.isInitialized());
    EXPECT_EQ(changed.count(), 1);
  }
}

TEST_F(LanguageProviderTest, ChoosingStoresTheCodeAndTheSelectedFlag) {
  LanguageProvider provider(*prefs);
  runTask(provider.initialize());
  QSignalSpy changed(&provider, &LanguageProvider::changed);

  runTask(provider.setLanguage(AppLanguage::ru));  // already current: nothing at all
  EXPECT_FALSE(provider.isLanguageSelected());
  EXPECT_FALSE(prefs->containsKey("language_selected"));
  EXPECT_EQ(changed.count(), 0);

  // Choosing the current language through setLanguage stops early and stores nothing, so a user
  // who keeps the default needs this separate call to be recorded as having chosen.
  runTask(provider.markLanguageSelected());
  EXPECT_EQ(prefs->getBool("language_selected"), true);
  EXPECT_EQ(provider.currentLanguage(), AppLanguage::ru);

  runTask(provider.setLanguage(AppLanguage::zh));
  EXPECT_EQ(prefs->getString("app_language"), QString("zh"));
  EXPECT_EQ(provider.locale().language(), QLocale::Chinese);
  // One signal from markLanguageSelected and one from the change to Chinese. The call with the
  // current language added none.
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(LanguageProviderTest, TrFollowsTheInstalledProviderAndIsRussianWithoutOne) {
  EXPECT_EQ(tamrix::tr("settings"), QString("Настройки"));
  LanguageProvider provider(*prefs);
  LanguageProvider::setScoped(&provider);
  // The provider is never initialized here: setting a language is enough for translation to follow
  // it.
  runTask(provider.setLanguage(AppLanguage::de));
  EXPECT_EQ(tamrix::tr("settings"), QString("Einstellungen"));
  // Named placeholders are filled from the pairs: n = 2 and total = 4 give "Schritt 2 von 4".
  EXPECT_EQ(tamrix::tr("onb_wizard_step", {{"n", "2"}, {"total", "4"}}), QString("Schritt 2 von 4"));
}

}  // namespace
