#pragma once

#include <QString>
#include <QStringList>

namespace tamrix::platform {

// A part of the program kept in a shared module of its own (`libtamrix_<name>.so`) and loaded the
// first time something needs it, so that a start maps none of the large libraries behind it. The
// module is looked for only beside the program's own files: the folder of the library holding this
// code, the executable's folder and the installed `../lib/tamrix` under it; never on the library
// search path or a folder named by the environment, so no other code stands in for it. A module
// stays loaded for the rest of the process.
class ProgramModule {
public:
  ProgramModule() = delete;

  // The address of the module's `entry` function; null when the module or its entry is missing,
  // with `error` (when given) saying which and where it was looked for. Thread-safe; a module that
  // failed to load is not tried again.
  static void* entry(const QString& name, const char* entry, QString* error = nullptr);
  // The files `name` is looked for at, in order.
  static QStringList candidates(const QString& name);
};

}  // namespace tamrix::platform
