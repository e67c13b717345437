/*
 * Keeps the chosen language in memory, backed by two preference keys, and feeds its code to `tr`
 * through a process-wide weak pointer. Loading fills memory from the store; choosing goes the
 * other way: memory first, then both keys, then `changed`. A failed write throws before the
 * announcement.
 */
#include "providers/language_provider.h"

#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "strings/tr.h"

namespace tamrix {
namespace {

// The static is created on first use and shared by the getter and setter below; it turns null when
// the provider is destroyed.
QPointer<LanguageProvider>& scopedProvider() {
  static QPointer<LanguageProvider> provider;
  return provider;
}

void store(bool ok, platform::Preferences& preferences) {
  if (!ok) throw AppException(QStringLiteral("Не удалось сохранить язык: ") + preferences.lastError());
}

}  // namespace

LanguageProvider::LanguageProvider(platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {}

QLocale LanguageProvider::locale() const { return QLocale(appLanguageCode(_current)); }

QCoro::Task<void> LanguageProvider::initialize() {
  if (_initialized) co_return;
  const auto code = _preferences.getString(kLanguageKey);
  _selected = _preferences.getBool(kSelectedKey).value_or(false);
  // With no stored code the default language stays.
  if (code) _current = appLanguageFromCode(*code);
  _initialized = true;
  Q_EMIT changed();
}

QCoro::Task<void> LanguageProvider::setLanguage(AppLanguage language) {
  if (language == _current) co_return;
  _current = language;
  _selected = true;
  // The code is written before the selected flag, so a failure here skips both the flag's write
  // and the signal.
  store(_preferences.setString(kLanguageKey, appLanguageCode(language)), _preferences);
  store(_preferences.setBool(kSelectedKey, true), _preferences);
  Q_EMIT changed();
}

QCoro::Task<void> LanguageProvider::markLanguageSelected() {
  _selected = true;
  store(_preferences.setBool(kSelectedKey, true), _preferences);
  Q_EMIT changed();
  // Nothing is awaited here; this statement is what makes the function a coroutine and so yields
  // its task.
  co_return;
}

LanguageProvider* LanguageProvider::scoped() { return scopedProvider().data(); }

void LanguageProvider::setScoped(LanguageProvider* provider) {
  scopedProvider() = provider;
  // `tr` reads the scoped provider at each call; one that is gone answers as none installed.
  setLanguageCodeSource([] {
    const LanguageProvider* scopedNow = scoped();
    return scopedNow ? appLanguageCode(scopedNow->currentLanguage()) : QStringLiteral("ru");
  });
}

}  // namespace tamrix
