/*
 * Keeps a copy of the QUIC routing configuration for synchronous reads and replaces it as a whole
 * after each asynchronous load. Construction, runtime reports and successful writes all lead to
 * refresh, whose coroutine stores the result and emits changed. Writes go to the configuration
 * first and reach the getters only through that reload.
 */
#include "providers/quic_settings_provider.h"

#include "config/quic_routing_config.h"
#include "logging/logger.h"

#include <QPointer>

#include <exception>

namespace tamrix {

namespace {

QCoro::Task<QuicRoutingSnapshot> loadFromConfig() { co_return QuicRoutingConfig::loadSnapshot(); }

// Rethrowing is the way to look inside an exception_ptr; a null pointer or an exception not
// derived from std::exception ends in the generic text.
QString failureText(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

}  // namespace

QuicSettingsProvider::QuicSettingsProvider(QObject* parent) : QuicSettingsProvider(loadFromConfig, parent) {}

QuicSettingsProvider::QuicSettingsProvider(SnapshotLoader loader, QObject* parent)
    : QObject(parent), _loader(std::move(loader)) {
  _runtimeConnection = connect(&QuicRoutingConfig::runtimeUpdates(), &QuicRoutingConfig::runtimeUpdated, this,
                               [this](const QuicRuntimeStatus&) { _onRuntimeReport(); });
  refresh();
}

QuicSettingsProvider::~QuicSettingsProvider() { dispose(); }

// A service without an entry, as before the first load, follows the global switch.
QuicServiceRouteMode QuicSettingsProvider::overrideFor(QuicServiceKind service) const {
  const auto it = _snapshot.modes.find(service);
  return it == _snapshot.modes.end() ? QuicServiceRouteMode::useGlobal : it->second;
}

QuicRuntimeStatus QuicSettingsProvider::runtimeFor(QuicServiceKind service) const {
  const auto it = _snapshot.runtime.find(service);
  return it == _snapshot.runtime.end() ? QuicRuntimeStatus::initial(service) : it->second;
}

void QuicSettingsProvider::refresh() {
  const std::uint64_t generation = ++_generation;
  _runRefresh(this, generation);
}

QCoro::Task<void> QuicSettingsProvider::_runRefresh(QuicSettingsProvider* self, std::uint64_t generation) {
  QPointer<QuicSettingsProvider> guard(self);
  // The coroutine keeps its own copy of the loader, because a coroutine lambda reads its captures
  // from the function object, which must outlive the suspended load even if the provider is
  // destroyed.
  SnapshotLoader loader = self->_loader;
  QuicRoutingSnapshot loaded;
  std::exception_ptr failure;
  try {
    QCoro::Task<QuicRoutingSnapshot> load = loader();
    loaded = co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  // The provider may have been destroyed during the await, so the guard is tested before any
  // member is touched.
  if (!guard) co_return;
  if (failure) {
    AppLogger::instance().w(QStringLiteral("⚠️ QUIC settings: refresh failed: ") + failureText(failure));
    co_return;
  }
  // A refresh started earlier that ends later brings older state.
  if (generation < guard->_appliedGeneration) co_return;
  // Only a successful load advances this. If refresh 2 lands first, refresh 1 is dropped as 1 < 2;
  // if refresh 2 fails, refresh 1 can still be applied.
  guard->_appliedGeneration = generation;
  guard->_snapshot = std::move(loaded);
  Q_EMIT guard->changed();
}

void QuicSettingsProvider::_onRuntimeReport() {
  if (_refreshQueued) return;
  _refreshQueued = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the reload starts, so a report arriving during the load queues another
        // refresh instead of being lost.
        _refreshQueued = false;
        refresh();
      },
      Qt::QueuedConnection);
}

bool QuicSettingsProvider::_write(const char* what, const std::function<void()>& write) {
  try {
    write();
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ QUIC settings: ") + QString::fromLatin1(what) +
                            QStringLiteral(" failed: ") + failureText(std::current_exception()));
    return false;
  }
  refresh();
  return true;
}

bool QuicSettingsProvider::setGlobalEnabled(bool value) {
  return _write("global switch", [value] { QuicRoutingConfig::setGlobalEnabled(value); });
}

bool QuicSettingsProvider::setServiceMode(QuicServiceKind service, QuicServiceRouteMode mode) {
  return _write("service mode", [service, mode] { QuicRoutingConfig::setServiceMode(service, mode); });
}

bool QuicSettingsProvider::resetOverridesToGlobal() {
  return _write("reset to global", [] { QuicRoutingConfig::resetOverridesToGlobal(); });
}

// Only the subscription ends: a refresh already queued or running still completes while the object
// lives.
void QuicSettingsProvider::dispose() { QObject::disconnect(_runtimeConnection); }

}  // namespace tamrix
