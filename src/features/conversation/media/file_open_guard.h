#pragma once

#include <QString>

namespace tamrix {

// Whether opening a downloaded file with its default application runs code: scripts, native
// programs, desktop launchers, Java archives and Windows programs. "Открыть" asks first for these.
class FileOpenGuard {
public:
  FileOpenGuard() = delete;

  // By the file's content and its name, so a renamed program is still caught.
  static bool needsConfirmation(const QString& path);
  static bool isRunnableMimeType(const QString& mimeName);
};

}  // namespace tamrix
