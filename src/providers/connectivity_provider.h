#pragma once

#include "models/connectivity_types.h"
#include "services/network/connectivity_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class NetworkLinkSource;

// The one observable record of the client's connection state: the active network type and link
// signature (from the connectivity monitor) and the connection status that the REST client and
// the autopilot move by their reports. It tells listeners about Wi-Fi/mobile switches and path
// changes, re-selects the server after a switch, and kicks the waiting queues when the client
// comes back online. Bursts are smoothed without loss: a status change inside the 2 s window and
// a path change inside the 900 ms window are applied when the window ends. Its `changed` tells of
// every change of the state (type, link or status).
class ConnectivityProvider : public ConnectivityState {
  Q_OBJECT
public:
  using Callback = std::function<void()>;
  using ListenerId = int;
  // Queues that wait for the network, kicked in this order when the client comes back online.
  struct QueueKicks {
    Callback offlineMessages;
    Callback pendingTasks;
    Callback uploads;
    Callback callHangups{};  // the hang-ups the server has not confirmed
  };
  using ServerRecovery = std::function<QCoro::Task<void>()>;

  static constexpr int64_t kStatusWindowMs = 2000;
  static constexpr int64_t kPathWindowMs = 900;

  ConnectivityProvider(Clock& clock, NetworkLinkSource* links, QObject* parent = nullptr);
  ~ConnectivityProvider() override;

  QCoro::Task<void> initialize();
  void dispose();

  static NetworkLinks normalizeResults(const NetworkLinks& links);
  static NetworkType mapToNetworkType(const NetworkLinks& links);
  static QString signatureForResults(const NetworkLinks& links);

  bool isOnline() const { return _isOnline; }
  std::optional<QDateTime> lastChangedAt() const { return _lastChangedAt; }
  NetworkType networkType() const { return _networkType; }
  std::optional<NetworkType> previousNetworkType() const { return _previousNetworkType; }
  AppConnectionStatus status() const { return _status; }
  QString currentSignature() const { return _currentSignature; }
  QString previousSignature() const { return _previousSignature; }
  bool isDisposed() const { return _disposed; }

  // A link the monitor lists, or the server answering since the links last changed: a machine
  // that reaches its server is online for it, whatever its links (the server on its loopback).
  bool hasNetwork() const override { return _networkType != NetworkType::none || _serverAnswered; }
  bool isServerUnreachable() const override { return _status == AppConnectionStatus::serverUnreachable; }
  bool hasNetworkTypeSwitched() const;
  bool hasVpnInPath() const;
  bool hadVpnInPreviousPath() const;

  ListenerId addNetworkSwitchListener(Callback callback);
  void removeNetworkSwitchListener(ListenerId id);
  ListenerId addNetworkPathChangeListener(Callback callback);
  void removeNetworkPathChangeListener(ListenerId id);

  void reportOnline() override;
  void reportConnecting() override;
  void reportServerUnreachable() override;
  void reportSessionExpired() override;
  void reportSessionOk() override;

  // Collaborators installed by the service graph.
  void setQueueKicks(QueueKicks kicks) { _kicks = std::move(kicks); }
  // What a network switch runs; by default: drop the latency cache and the DNS cache, then
  // re-select the server.
  void setServerRecovery(ServerRecovery recovery) { _recovery = std::move(recovery); }
  // Whether a frame is being built right now; notifications then wait for the end of the frame.
  void setFrameActiveCheck(std::function<bool()> check) { _frameActive = std::move(check); }

private:
  struct Listener {
    ListenerId id;
    Callback callback;
  };

  void _onLinksChanged(const NetworkLinks& links);
  void _updateFromConnectivityResults(const NetworkLinks& links, bool initial);
  void _notifyPathListeners();
  void _setStatus(AppConnectionStatus status, bool force = false);
  void _notifySafely();
  void _queueServerRecovery();
  void _kickQueues();
  QCoro::Task<void> _drainRecovery();
  static QCoro::Task<void> _defaultRecovery();
  void _onStatusWindowEnded();
  void _onPathWindowEnded();
  QDateTime _now() const;

  Clock& _clock;
  QPointer<NetworkLinkSource> _links;
  QMetaObject::Connection _subscription;
  std::optional<NetworkLinks> _lastLinks;

  bool _isOnline = true;
  // The server answered since the links last changed and has not been unreachable since.
  bool _serverAnswered = false;
  std::optional<QDateTime> _lastChangedAt;
  NetworkType _networkType = NetworkType::none;
  std::optional<NetworkType> _previousNetworkType;
  AppConnectionStatus _status = AppConnectionStatus::connecting;
  std::optional<int64_t> _lastStatusChangeMs;
  std::optional<int64_t> _lastPathNotifyMs;
  QString _currentSignature;
  QString _previousSignature;

  std::vector<Listener> _switchListeners;
  std::vector<Listener> _pathListeners;
  ListenerId _nextListenerId = 1;

  bool _recoveryRunning = false;
  bool _recoveryPending = false;
  bool _disposed = false;
  bool _notificationScheduled = false;

  std::optional<AppConnectionStatus> _pendingStatus;
  bool _pathPending = false;
  ClockTimer* _statusTimer = nullptr;
  ClockTimer* _pathTimer = nullptr;

  QueueKicks _kicks;
  ServerRecovery _recovery;
  std::function<bool()> _frameActive;
};

}  // namespace tamrix
