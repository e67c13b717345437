#pragma once

#include "models/app_language.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QPointer>

namespace tamrix {

namespace platform {
class Preferences;
}

// The interface language the user chose, kept in the preferences store (`app_language`, and
// `language_selected` once the user has made a choice). Russian until the stored choice loads.
class LanguageProvider : public QObject {
  Q_OBJECT
public:
  static inline const QString kLanguageKey = QStringLiteral("app_language");
  static inline const QString kSelectedKey = QStringLiteral("language_selected");

  explicit LanguageProvider(platform::Preferences& preferences, QObject* parent = nullptr);

  AppLanguage currentLanguage() const { return _current; }
  bool isLanguageSelected() const { return _selected; }
  bool isInitialized() const { return _initialized; }
  // The locale of the current language's code, without a country.
  QLocale locale() const;

  // Loads the stored choice once.
  QCoro::Task<void> initialize();
  // Chooses a language; choosing the current one changes nothing. Throws `AppException` when
  // the store cannot keep it (what was set in memory before stays).
  QCoro::Task<void> setLanguage(AppLanguage language);
  // Records that the user has chosen, without changing the language.
  QCoro::Task<void> markLanguageSelected();

  // The provider `tr` reads: the one the root application object installs for its window.
  static LanguageProvider* scoped();
  static void setScoped(LanguageProvider* provider);

Q_SIGNALS:
  void changed();

private:
  platform::Preferences& _preferences;
  AppLanguage _current = AppLanguage::ru;
  bool _selected = false;
  bool _initialized = false;
};

}  // namespace tamrix
