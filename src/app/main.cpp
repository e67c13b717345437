#include "app_shell/process_services.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "app_shell/startup/window_arguments.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/ui_error_handler.h"
#include "app_shell/widgets/tamrix_app.h"
#include "app_shell/widgets/tamrix_application.h"
#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/app_paths.h"
#include "platform/build_version.h"
#include "platform/instance_profile.h"
#include "platform/process/freed_heap.h"
#include "platform/process/unix_signal_watcher.h"
#include "platform/profile_channel.h"
#include "providers/app_icon_provider.h"
#include "providers/language_provider.h"
#include "services/update/linux_update_service.h"
#include "widgets/theme/app_icon_follower.h"

#include <QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

void printLine(const QString& line) {
  std::fprintf(stderr, "tamrix: %s\n", line.toUtf8().constData());
  std::fflush(stderr);
}

// Runs the start-up sequence and then starts the window's root object; a box store that cannot be
// opened ends the program instead (nothing may run without it).
QCoro::Task<void> startWindow(tamrix::ProcessServices* services, QString windowArgument,
                              tamrix::platform::ProfileChannel* channel, bool launcherEntry,
                              std::unique_ptr<tamrix::TamrixApp>* root) {
  tamrix::StartupSequence::Steps steps;
  steps.installErrorHandler = [] { tamrix::UiErrorHandler::install(tamrix::UiErrorHandler()); };
  tamrix::StartupSequence sequence(*services, windowArgument, steps);
  tamrix::StartupRoute route;
  try {
    route = co_await sequence.run();
  } catch (const std::exception& error) {
    tamrix::AppLogger::instance().fatal(QStringLiteral("💥 MAIN: start-up failed"), QString::fromUtf8(error.what()));
    QCoreApplication::exit(1);
    co_return;
  }
  route = tamrix::WindowArguments::forProfileRole(route, channel->role());
  tamrix::TamrixApp::Options options;
  options.testMode = tamrix::ServiceGraph::isTestMode();
  options.profileChannel = channel;
  *root = std::make_unique<tamrix::TamrixApp>(*services, route, options);
  tamrix::TamrixApp* app = root->get();
  QObject::connect(
      app, &tamrix::TamrixApp::locationChanged, app,
      [](const QString& location) { printLine(QStringLiteral("first route ") + location); }, Qt::SingleShotConnection);
  app->start();
  // The window's icon, and the launcher's for the profile the launcher starts, follow the chosen
  // variant from the first window on (the registry is there once the window's services are up).
  if (tamrix::AppIconProvider* icons = app->registry().read<tamrix::AppIconProvider>())
    new tamrix::AppIconFollower(*icons, {launcherEntry}, app);
  // Qt's own texts (the file dialogs of attachments and backups) speak the language the user chose.
  auto* application = qobject_cast<tamrix::TamrixApplication*>(QCoreApplication::instance());
  if (tamrix::LanguageProvider* language = app->registry().read<tamrix::LanguageProvider>(); language && application)
    application->followLanguage(*language);
  QObject::connect(app->window(), &tamrix::MainWindow::shown, [] {
    printLine(QStringLiteral("main window shown"));
    // A version the updater started through its install's `current` link has come up: the one
    // that handed over to it may end.
    static bool confirmed = false;
    if (confirmed) return;
    confirmed = true;
    tamrix::LinuxUpdateService::confirmStarted(QCoreApplication::applicationFilePath(),
                                               QCoreApplication::applicationPid());
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything starts: the updater asks an unpacked version this, and it needs no
  // display or data to answer.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", tamrix::platform::BuildVersion::current().versionLine().toUtf8().constData());
    return 0;
  }
  // A new version that never came up gives the install back to the old one, which runs instead.
  if (const std::optional<QString> previous =
          tamrix::LinuxUpdateService::checkOnLaunch(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())) {
    const QByteArray program = QFile::encodeName(*previous);
    argv[0] = const_cast<char*>(program.constData());
    ::execv(program.constData(), argv);
    std::fprintf(stderr, "tamrix: cannot start %s\n", program.constData());
  }
  tamrix::platform::FreedHeap::mapLargeBlocksApart();
  tamrix::TamrixApplication app(argc, argv);
  tamrix::limitToolkitThreadPool();
  QCoreApplication::setOrganizationName(QStringLiteral("Tamrix"));
  QCoreApplication::setApplicationVersion(tamrix::platform::BuildVersion::current().version);
  printLine(tamrix::platform::BuildVersion::current().versionLine());
  // The installed desktop entry (tamrix.desktop): the desktop matches the windows to the entry by
  // this name. Their icon is the chosen variant's (AppIconFollower, once the window's services are up).
  QGuiApplication::setDesktopFileName(QStringLiteral("tamrix"));
  // A profile gives this instance standard folders of its own (they are named after the
  // application) and secrets of its own; the windows it opens later inherit it.
  QString profileError;
  const std::optional<QString> profile = tamrix::platform::InstanceProfile::resolve(
      QCoreApplication::arguments(), qEnvironmentVariable(tamrix::platform::InstanceProfile::kEnvironment),
      &profileError);
  if (!profile) {
    printLine(profileError);
    return 2;
  }
  if (profile->isEmpty()) {
    qunsetenv(tamrix::platform::InstanceProfile::kEnvironment);
  } else {
    qputenv(tamrix::platform::InstanceProfile::kEnvironment, profile->toUtf8());
    printLine(QStringLiteral("profile ") + *profile);
  }
  QCoreApplication::setApplicationName(
      tamrix::platform::InstanceProfile::applicationName(QStringLiteral("Tamrix"), *profile));

  tamrix::platform::UnixSignalWatcher signals;
  QObject::connect(&signals, &tamrix::platform::UnixSignalWatcher::terminationRequested, &app,
                   [] { QCoreApplication::quit(); });

  std::unique_ptr<tamrix::ProcessServices> services;
  try {
    tamrix::ProcessServices::Options options;
    options.profile = *profile;
    services = std::make_unique<tamrix::ProcessServices>(std::move(options));
  } catch (const std::exception& error) {
    tamrix::AppLogger::instance().fatal(QStringLiteral("💥 MAIN: start-up failed"), QString::fromUtf8(error.what()));
    return 1;
  }

  // The windows of one profile meet on a channel named after its data folder: the calls run in the
  // one that serves it.
  tamrix::platform::ProfileChannel channel(tamrix::platform::ProfileChannel::nameFor(services->paths().dataDir()));
  channel.claim();

  std::unique_ptr<tamrix::TamrixApp> root;
  const QString windowArgument = tamrix::WindowArguments::fromCommandLine(QCoreApplication::arguments());
  auto starting = startWindow(services.get(), windowArgument, &channel, profile->isEmpty(), &root);

  const int code = app.exec();
  root.reset();
  services.reset();
  printLine(code == 0 ? QStringLiteral("exited cleanly") : QStringLiteral("exited with code %1").arg(code));
  return code;
}
