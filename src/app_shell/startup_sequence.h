#pragma once

#include "app_shell/startup/window_arguments.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace tamrix {

class ProcessServices;

// The fixed start-up order of one program instance, run by `main` before the root object starts:
// image-cache limits; the start-up trace "ttff"; the QUIC library, whose failure is reported and
// leaves every service on its non-QUIC transport; the timed steps "app_config_init", "hive_init",
// "keychain_acl_migration", "local_cache_init" and "avatar_cache_init"; the UI error handler; and the first route from
// the window's launch argument. Each step announces itself in the log as "🚀 STARTUP: <step>", so
// the order can be followed in the field.
class StartupSequence {
public:
  struct Steps {
    // Loads the QUIC library (the program's own QUIC layer when empty); it is stored in
    // `QuicRoutingConfig` for later lazy retries.
    std::function<QCoro::Task<void>()> quicLibrary;
    // Records whether the QUIC library is available (`QuicRoutingConfig` when both are empty).
    std::function<void(bool available)> quicAvailability;
    // Reads the package information into the application configuration; `AppConfig::init` when empty.
    std::function<QCoro::Task<void>()> appConfig;
    // Installs the handler of errors escaping the window's event handlers.
    std::function<void()> installErrorHandler;
  };

  StartupSequence(ProcessServices& services, QString windowArgument, Steps steps = {});

  // Runs the steps in order. Throws when the box store cannot be opened even after its retry: the
  // root object must not start without it.
  QCoro::Task<StartupRoute> run();

  bool quicAvailable() const { return _quicAvailable; }
  static void logStep(const QString& step);

private:
  static Steps _withDefaults(Steps steps);
  QCoro::Task<void> _initQuic();

  ProcessServices& _services;
  QString _windowArgument;
  Steps _steps;
  bool _quicAvailable = false;
};

}  // namespace tamrix
