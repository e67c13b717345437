#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tamrix {

class ApiService;
namespace platform {
class Preferences;
}

enum class NetworkRoutingMode { fullAuto, prioritized, locked };

QString routingModeStoredText(NetworkRoutingMode mode);  // "auto", "preferred", "locked"
QString routingModeLabel(NetworkRoutingMode mode);       // "Full Auto", "Prioritized", "Hard Lock"

// The user's server choice: routing mode, allowed managed hosts, the preferred and the locked
// host, and the selected server URL (a managed host or a custom server). It is loaded from the
// preferences store when built, written back on every change, pushed into `ApiConfig`, applied
// to the REST client, and in Full Auto the measurement picks the host.
class ServerProvider : public QObject {
  Q_OBJECT
public:
  static inline const QString kResolveDomainKey = QStringLiteral("network_resolve_domain");
  static inline const QString kRoutingModeKey = QStringLiteral("network_routing_mode_v1");
  static inline const QString kPreferredHostKey = QStringLiteral("network_preferred_host_v1");
  static inline const QString kLockedHostKey = QStringLiteral("network_locked_host_v1");
  static inline const QString kEnabledHostsKey = QStringLiteral("network_enabled_hosts_v1");
  static inline const QString kSelectedServerKey = QStringLiteral("selected_server");
  // The address under which an emulated device reaches its host machine; never a real server.
  static inline const QString kEmulatorLoopbackAlias = QStringLiteral("10.0.2.2");

  ServerProvider(ApiService& api, platform::Preferences& preferences, QObject* parent = nullptr);

  // Selects a managed host or a custom server by URL (Hard Lock). A plain-http URL is accepted only
  // for a loopback server: false, and nothing changes, otherwise.
  bool setServer(const QString& url);
  void setRoutingMode(NetworkRoutingMode mode);
  void setHostEnabled(const QString& host, bool enabled);
  void setPreferredHost(const QString& host);
  void setLockedHost(const QString& host);
  void setResolveMode();
  // Measures the servers again in full-auto mode; false when no server answered the measurement
  // (the route in use stays) or another mode is on.
  QCoro::Task<bool> refreshAutoSelection();

  bool isHostEnabled(const QString& host) const { return _enabledHosts.contains(host); }
  bool isProductionServerSelected() const;

  std::optional<QString> selectedServer() const { return _selectedServer; }
  NetworkRoutingMode routingMode() const { return _mode; }
  bool resolveDomain() const { return _resolveDomain; }
  QString preferredHost() const { return _preferredHost; }
  QString lockedHost() const { return _lockedHost; }
  QStringList enabledHosts() const { return _enabledHosts; }

  // The media cache's server base follows the selected server (installed by the service graph).
  void setMediaCacheBaseUrlSink(std::function<void(const QString&)> sink) { _mediaCacheSink = std::move(sink); }

Q_SIGNALS:
  void changed();

private:
  void _load();
  bool _isManagedHost(const QString& host) const;
  bool _isCustomServerSelected() const;
  void _secureTargets();
  QString _managedUrlForMode() const;
  void _syncRouting();
  void _apply(const QString& url);
  void _storeHosts();
  void _storeSelected();
  void _startAutoSelection();
  // False when the measurement found no server.
  QCoro::Task<bool> _autoSelectAndApply();

  QPointer<ApiService> _api;
  platform::Preferences& _prefs;
  std::optional<QString> _selectedServer;
  bool _resolveDomain = true;
  NetworkRoutingMode _mode = NetworkRoutingMode::fullAuto;
  QString _preferredHost;
  QString _lockedHost;
  QStringList _enabledHosts;
  bool _runOverride = false;  // a server given for this run only (development override)
  std::function<void(const QString&)> _mediaCacheSink;
};

}  // namespace tamrix
