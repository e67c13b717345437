/*
 * Asks the scoped provider for its language at each call, so later lookups follow a language
 * change.
 */
#include "services/strings/tr.h"

#include "providers/language_provider.h"

namespace tamrix {

QString tr(const QString& key, const StringArgs& args) {
  const LanguageProvider* provider = LanguageProvider::scoped();
  return AppStrings::get(key, provider ? appLanguageCode(provider->currentLanguage()) : QStringLiteral("ru"), args);
}

}  // namespace tamrix
