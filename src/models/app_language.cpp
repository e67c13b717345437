/*
 * Looks up a language's code, native name and flag in one static table, and turns a code back into
 * a language by scanning `kAppLanguages`.
 */
#include "models/app_language.h"

namespace tamrix {
namespace {

struct Info {
  const char* code;
  const char* name;
  const char* flag;
};

const Info& info(AppLanguage language) {
  // Rows are found by the enum's numeric value, so they must follow its declaration order: `de` is
  // 3 and reads the fourth row.
  static const Info table[] = {
      {"ru", "Русский", "🇷🇺"},  {"en", "English", "🇺🇸"}, {"es", "Español", "🇪🇸"}, {"de", "Deutsch", "🇩🇪"},
      {"fr", "Français", "🇫🇷"}, {"zh", "中文", "🇨🇳"},    {"ar", "العربية", "🇸🇦"},
  };
  return table[static_cast<int>(language)];
}

}  // namespace

QString appLanguageCode(AppLanguage language) { return QString::fromLatin1(info(language).code); }

QString appLanguageName(AppLanguage language) { return QString::fromUtf8(info(language).name); }

QString appLanguageFlag(AppLanguage language) { return QString::fromUtf8(info(language).flag); }

AppLanguage appLanguageFromCode(const QString& code) {
  for (AppLanguage language : kAppLanguages) {
    if (appLanguageCode(language) == code) return language;
  }
  return AppLanguage::ru;
}

}  // namespace tamrix
