#include "config/app_config.h"
#include "platform/unix_signal_watcher.h"
#include "screens/main_window.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrix"));
  QCoreApplication::setApplicationName(QStringLiteral("Tamrix"));

  // Package facts and the server override of a development run (`TAMRIX_SERVER_URL`); it finishes
  // at once, before anything talks to a server.
  tamrix::AppConfig::init();

  tamrix::platform::UnixSignalWatcher signals;
  QObject::connect(&signals, &tamrix::platform::UnixSignalWatcher::terminationRequested, &app,
                   [] { QCoreApplication::quit(); });

  tamrix::MainWindow window;
  QObject::connect(&window, &tamrix::MainWindow::shown, [] {
    std::fputs("tamrix: main window shown\n", stderr);
    std::fflush(stderr);
  });
  window.show();
  const int code = app.exec();
  std::fputs("tamrix: exited cleanly\n", stderr);
  return code;
}
