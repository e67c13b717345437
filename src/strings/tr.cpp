/*
 * Keeps one process-wide language source and asks it at each lookup, so a language change shows in
 * the next call without reinstalling anything.
 */
#include "strings/tr.h"

namespace tamrix {
namespace {

LanguageCodeSource& languageCodeSource() {
  static LanguageCodeSource source;
  return source;
}

}  // namespace

QString tr(const QString& key, const StringArgs& args) {
  const LanguageCodeSource& source = languageCodeSource();
  return AppStrings::get(key, source ? source() : QStringLiteral("ru"), args);
}

void setLanguageCodeSource(LanguageCodeSource source) { languageCodeSource() = std::move(source); }

}  // namespace tamrix
