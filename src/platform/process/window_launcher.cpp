#include "platform/process/window_launcher.h"

#include "core/errors/app_exception.h"

#include <QCoreApplication>
#include <QProcess>

namespace tamrix::platform {

void DesktopWindowLauncher::openWindow(const QString& argument) {
  const QString program = QCoreApplication::applicationFilePath();
  if (program.isEmpty()) throw AppException(QStringLiteral("не найден исполняемый файл программы"));
  // An argument list, so nothing in a chat title is ever read by a shell.
  if (!QProcess::startDetached(program, argumentsFor(argument)))
    throw AppException(QStringLiteral("не удалось запустить ") + program);
}

}  // namespace tamrix::platform
