/*
 * Combines two inputs, the link lists of a NetworkLinkSource and the reports on how the server
 * answers, into one connection status. Link lists pass through _updateFromConnectivityResults,
 * which derives a network type and a signature, tells the listeners and starts server recovery;
 * reports go to _setStatus. Two single-shot timers space out path announcements and status changes
 * and deliver the last one held back. Watching starts with initialize and ends with dispose. Work
 * that outlives a call, in coroutines and post-frame callbacks, holds a QPointer because the
 * provider may be gone when it continues.
 */
#include "providers/connectivity_provider.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "logging/logger_service.h"
#include "providers/connectivity_dismiss_controller.h"
#include "providers/network_link_source.h"
#include "services/network/dns_resolver_cache.h"

#include <QStringList>

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

QString describe(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

LoggerService& log() { return LoggerService::instance(); }

}  // namespace

ConnectivityProvider::ConnectivityProvider(Clock& clock, NetworkLinkSource* links, QObject* parent)
    : ConnectivityState(parent), _clock(clock), _links(links) {
  // The timers come from the same clock as nowMs, so the windows are measured and waited for in
  // one time.
  _statusTimer = _clock.createTimer(this);
  _statusTimer->setSingleShot(true);
  connect(_statusTimer, &ClockTimer::timeout, this, &ConnectivityProvider::_onStatusWindowEnded);
  _pathTimer = _clock.createTimer(this);
  _pathTimer->setSingleShot(true);
  connect(_pathTimer, &ClockTimer::timeout, this, &ConnectivityProvider::_onPathWindowEnded);
}

ConnectivityProvider::~ConnectivityProvider() { dispose(); }

QDateTime ConnectivityProvider::_now() const { return _clock.nowUtc(); }

// ---- link sets ------------------------------------------------------------------------------

NetworkLinks ConnectivityProvider::normalizeResults(const NetworkLinks& links) {
  if (links.isEmpty()) return links;
  NetworkLinks out;
  // Drops none beside real links, but a list of nothing else comes back as it was: [none, wifi]
  // becomes [wifi], while [none] stays [none].
  for (NetworkType kind : links) {
    if (kind != NetworkType::none) out.append(kind);
  }
  return out.isEmpty() ? links : out;
}

NetworkType ConnectivityProvider::mapToNetworkType(const NetworkLinks& links) {
  const NetworkLinks normalized = normalizeResults(links);
  if (normalized.isEmpty() || (normalized.size() == 1 && normalized.first() == NetworkType::none)) {
    return NetworkType::none;
  }
  // The order is the priority: [vpn, mobile] gives mobile, and vpn is the answer only without
  // wifi, ethernet or mobile.
  for (NetworkType kind : {NetworkType::wifi, NetworkType::ethernet, NetworkType::mobile, NetworkType::vpn,
                           NetworkType::bluetooth, NetworkType::other}) {
    if (normalized.contains(kind)) return kind;
  }
  return NetworkType::none;
}

QString ConnectivityProvider::signatureForResults(const NetworkLinks& links) {
  if (links.isEmpty()) return QStringLiteral("[]");
  QStringList names;
  for (NetworkType kind : normalizeResults(links)) names.append(networkTypeName(kind));
  // Sorted so that the same links listed in another order give the same signature and do not pass
  // for a path change.
  names.sort();
  return QStringLiteral("[") + names.join(QLatin1Char(',')) + QStringLiteral("]");
}

bool ConnectivityProvider::hasNetworkTypeSwitched() const {
  // Only a direct move between wifi and mobile counts. With wifi, then none, then mobile, the
  // previous type is none at the last step, so that is no switch.
  auto mobileOrWifi = [](NetworkType t) { return t == NetworkType::wifi || t == NetworkType::mobile; };
  return _previousNetworkType && *_previousNetworkType != _networkType && mobileOrWifi(*_previousNetworkType) &&
         mobileOrWifi(_networkType);
}

bool ConnectivityProvider::hasVpnInPath() const {
  // The network type cannot tell this, since a VPN over wifi maps to wifi; the signature still
  // names both.
  return !_currentSignature.isEmpty() && _currentSignature.contains(QLatin1String("vpn"));
}

bool ConnectivityProvider::hadVpnInPreviousPath() const {
  return !_previousSignature.isEmpty() && _previousSignature.contains(QLatin1String("vpn"));
}

// ---- listeners ------------------------------------------------------------------------------

ConnectivityProvider::ListenerId ConnectivityProvider::addNetworkSwitchListener(Callback callback) {
  // Both listener lists take their ids from one counter, so an id passed to the wrong remove
  // method matches nothing there.
  _switchListeners.push_back({_nextListenerId, std::move(callback)});
  return _nextListenerId++;
}

void ConnectivityProvider::removeNetworkSwitchListener(ListenerId id) {
  auto it =
      std::find_if(_switchListeners.begin(), _switchListeners.end(), [id](const Listener& l) { return l.id == id; });
  if (it != _switchListeners.end()) _switchListeners.erase(it);
}

ConnectivityProvider::ListenerId ConnectivityProvider::addNetworkPathChangeListener(Callback callback) {
  _pathListeners.push_back({_nextListenerId, std::move(callback)});
  return _nextListenerId++;
}

void ConnectivityProvider::removeNetworkPathChangeListener(ListenerId id) {
  auto it = std::find_if(_pathListeners.begin(), _pathListeners.end(), [id](const Listener& l) { return l.id == id; });
  if (it != _pathListeners.end()) _pathListeners.erase(it);
}

// ---- initialisation -------------------------------------------------------------------------

QCoro::Task<void> ConnectivityProvider::initialize() {
  // The provider can be destroyed while the check below is suspended; after that no member may be
  // touched.
  QPointer<ConnectivityProvider> self(this);
  // A repeated call first drops the earlier subscription, or each link change would arrive twice.
  if (_subscription) {
    disconnect(_subscription);
    _subscription = {};
    if (_links) _links->stopWatching();
  }
  if (_links) {
    QPointer<NetworkLinkSource> links = _links;
    try {
      const NetworkLinks current = co_await links->checkLinks();
      if (!self || _disposed) co_return;
      _lastLinks = current;
      _updateFromConnectivityResults(current, true);
    } catch (...) {
      // A failed check is only logged and watching still starts below, so a later link list can
      // make up for it.
      const QString error = describe(std::current_exception());
      if (!self) co_return;
      log().warning(QStringLiteral("ConnectivityProvider: initial check failed: ") + error);
    }
  }
  if (!self || _disposed || !_links) co_return;
  // Connected before watching starts, so a list emitted right at the start is not missed.
  _subscription = connect(_links, &NetworkLinkSource::linksChanged, this, &ConnectivityProvider::_onLinksChanged);
  _links->startWatching();
}

void ConnectivityProvider::_onLinksChanged(const NetworkLinks& links) {
  if (_disposed) return;
  // The monitor may repeat itself; only a different list is a change.
  if (_lastLinks && *_lastLinks == links) return;
  _lastLinks = links;
  try {
    _updateFromConnectivityResults(links, false);
  } catch (...) {
    log().warning(QStringLiteral("ConnectivityProvider: link update failed: ") + describe(std::current_exception()));
  }
}

void ConnectivityProvider::_updateFromConnectivityResults(const NetworkLinks& links, bool initial) {
  // The differences are worked out before the fields are overwritten, and the steps below rely on
  // these flags. An initial update sets the state without calling listeners or starting recovery.
  const NetworkType type = mapToNetworkType(links);
  const bool hasLink = type != NetworkType::none;
  const QString signature = signatureForResults(links);
  const bool typeChanged = type != _networkType;
  const bool linkChanged = hasLink != _isOnline;
  const bool signatureChanged = signature != _currentSignature;

  if (signatureChanged) {
    _previousSignature = _currentSignature;
    _currentSignature = signature;
  }
  if (typeChanged) {
    _previousNetworkType = _networkType;
    _networkType = type;
    log().debug(QStringLiteral("ConnectivityProvider: network type changed: %1 -> %2")
                    .arg(networkTypeName(*_previousNetworkType), networkTypeName(type)));
    if (!initial && hasNetworkTypeSwitched()) {
      log().debug(QStringLiteral("ConnectivityProvider: significant network switch detected! Notifying %1 listeners")
                      .arg(_switchListeners.size()));
      // Started before the listeners are called: unless a recovery is already running, the default
      // one has then dropped the old latencies and DNS entries by the time they run.
      _queueServerRecovery();
      // Loops over a copy because a callback may add or remove listeners, which would invalidate
      // the iterators. One removed during the loop is still called this time.
      const auto listeners = _switchListeners;
      for (const Listener& listener : listeners) {
        try {
          if (listener.callback) listener.callback();
        } catch (...) {
          log().warning(QStringLiteral("ConnectivityProvider: listener error: ") + describe(std::current_exception()));
        }
      }
    }
  }
  if (!initial && hasLink && (typeChanged || linkChanged || signatureChanged)) {
    const int64_t now = _clock.nowMs();
    // The first change is announced at once, later ones at least kPathWindowMs apart. If the
    // window were 1000 ms and the last announcement at 5000, a change at 5300 would start the
    // timer with 700 ms.
    if (!_lastPathNotifyMs || now - *_lastPathNotifyMs >= kPathWindowMs) {
      _pathPending = false;
      _pathTimer->stop();
      // Runs before the status is updated below, so listeners see the new type and signature
      // beside the old status.
      _notifyPathListeners();
    } else {
      // Inside the window the change waits for its end, so the last path always gets announced.
      _pathPending = true;
      // A running timer is not restarted, or a steady run of changes would put the announcement
      // off again and again.
      if (!_pathTimer->isActive()) {
        _pathTimer->start(std::chrono::milliseconds(*_lastPathNotifyMs + kPathWindowMs - now));
      }
    }
  }
  if (linkChanged) {
    _isOnline = hasLink;
    _lastChangedAt = _now();
  }
  // A new set of links is a new way out: the server is to answer over it again.
  if (typeChanged || signatureChanged) _serverAnswered = false;
  if (linkChanged || typeChanged) {
    if (type == NetworkType::none) {
      _setStatus(AppConnectionStatus::waitingNetwork, initial);
    } else if (_status == AppConnectionStatus::waitingNetwork) {
      _setStatus(AppConnectionStatus::connecting);
    }
  }
  // Needed beside _setStatus, which may hold its change back or not be called at all; one update
  // can therefore emit changed twice.
  if (typeChanged || linkChanged) _notifySafely();
}

void ConnectivityProvider::_notifyPathListeners() {
  // Stamped before the callbacks run, so a change that one of them sets off falls into the new
  // window.
  _lastPathNotifyMs = _clock.nowMs();
  log().info(
      QStringLiteral("ConnectivityProvider: network path change (type=%1, signature=%2) — notifying %3 listeners")
          .arg(networkTypeName(_networkType), _currentSignature)
          .arg(_pathListeners.size()));
  const auto listeners = _pathListeners;
  for (const Listener& listener : listeners) {
    try {
      if (listener.callback) listener.callback();
    } catch (...) {
      log().warning(QStringLiteral("ConnectivityProvider: path listener error: ") + describe(std::current_exception()));
    }
  }
}

void ConnectivityProvider::_onPathWindowEnded() {
  if (_disposed || !_pathPending) return;
  _pathPending = false;
  // Announce the path as it stands now; a path that ended without any link has nothing to tell.
  if (_networkType == NetworkType::none) return;
  _notifyPathListeners();
}

// ---- status ---------------------------------------------------------------------------------

void ConnectivityProvider::reportOnline() {
  // The server answered: whatever the monitor lists, there is a way to it (a server on this
  // machine's loopback, a link the monitor does not know).
  _serverAnswered = true;
  const AppConnectionStatus before = _status;
  _setStatus(AppConnectionStatus::online);
  // Repeated reports while online do not restart the queues. The kick goes out even when
  // _setStatus holds the change back, and _onStatusWindowEnded then repeats it.
  if (before != AppConnectionStatus::online) _kickQueues();
}

void ConnectivityProvider::_kickQueues() {
  // Each kick has its own try block, so a queue that throws does not keep the following ones from
  // starting; unset callbacks are skipped.
  for (const Callback* kick : {&_kicks.offlineMessages, &_kicks.pendingTasks, &_kicks.uploads, &_kicks.callHangups}) {
    try {
      if (*kick) (*kick)();
    } catch (...) {
      log().warning(QStringLiteral("ConnectivityProvider: queue kick failed: ") + describe(std::current_exception()));
    }
  }
}

void ConnectivityProvider::reportConnecting() {
  if (!hasNetwork()) return _setStatus(AppConnectionStatus::waitingNetwork);
  // An attempt under way neither lowers online nor covers an expired session.
  if (_status == AppConnectionStatus::sessionExpired || _status == AppConnectionStatus::online) return;
  _setStatus(AppConnectionStatus::connecting);
}

void ConnectivityProvider::reportServerUnreachable() {
  // The way to the server is gone; only a link the monitor lists is still a network.
  _serverAnswered = false;
  if (!hasNetwork()) return _setStatus(AppConnectionStatus::waitingNetwork);
  if (_status == AppConnectionStatus::sessionExpired) return;
  _setStatus(AppConnectionStatus::serverUnreachable);
}

// Forced past the window, which also drops a waiting change that would otherwise replace the
// expiry when the timer ends.
void ConnectivityProvider::reportSessionExpired() { _setStatus(AppConnectionStatus::sessionExpired, true); }

void ConnectivityProvider::reportSessionOk() {
  if (!hasNetwork()) return _setStatus(AppConnectionStatus::waitingNetwork, true);
  // Lifts only an expired session, and only to connecting; online is left to reportOnline.
  if (_status == AppConnectionStatus::sessionExpired) _setStatus(AppConnectionStatus::connecting, true);
}

// Without force, changes take effect at least kStatusWindowMs apart, and the last report inside a
// window is applied at its end. If the window were 2000 ms and the last change at 10000, a report
// at 10500 would wait 1500 ms. With force the status is set at once and announced even when it is
// the same.
void ConnectivityProvider::_setStatus(AppConnectionStatus status, bool force) {
  if (_disposed) return;
  const int64_t now = _clock.nowMs();
  if (!force) {
    if (status == _status) {
      // The latest report wins: a return to the current status cancels a waiting change.
      _pendingStatus.reset();
      _statusTimer->stop();
      return;
    }
    if (_lastStatusChangeMs && now - *_lastStatusChangeMs < kStatusWindowMs) {
      // Too soon after the last change: keep it for the end of the window instead of losing it.
      _pendingStatus = status;
      if (!_statusTimer->isActive()) {
        _statusTimer->start(std::chrono::milliseconds(*_lastStatusChangeMs + kStatusWindowMs - now));
      }
      return;
    }
  }
  _pendingStatus.reset();
  _statusTimer->stop();
  _lastStatusChangeMs = now;
  _lastChangedAt = _now();
  _status = status;
  _isOnline = status == AppConnectionStatus::online;
  // Statuses the user has hidden are shown again at the next outage; cleared before the
  // notification, so its receivers see the empty set.
  if (status == AppConnectionStatus::online) ConnectivityDismissController::instance().resetAll();
  _notifySafely();
}

void ConnectivityProvider::_onStatusWindowEnded() {
  if (_disposed || !_pendingStatus) return;
  const AppConnectionStatus pending = *_pendingStatus;
  const AppConnectionStatus before = _status;
  _pendingStatus.reset();
  _setStatus(pending);
  // The queues were kicked when the answer came, and found the status not yet online: they wait
  // for this kick, or nothing would send what they hold until the next change.
  if (pending == AppConnectionStatus::online && before != AppConnectionStatus::online) _kickQueues();
}

void ConnectivityProvider::_notifySafely() {
  if (_disposed) return;
  // While a frame is being built, the signal waits for its end, and further calls until then share
  // that one emission. Without a _frameActive callback it goes out at once.
  if (_frameActive && _frameActive()) {
    if (_notificationScheduled) return;
    _notificationScheduled = true;
    QPointer<ConnectivityProvider> self(this);
    FrameScheduler::instance().addPostFrameCallback([self] {
      if (!self) return;
      // Lowered before emitting, so a slot that causes another change can schedule the next
      // notification.
      self->_notificationScheduled = false;
      if (self->_disposed) return;
      try {
        Q_EMIT self->changed();
      } catch (...) {
        log().warning(QStringLiteral("ConnectivityProvider: notifyListeners(post-frame) failed: ") +
                      describe(std::current_exception()));
      }
    });
    return;
  }
  try {
    Q_EMIT changed();
  } catch (...) {
    log().warning(QStringLiteral("ConnectivityProvider: notifyListeners failed: ") +
                  describe(std::current_exception()));
  }
}

// ---- network-switch server recovery ----------------------------------------------------------

void ConnectivityProvider::_queueServerRecovery() {
  if (_disposed) return;
  // One recovery runs at a time. Two more switches during a run only raise the flag, so they add
  // one further round, not two.
  if (_recoveryRunning) {
    _recoveryPending = true;
    return;
  }
  _recoveryRunning = true;
  // The task is not awaited; the coroutine goes on by itself and has to catch the recovery's
  // exceptions, as nobody here would receive them.
  _drainRecovery();
}

QCoro::Task<void> ConnectivityProvider::_defaultRecovery() {
  // Both caches are emptied first, so the choice of server does not rest on latencies and
  // addresses learned over the old network.
  ApiConfig::resetLatencyCache();
  DnsResolverCache::instance().invalidateAll();
  co_await ApiConfig::selectBestServer();
}

QCoro::Task<void> ConnectivityProvider::_drainRecovery() {
  QPointer<ConnectivityProvider> self(this);
  while (self && !_disposed) {
    // Lowered at the start of a round, so a switch that arrives while it is suspended is still
    // seen by the check at the end.
    _recoveryPending = false;
    // A local copy keeps the callable and its captures alive while its coroutine is suspended,
    // even if the provider is destroyed meanwhile.
    const ServerRecovery recovery = _recovery ? _recovery : ServerRecovery(&ConnectivityProvider::_defaultRecovery);
    try {
      co_await recovery();
    } catch (...) {
      const QString error = describe(std::current_exception());
      log().warning(QStringLiteral("ConnectivityProvider: network switch server recovery failed: ") + error);
    }
    // The pointer is tested first because the other two are members and may not be read after
    // destruction.
    if (!self || _disposed || !_recoveryPending) break;
  }
  if (!self) co_return;
  _recoveryRunning = false;
  _recoveryPending = false;
}

void ConnectivityProvider::dispose() {
  if (_disposed) return;
  // Set before the rest, since callbacks and coroutines that are still outstanding test it and
  // then stop. It also makes the destructor's call harmless after an explicit dispose.
  _disposed = true;
  _recoveryRunning = _recoveryPending = _notificationScheduled = false;
  _pendingStatus.reset();
  _pathPending = false;
  if (_statusTimer) _statusTimer->stop();
  if (_pathTimer) _pathTimer->stop();
  if (_subscription) disconnect(_subscription);
  _subscription = {};
  if (_links) _links->stopWatching();
  _switchListeners.clear();
  _pathListeners.clear();
}

}  // namespace tamrix
