// Qt's own texts (the file dialogs of attachments and backups) follow the program's language, as
// the user chose it and as they change it later, read through Qt's own translation lookup.
#include "app_shell/widgets/tamrix_application.h"

#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix_application_test {

using tamrix::AppLanguage;
using tamrix::LanguageProvider;
using tamrix::TamrixApplication;
using tamrix::testing::runTask;

namespace {

QString openButton() { return QCoreApplication::translate("QFileDialog", "Open"); }

TEST(QtTranslations, TheFileDialogSpeaksTheChosenLanguageAndFollowsItsChanges) {
  tamrix::testing::TempDir dir;
  auto prefs = tamrix::platform::Preferences::open(dir.path());
  prefs->setString(LanguageProvider::kLanguageKey, QStringLiteral("ru"));
  QTranslator translator;
  {
    LanguageProvider language(*prefs);
    TamrixApplication::followLanguage(language, translator);
    runTask(language.initialize());
    EXPECT_EQ(openButton(), QStringLiteral("Открыть"));
    const std::pair<AppLanguage, QString> changes[] = {
        {AppLanguage::de, QStringLiteral("Öffnen")},
        {AppLanguage::en, QStringLiteral("Open")},
        // Qt translates Chinese per country: the language alone still finds it.
        {AppLanguage::zh, QStringLiteral("打开")},
        {AppLanguage::ar, QStringLiteral("افتح")},
        {AppLanguage::ru, QStringLiteral("Открыть")},
    };
    for (const auto& [chosen, shown] : changes) {
      runTask(language.setLanguage(chosen));
      EXPECT_EQ(openButton(), shown) << tamrix::appLanguageCode(chosen).toStdString();
      // Arabic texts turn nothing around: the screens keep their own layout.
      QCoreApplication::sendPostedEvents(qApp, QEvent::LanguageChange);
      EXPECT_EQ(QGuiApplication::layoutDirection(), Qt::LeftToRight);
    }
  }
  // The provider went: its language stays, and nothing follows a provider that is gone.
  EXPECT_EQ(openButton(), QStringLiteral("Открыть"));
  QCoreApplication::removeTranslator(&translator);
  EXPECT_EQ(openButton(), QStringLiteral("Open"));
}

TEST(QtTranslations, ALanguageQtDoesNotTranslateLeavesItsEnglishTexts) {
  QTranslator translator;
  ASSERT_TRUE(TamrixApplication::useQtTranslations(translator, QStringLiteral("ru")));
  EXPECT_EQ(openButton(), QStringLiteral("Открыть"));
  EXPECT_FALSE(TamrixApplication::useQtTranslations(translator, QStringLiteral("xx")));
  EXPECT_EQ(openButton(), QStringLiteral("Open"));
}

}  // namespace

}  // namespace tamrix_application_test
