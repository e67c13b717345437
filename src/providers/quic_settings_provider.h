#pragma once

#include "config/quic_routing_types.h"

#include <QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>

namespace tamrix {

// The QUIC routing as the settings screen shows it: the last snapshot of the routing
// configuration, reloaded whole whenever a service reports its runtime status, and the user's
// changes forwarded to `QuicRoutingConfig`.
//
// Refreshes may overlap; each carries a generation, so an older one never replaces the snapshot
// of a newer one. Runtime reports arriving in a burst give one refresh per event-loop turn. A
// failing write or load is logged and the previous snapshot stays.
class QuicSettingsProvider : public QObject {
  Q_OBJECT
public:
  using SnapshotLoader = std::function<QCoro::Task<QuicRoutingSnapshot>()>;

  // Reads `QuicRoutingConfig::loadSnapshot()`.
  explicit QuicSettingsProvider(QObject* parent = nullptr);
  QuicSettingsProvider(SnapshotLoader loader, QObject* parent = nullptr);
  ~QuicSettingsProvider() override;

  const QuicRoutingSnapshot& snapshot() const { return _snapshot; }
  bool isLoaded() const { return !_snapshot.modes.empty(); }
  QuicServiceRouteMode overrideFor(QuicServiceKind service) const;
  QuicRuntimeStatus runtimeFor(QuicServiceKind service) const;

  // Starts a reload of the snapshot; the announcement follows when it is in.
  void refresh();
  // Each writes, then refreshes; false (logged, nothing refreshed) when the write failed.
  bool setGlobalEnabled(bool value);
  bool setServiceMode(QuicServiceKind service, QuicServiceRouteMode mode);
  bool resetOverridesToGlobal();

  // Stops following the runtime reports.
  void dispose();

Q_SIGNALS:
  void changed();

private:
  void _onRuntimeReport();
  static QCoro::Task<void> _runRefresh(QuicSettingsProvider* self, std::uint64_t generation);
  bool _write(const char* what, const std::function<void()>& write);

  SnapshotLoader _loader;
  QuicRoutingSnapshot _snapshot;
  QMetaObject::Connection _runtimeConnection;
  std::uint64_t _generation = 0;  // of the newest refresh started
  std::uint64_t _appliedGeneration = 0;
  bool _refreshQueued = false;
};

}  // namespace tamrix
