#pragma once

#include <QApplication>
#include <QTranslator>

namespace tamrix {

class LanguageProvider;

// The application object of a window's program instance. An exception that escapes an event
// handler of the window (painting, layout, input) goes to the installed `UiErrorHandler` instead of
// ending the program. Qt's own texts (the file dialogs, the text fields' menus) speak the
// program's language.
class TamrixApplication : public QApplication {
  Q_OBJECT
public:
  TamrixApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Qt's own texts follow the language the user chose: now, and at each change, until the
  // provider goes.
  void followLanguage(LanguageProvider& language);
  static void followLanguage(LanguageProvider& language, QTranslator& translator);
  // Puts Qt's translation of its own texts for the language ("qtbase_<code>" of Qt's translations
  // folder) in `translator`'s place; false when Qt ships none for it (its English texts then
  // stand).
  static bool useQtTranslations(QTranslator& translator, const QString& languageCode);

private:
  QTranslator _qtTranslations;
};

}  // namespace tamrix
