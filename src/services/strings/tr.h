#pragma once

#include "services/strings/app_strings.h"

namespace tamrix {

// The text of `key` in the language of the installed `LanguageProvider`, Russian when there is
// none. Inside a QObject subclass call it as `tamrix::tr`: QObject's own `tr` would hide it.
QString tr(const QString& key, const StringArgs& args = {});

}  // namespace tamrix
