#pragma once

#include "strings/app_strings.h"

#include <functional>

namespace tamrix {

// The text of `key` in the current language, Russian when no language source is installed.
// Inside a QObject subclass call it as `tamrix::tr`: QObject's own `tr` would hide it.
QString tr(const QString& key, const StringArgs& args = {});

// Where `tr` reads the current language code ("ru", "en"...) from at each call. The language
// provider installs it (`LanguageProvider::setScoped`); an empty source restores Russian.
using LanguageCodeSource = std::function<QString()>;
void setLanguageCodeSource(LanguageCodeSource source);

}  // namespace tamrix
