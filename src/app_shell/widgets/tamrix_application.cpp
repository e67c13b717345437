#include "app_shell/widgets/tamrix_application.h"

#include "app_shell/ui_error_handler.h"
#include "core/errors/app_exception.h"
#include "providers/language_provider.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>

namespace tamrix {

TamrixApplication::TamrixApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TamrixApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const AppException& error) {
    UiErrorHandler::installed().handle(error.toString());
  } catch (const std::exception& error) {
    UiErrorHandler::installed().handle(QString::fromUtf8(error.what()));
  } catch (...) {
    UiErrorHandler::installed().handle(QStringLiteral("unknown error"));
  }
  return false;
}

void TamrixApplication::followLanguage(LanguageProvider& language) { followLanguage(language, _qtTranslations); }

void TamrixApplication::followLanguage(LanguageProvider& language, QTranslator& translator) {
  // The program's screens lay themselves out left to right in every language; Qt's Arabic texts
  // would otherwise turn every widget around once they are installed.
  QGuiApplication::setLayoutDirection(Qt::LeftToRight);
  QPointer<LanguageProvider> provider(&language);
  auto apply = [provider, &translator] {
    if (provider) useQtTranslations(translator, appLanguageCode(provider->currentLanguage()));
  };
  // The translator is the connection's context: whichever of the two goes first ends it.
  connect(&language, &LanguageProvider::changed, &translator, apply);
  apply();
}

bool TamrixApplication::useQtTranslations(QTranslator& translator, const QString& languageCode) {
  QCoreApplication::removeTranslator(&translator);
  // By the locale, so that a language Qt translates per country ("zh") finds its file ("zh_CN").
  if (!translator.load(QLocale(languageCode), QStringLiteral("qtbase"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return false;
  }
  return QCoreApplication::installTranslator(&translator);
}

}  // namespace tamrix
