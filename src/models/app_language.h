#pragma once

#include <QString>

#include <array>

namespace tamrix {

// The languages the interface offers, in the order pickers list them.
enum class AppLanguage { ru, en, es, de, fr, zh, ar };

inline constexpr std::array<AppLanguage, 7> kAppLanguages = {AppLanguage::ru, AppLanguage::en, AppLanguage::es,
                                                             AppLanguage::de, AppLanguage::fr, AppLanguage::zh,
                                                             AppLanguage::ar};

// "ru", "en", …
QString appLanguageCode(AppLanguage language);
// The language's name in itself: "Русский", "English", …
QString appLanguageName(AppLanguage language);
// The flag shown beside the name.
QString appLanguageFlag(AppLanguage language);
// The first member whose code equals `code` exactly; `ru` when none does.
AppLanguage appLanguageFromCode(const QString& code);

}  // namespace tamrix
