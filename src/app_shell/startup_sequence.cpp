#include "app_shell/startup_sequence.h"

#include "app_shell/notification_router/native_call_notification_service.h"
#include "app_shell/process_services.h"
#include "app_shell/startup/hive_initializer.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "logging/logger.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_library.h"
#include "services/media/avatar_cache_service.h"
#include "services/media/image_cache.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"

#include <QFile>

#include <typeinfo>

namespace tamrix {
namespace {

// A development run against the loopback service (`scripts/run --local`) trusts that service's own
// QUIC CA, whose file the script names; the CA is taken only while the run is pinned to a loopback
// server, so no other server is ever verified against it.
void trustLoopbackDevelopmentCa() {
  const QString path = qEnvironmentVariable("TAMRIX_DEV_QUIC_CA");
  const std::optional<QString> server = AppConfig::serverUrlOverride();
  if (path.isEmpty() || !server || !ApiConfig::isLoopbackHost(ApiConfig::hostOf(*server))) return;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    AppLogger::instance().w(QStringLiteral("⚠️ Development QUIC CA not readable: ") + path);
    return;
  }
  QuicClientConfig config = QuicLibrary::clientDefaults();
  config.trustedCaPem = file.readAll();
  QuicLibrary::setClientDefaults(config);
}

}  // namespace

StartupSequence::StartupSequence(ProcessServices& services, QString windowArgument, Steps steps)
    : _services(services), _windowArgument(std::move(windowArgument)), _steps(_withDefaults(std::move(steps))) {}

void StartupSequence::logStep(const QString& step) { remoteLogger().i(QStringLiteral("🚀 STARTUP: ") + step); }

StartupSequence::Steps StartupSequence::_withDefaults(Steps steps) {
  if (!steps.quicLibrary) {
    // The library's bindings are part of this program; a window that runs the sequence again finds
    // them in place.
    steps.quicLibrary = []() -> QCoro::Task<void> {
      if (!QuicLibrary::isInitialized()) QuicLibrary::initialize();
      co_return;
    };
    if (!steps.quicAvailability) {
      steps.quicAvailability = [](bool available) { QuicRoutingConfig::setQuicLibraryReady(available); };
    }
  }
  return steps;
}

QCoro::Task<void> StartupSequence::_initQuic() {
  if (!_steps.quicLibrary) co_return;
  // Kept where the transports can run it again later when they need the library.
  QuicRoutingConfig::setQuicLibraryInitializer(_steps.quicLibrary);
  try {
    co_await _steps.quicLibrary();
    _quicAvailable = true;
    if (_steps.quicAvailability) _steps.quicAvailability(true);
    AppLogger::instance().d(QStringLiteral("✅ QUIC native library initialised (macos)"));
  } catch (const std::exception& error) {
    _quicAvailable = false;
    if (_steps.quicAvailability) _steps.quicAvailability(false);
    const QString errorText = QString::fromUtf8(error.what());
    const QString stack =
        QStringLiteral("at QUIC library initialisation (%1)").arg(QString::fromUtf8(typeid(error).name()));
    const QString message = QStringLiteral("QUIC native library initialisation failed on macos: ") + errorText;
    AppLogger::instance().w(QStringLiteral("⚠️ ") + message, std::nullopt, errorText, stack);
    AppLogger::instance().console(QStringLiteral("[QUIC_NATIVE_INIT_FAILURE] ") + message + '\n' + stack);
  }
}

QCoro::Task<StartupRoute> StartupSequence::run() {
  // The UI binding exists already: the application object was made before anything else.
  logStep(QStringLiteral("image_cache"));
  ImageCache::instance().setMaximumSize(ImageCache::kDefaultMaximumSize);
  ImageCache::instance().setMaximumSizeBytes(ImageCache::kDefaultMaximumSizeBytes);
  // The host's call events are listened to from the start, not waited for; those that come before
  // the notification service queue in the bridge.
  _services.nativeCallNotifications().init();

  logStep(QStringLiteral("ttff"));
  PerfTrace::start(QStringLiteral("ttff"));

  logStep(QStringLiteral("quic_init"));
  co_await _initQuic();

  logStep(QStringLiteral("app_config_init"));
  auto appConfig = _steps.appConfig;
  // Each step's work and task are named before the wait: GCC 12 mishandles closures and texts
  // built inside an awaited expression.
  auto appConfigWork = [appConfig]() -> QCoro::Task<void> {
    if (appConfig) {
      co_await appConfig();
    } else {
      co_await AppConfig::init();
    }
  };
  auto appConfigStep = PerfTrace::measure<void>(QStringLiteral("app_config_init"), std::move(appConfigWork));
  co_await appConfigStep;
  trustLoopbackDevelopmentCa();

  logStep(QStringLiteral("hive_init"));
  HiveInitializer* hive = &_services.hive();
  auto hiveWork = [hive]() -> QCoro::Task<void> { co_await hive->ensureInitialized(); };
  auto hiveStep = PerfTrace::measure<void>(QStringLiteral("hive_init"), std::move(hiveWork));
  co_await hiveStep;
  _services.attachBoxStore();

  logStep(QStringLiteral("keychain_acl_migration"));
  SecureStorageService* storage = &_services.secureStorage();
  auto migrationWork = [storage]() -> QCoro::Task<void> { co_await storage->migrateAccessibilityIfNeeded(); };
  auto migrationStep = PerfTrace::measure<void>(QStringLiteral("keychain_acl_migration"), std::move(migrationWork));
  co_await migrationStep;

  logStep(QStringLiteral("local_cache_init"));
  LocalCacheService* cache = _services.localCache();
  auto cacheWork = [cache]() -> QCoro::Task<void> {
    if (cache) cache->loadNamesCache();
    co_return;
  };
  auto cacheStep = PerfTrace::measure<void>(QStringLiteral("local_cache_init"), std::move(cacheWork));
  co_await cacheStep;

  logStep(QStringLiteral("avatar_cache_init"));
  AvatarCacheService* avatars = &_services.avatarCache();
  auto avatarWork = [avatars]() -> QCoro::Task<void> { co_await avatars->init(); };
  auto avatarStep = PerfTrace::measure<void>(QStringLiteral("avatar_cache_init"), std::move(avatarWork));
  co_await avatarStep;

  logStep(QStringLiteral("error_handler"));
  if (_steps.installErrorHandler) _steps.installErrorHandler();

  logStep(QStringLiteral("window_arguments"));
  co_return WindowArguments::resolve(_windowArgument);
}

}  // namespace tamrix
