/*
 * Turns the stored routing choice into one server URL and keeps the preferences, ApiConfig and the
 * REST client in step with it. Loading cleans the stored values, picks the URL and starts a
 * measurement in full-auto mode. The setters follow a common path: change the fields, repair the
 * host choices, recompute the URL where the mode calls for it, store, apply and emit changed. The
 * managed host list from ApiConfig must not be empty, since its first entry is the last resort. A
 * run override suspends measurement until a setter that selects a server clears it.
 */
#include "providers/server_provider.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "logging/logger_service.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"

#include <QUrl>

namespace tamrix {
namespace {

// Gives the lower-case host, or an empty string for an invalid URL. Text without a scheme, such as
// "example.com", parses as a path and so has no host either.
QString hostOfUrl(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  return parsed.isValid() ? parsed.host().toLower() : QString();
}

}  // namespace

// _load must recognise these texts: it matches "preferred" and "locked" by name and takes anything
// else as full auto, so a renamed text would silently reset a stored mode.
QString routingModeStoredText(NetworkRoutingMode mode) {
  switch (mode) {
    case NetworkRoutingMode::fullAuto:
      return QStringLiteral("auto");
    case NetworkRoutingMode::prioritized:
      return QStringLiteral("preferred");
    case NetworkRoutingMode::locked:
      return QStringLiteral("locked");
  }
  return QStringLiteral("auto");
}

QString routingModeLabel(NetworkRoutingMode mode) {
  switch (mode) {
    case NetworkRoutingMode::fullAuto:
      return QStringLiteral("Full Auto");
    case NetworkRoutingMode::prioritized:
      return QStringLiteral("Prioritized");
    case NetworkRoutingMode::locked:
      return QStringLiteral("Hard Lock");
  }
  return QStringLiteral("Full Auto");
}

ServerProvider::ServerProvider(ApiService& api, platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _api(&api), _prefs(preferences) {
  const ServerHostSettings& hosts = ApiConfig::hosts();
  _preferredHost = hosts.primaryHost;
  _lockedHost = hosts.primaryHost;
  _enabledHosts = hosts.managedHosts();
  // Loading finishes inside the constructor, so its changed signal comes before a caller can
  // connect, and its _apply runs before a media cache sink can be installed. Callers read the
  // initial state through the getters.
  _load();
}

// Expects a trimmed, lower-case host, because the list comparison is case-sensitive; the callers
// that start from a URL or stored text normalise it first.
bool ServerProvider::_isManagedHost(const QString& host) const {
  return !host.isEmpty() && ApiConfig::hosts().managedHosts().contains(host);
}

// A selection whose host cannot be read counts as not custom, which lets the managed choice
// replace it.
bool ServerProvider::_isCustomServerSelected() const {
  if (!_selectedServer) return false;
  const QString host = hostOfUrl(*_selectedServer);
  return !host.isEmpty() && !_isManagedHost(host);
}

bool ServerProvider::isProductionServerSelected() const {
  if (!_selectedServer || _selectedServer->isEmpty()) return false;
  const QUrl parsed(_selectedServer->trimmed(), QUrl::StrictMode);
  return parsed.isValid() && _isManagedHost(parsed.host().toLower());
}

// Restores the rule that the preferred and locked hosts are both enabled. The replacement follows
// managed order, not the order of enabling: with managed a, b, c, enabled c, b and preferred a,
// the preferred host becomes b. The locked host is checked last because it falls back to the
// repaired preferred host.
void ServerProvider::_secureTargets() {
  const QStringList managed = ApiConfig::hosts().managedHosts();
  if (_enabledHosts.isEmpty()) _enabledHosts = {managed.first()};
  if (!_enabledHosts.contains(_preferredHost)) {
    _preferredHost = managed.first();
    for (const QString& host : managed) {
      if (_enabledHosts.contains(host)) {
        _preferredHost = host;
        break;
      }
    }
  }
  if (!_enabledHosts.contains(_lockedHost)) _lockedHost = _preferredHost;
}

// Starts from the first enabled host in managed order and lets the mode override it, so a
// preferred or locked host that is not enabled is passed over rather than used.
QString ServerProvider::_managedUrlForMode() const {
  const QStringList managed = ApiConfig::hosts().managedHosts();
  QString target = managed.first();
  for (const QString& host : managed) {
    if (_enabledHosts.contains(host)) {
      target = host;
      break;
    }
  }
  switch (_mode) {
    case NetworkRoutingMode::locked:
      // Hard Lock is the only mode that keeps a custom server; the other two replace it with a
      // managed host.
      if (_isCustomServerSelected()) return *_selectedServer;
      if (_enabledHosts.contains(_lockedHost)) target = _lockedHost;
      break;
    case NetworkRoutingMode::prioritized:
      if (_enabledHosts.contains(_preferredHost)) target = _preferredHost;
      break;
    case NetworkRoutingMode::fullAuto:
      if (_enabledHosts.contains(managed.first())) target = managed.first();
      break;
  }
  return QStringLiteral("https://") + target;
}

void ServerProvider::_syncRouting() {
  if (_runOverride) {
    // A server given for this run is held like a custom server: no measurement, no host fallback.
    ApiConfig::configureRuntimeRouting(false, false, _enabledHosts);
    return;
  }
  // The flags come out as true, true for full auto, false, true for prioritized and false, false
  // for locked.
  ApiConfig::configureRuntimeRouting(_mode == NetworkRoutingMode::fullAuto, _mode != NetworkRoutingMode::locked,
                                     _enabledHosts);
}

// The client pointer is a QPointer and turns null when the client is destroyed; the configuration
// and the sink still get the URL then.
void ServerProvider::_apply(const QString& url) {
  if (_api) _api->setBaseUrl(url);
  ApiConfig::applyBaseUrl(url);
  if (_mediaCacheSink) _mediaCacheSink(url);
}

void ServerProvider::_storeHosts() {
  _prefs.setString(kPreferredHostKey, _preferredHost);
  _prefs.setString(kLockedHostKey, _lockedHost);
  _prefs.setStringList(kEnabledHostsKey, _enabledHosts);
}

void ServerProvider::_storeSelected() {
  if (_selectedServer) _prefs.setString(kSelectedServerKey, *_selectedServer);
}

void ServerProvider::_load() {
  // A missing value and a stored false are both replaced by true.
  if (_prefs.getBool(kResolveDomainKey) != std::optional(true)) {
    _resolveDomain = true;
    _prefs.setBool(kResolveDomainKey, true);
  }
  const QString modeText = _prefs.getString(kRoutingModeKey).value_or(QString()).trimmed().toLower();
  _mode = modeText == QLatin1String("preferred") ? NetworkRoutingMode::prioritized
          : modeText == QLatin1String("locked")  ? NetworkRoutingMode::locked
                                                 : NetworkRoutingMode::fullAuto;
  const QString preferred = _prefs.getString(kPreferredHostKey).value_or(QString()).trimmed().toLower();
  _preferredHost = _isManagedHost(preferred) ? preferred : ApiConfig::hosts().primaryHost;
  const QString locked = _prefs.getString(kLockedHostKey).value_or(QString()).trimmed().toLower();
  // Depends on the preferred host being settled above, since that is the fallback for an unknown
  // locked host.
  _lockedHost = _isManagedHost(locked) ? locked : _preferredHost;
  QStringList enabled;
  for (const QString& entry : _prefs.getStringList(kEnabledHostsKey).value_or(QStringList())) {
    const QString host = entry.trimmed().toLower();
    if (_isManagedHost(host) && !enabled.contains(host)) enabled.append(host);
  }
  // An empty result, from a first run or from hosts no longer managed, enables every managed host
  // instead of leaving none to route to.
  _enabledHosts = enabled.isEmpty() ? ApiConfig::hosts().managedHosts() : enabled;
  _secureTargets();

  _selectedServer = _prefs.getString(kSelectedServerKey);
  if (_selectedServer && !_selectedServer->isEmpty()) {
    const QString normalized = ApiConfig::normalizePublicBaseUrl(*_selectedServer);
    if (normalized != *_selectedServer) {
      _selectedServer = normalized;
      _storeSelected();
    }
    if (!ApiConfig::isAcceptableServerUrl(normalized)) {
      // A stored plain-http server off this machine would carry the token in the clear.
      LoggerService::instance().warning(QStringLiteral("⚠️ ServerProvider: stored server dropped (http only for "
                                                       "loopback): ") +
                                        normalized);
      _selectedServer.reset();
    }
  }
  // The emulator alias is replaced by the primary host and stored, so the branch below sees a
  // managed server.
  if (_selectedServer && hostOfUrl(*_selectedServer) == kEmulatorLoopbackAlias) {
    _selectedServer = QStringLiteral("https://") + ApiConfig::hosts().primaryHost;
    _storeSelected();
  }
  // A missing or managed selection is recomputed from the mode, so the stored URL does not decide
  // between managed hosts. With mode "preferred", preferred host b and a stored URL for a, the
  // result is the URL for b.
  if (!_selectedServer || _selectedServer->isEmpty() || _isManagedHost(hostOfUrl(*_selectedServer))) {
    _selectedServer = _managedUrlForMode();
    _storeSelected();
  } else if (_mode != NetworkRoutingMode::locked) {
    // A custom server is held only under Hard Lock, so a stored mode that disagrees is corrected
    // rather than the server dropped.
    _mode = NetworkRoutingMode::locked;
    _prefs.setString(kRoutingModeKey, QStringLiteral("locked"));
  }
  _storeHosts();

  if (const auto override = AppConfig::serverUrlOverride()) {
    // The development override wins for this run and is never stored.
    _runOverride = true;
    // Set after the stores above, so the preferences keep the user's own server for the next run.
    _selectedServer = ApiConfig::normalizePublicBaseUrl(*override);
  }
  // Routing is configured before the URL is applied, and the measurement starts last, when the
  // enabled hosts are already in ApiConfig.
  _syncRouting();
  _apply(*_selectedServer);
  Q_EMIT changed();
  if (_mode == NetworkRoutingMode::fullAuto && !_runOverride) _startAutoSelection();
}

void ServerProvider::_startAutoSelection() {
  if (_mode != NetworkRoutingMode::fullAuto) return;
  _autoSelectAndApply();
}

QCoro::Task<bool> ServerProvider::_autoSelectAndApply() {
  if (_mode != NetworkRoutingMode::fullAuto || _runOverride) co_return false;
  // The provider can be destroyed while the measurement runs; this pointer is how the resumed
  // coroutine finds out.
  QPointer<ServerProvider> self(this);
  std::optional<QString> chosen;
  try {
    chosen = co_await ApiConfig::selectBestServer();
  } catch (...) {
    chosen.reset();
  }
  // self is tested first because the remaining checks read members. Mode and override are checked
  // again since the user may have changed them during the await, and a late result must not
  // overwrite that choice.
  if (!self || !chosen || _mode != NetworkRoutingMode::fullAuto || _runOverride) co_return false;
  // The measurement's return value only signals success; the address itself is taken from
  // ApiConfig.
  const QString url = ApiConfig::publicBaseUrl();
  if (url.isEmpty()) co_return false;
  // Finding the same server again is a success, but nothing is stored, applied or announced.
  if (url == _selectedServer) co_return true;
  _selectedServer = url;
  _storeSelected();
  _apply(url);
  Q_EMIT changed();
  co_return true;
}

QCoro::Task<bool> ServerProvider::refreshAutoSelection() {
  if (_mode != NetworkRoutingMode::fullAuto) co_return false;
  // Asked for by the person: measured now, not answered from the last five minutes' results.
  ApiConfig::resetLatencyCache();
  auto selecting = _autoSelectAndApply();
  const bool measured = co_await selecting;
  co_return measured;
}

// Every accepted URL clears the run override, so the choice takes effect at once and is stored.
bool ServerProvider::setServer(const QString& url) {
  const QString normalized = ApiConfig::normalizePublicBaseUrl(url);
  const QString host = hostOfUrl(normalized);
  if (host == kEmulatorLoopbackAlias) {
    _runOverride = false;
    _selectedServer = QStringLiteral("https://") + ApiConfig::hosts().primaryHost;
    _storeSelected();
    _apply(*_selectedServer);
    Q_EMIT changed();
    return true;
  }
  if (_isManagedHost(host)) {
    _lockedHost = host;
    _mode = NetworkRoutingMode::locked;
    // Rebuilt from the host alone, so a scheme, port or path given with a managed host is dropped.
    _selectedServer = QStringLiteral("https://") + host;
    // Enabling comes before _secureTargets, which would otherwise replace a disabled locked host
    // with the preferred one.
    if (!_enabledHosts.contains(host)) _enabledHosts.append(host);
    _secureTargets();
    _storeHosts();
    _prefs.setString(kRoutingModeKey, QStringLiteral("locked"));
  } else {
    // Checked before any field changes, so a refusal leaves mode, selection and store as they
    // were.
    if (!ApiConfig::isAcceptableServerUrl(normalized)) {
      LoggerService::instance().warning(
          QStringLiteral("⚠️ ServerProvider: server refused (https, or http to a loopback address only): ") +
          normalized);
      return false;
    }
    _mode = NetworkRoutingMode::locked;
    _prefs.setString(kRoutingModeKey, QStringLiteral("locked"));
    _selectedServer = normalized;
  }
  _runOverride = false;
  _storeSelected();
  _syncRouting();
  _apply(*_selectedServer);
  Q_EMIT changed();
  return true;
}

void ServerProvider::setRoutingMode(NetworkRoutingMode mode) {
  if (mode == _mode) return;
  _mode = mode;
  _prefs.setString(kRoutingModeKey, routingModeStoredText(mode));
  // The selection is left alone only when a custom server is being locked; in all other cases it
  // is recomputed for the new mode.
  if (!(_isCustomServerSelected() && mode == NetworkRoutingMode::locked)) {
    _runOverride = false;
    _selectedServer = _managedUrlForMode();
    _storeSelected();
    _apply(*_selectedServer);
  }
  _syncRouting();
  Q_EMIT changed();
  // Does nothing outside full auto. Otherwise the URL applied above serves until the measurement
  // answers, which may bring a second changed signal.
  _startAutoSelection();
}

void ServerProvider::setHostEnabled(const QString& host, bool enabled) {
  if (!_isManagedHost(host)) return;
  if (enabled) {
    if (!_enabledHosts.contains(host)) _enabledHosts.append(host);
  } else {
    // The last enabled host cannot be switched off; the call returns without a signal, so a
    // caller's switch has to be read back.
    if (_enabledHosts.size() <= 1) return;
    _enabledHosts.removeAll(host);
  }
  _secureTargets();
  _storeHosts();
  // A custom server does not depend on the enabled hosts and stays selected. A managed one is
  // recomputed, as its host may just have been disabled.
  if (_selectedServer && _isManagedHost(hostOfUrl(*_selectedServer))) {
    _selectedServer = _managedUrlForMode();
    _storeSelected();
    _apply(*_selectedServer);
  }
  _syncRouting();
  Q_EMIT changed();
  _startAutoSelection();
}

void ServerProvider::setPreferredHost(const QString& host) {
  if (!_isManagedHost(host)) return;
  _preferredHost = host;
  if (!_enabledHosts.contains(host)) _enabledHosts.append(host);
  _secureTargets();
  _prefs.setString(kPreferredHostKey, _preferredHost);
  _prefs.setStringList(kEnabledHostsKey, _enabledHosts);
  // In the other modes the preferred host is only remembered and used once prioritized mode is
  // chosen.
  if (_mode == NetworkRoutingMode::prioritized) {
    _runOverride = false;
    _selectedServer = _managedUrlForMode();
    _storeSelected();
    _apply(*_selectedServer);
  }
  _syncRouting();
  Q_EMIT changed();
}

void ServerProvider::setLockedHost(const QString& host) {
  if (!_isManagedHost(host)) return;
  _lockedHost = host;
  if (!_enabledHosts.contains(host)) _enabledHosts.append(host);
  _secureTargets();
  _prefs.setString(kLockedHostKey, _lockedHost);
  _prefs.setStringList(kEnabledHostsKey, _enabledHosts);
  // Under Hard Lock the new host replaces even a custom server.
  if (_mode == NetworkRoutingMode::locked || !_isCustomServerSelected()) {
    _runOverride = false;
    _selectedServer = QStringLiteral("https://") + _lockedHost;
    _storeSelected();
    _apply(*_selectedServer);
  }
  _syncRouting();
  Q_EMIT changed();
}

void ServerProvider::setResolveMode() {
  if (_resolveDomain) return;
  _resolveDomain = true;
  _prefs.setBool(kResolveDomainKey, true);
  Q_EMIT changed();
}

}  // namespace tamrix
