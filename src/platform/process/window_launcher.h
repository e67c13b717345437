#pragma once

#include <QString>
#include <QStringList>

namespace tamrix::platform {

// Opens another window of the program: a new instance started with a launch argument that the new
// window reads at start-up (`--window-args <json>`).
class WindowLauncher {
public:
  static constexpr const char* kOption = "--window-args";

  virtual ~WindowLauncher() = default;
  // Throws `AppException` when no window could be started.
  virtual void openWindow(const QString& argument) = 0;

  // The argument list of the new instance: the option and the argument as one list element each,
  // never put together into a shell line.
  static QStringList argumentsFor(const QString& argument) { return {QString::fromLatin1(kOption), argument}; }
};

// The desktop form: this program's own executable started detached.
class DesktopWindowLauncher final : public WindowLauncher {
public:
  void openWindow(const QString& argument) override;
};

}  // namespace tamrix::platform
