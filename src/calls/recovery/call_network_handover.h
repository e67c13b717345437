#pragma once

#include "core/json.h"
#include "models/connectivity_types.h"
#include "services/call_events/call_phase.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class CallIceRecovery;
class Clock;
class ClockTimer;
class ConnectivityProvider;

// A call that outlives a change of the network under it: the connectivity provider's switch and
// path change open a new hand-over epoch (which fences the old epoch's signaling), reset every
// peer's recovery state and restart ICE on each at once. A burst of events is thinned by the 2 s
// gate of path changes, their debounce and a cooldown shared by every caller. Two safety nets
// follow: the signaling channel reconnects when ICE is not back after 6 s, and a direct call
// rebuilds the peers still recovering after 8 s, once per call.
class CallNetworkHandover : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kPathGate{2000};
  static constexpr std::chrono::milliseconds kPathDebounce{500};
  static constexpr std::chrono::milliseconds kPathDebounceFromNone{1200};
  static constexpr std::chrono::milliseconds kSignalingFallback{6000};
  static constexpr std::chrono::milliseconds kRebuildFallback{8000};

  struct Ports {
    std::function<bool()> disposed;
    std::function<bool()> hasActiveCall;
    std::function<CallPhase()> phase;
    std::function<bool()> isGroupCall;
    std::function<QString()> callId;
    std::function<std::vector<int64_t>()> webRtcPeers;
    std::function<QString(int64_t peer)> iceState;
    std::function<void(int64_t peer, int epoch)> setLocalHandoverEpoch;
    std::function<void(int64_t peer, QDateTime until)> setFastFailoverUntil;
    std::function<void()> flushHangups;  // the hang-ups the server has not confirmed
    std::function<void()> clearTurnLatencyCache;
    // Queued offers and answers waiting for the channel go; gives how many.
    std::function<int()> dropPendingOfferAnswer;
    std::function<void(QString reason)> forceSignalingReconnect;
    std::function<void(QString message, Json fields, int level)> remote;
    std::function<void(const QString&)> log;
  };

  CallNetworkHandover(Clock& clock, CallIceRecovery& ice, Ports ports, QObject* parent = nullptr);
  ~CallNetworkHandover() override;

  // The provider's two listeners, registered until `detach` or the end of this object.
  void attach(ConnectivityProvider* connectivity);
  void detach();

  void onNetworkPathChanged();
  void onNetworkSwitched();
  void triggerNetworkRecovery(std::chrono::milliseconds window, const QString& description,
                              std::chrono::milliseconds cooldown, const QString& trigger);
  bool canHandleNetworkRecovery() const;
  bool isPeerStillRecovering(int64_t peer) const;
  void cancelFallbacks();

  int handoverEpoch() const { return _handoverEpoch; }
  bool signalingFallbackArmed() const;
  bool rebuildFallbackArmed() const;

  // Everything of one call goes; the path change gate stays across calls.
  void clearCallState();

private:
  void _log(const QString& line) const {
    if (_p.log) _p.log(line);
  }
  void _remote(const QString& message, const Json& fields) const {
    if (_p.remote) _p.remote(message, fields, 800);
  }
  QDateTime _now() const;
  void _pathDebounceFired(int seq, NetworkType seenAtDetection, bool involvedNone);
  void _scheduleSignalingFallback(const QString& trigger, int epoch);
  void _scheduleRebuildFallback(const QString& trigger, int epoch);
  void _dropPendingSignalingForHandoverEpoch();
  static bool _signatureContainsVpn(const QString& signature);
  static QString _typeName(std::optional<NetworkType> type);
  void _stop(QPointer<ClockTimer>& timer);

  Clock& _clock;
  CallIceRecovery& _ice;
  Ports _p;
  QPointer<ConnectivityProvider> _connectivity;
  int _switchListener = 0;
  int _pathListener = 0;
  int _handoverEpoch = 0;
  std::optional<QDateTime> _lastNetworkRecoveryAt;
  std::optional<QDateTime> _lastNetworkPathChangeAt;
  int _networkPathChangeSeq = 0;
  QPointer<ClockTimer> _pathDebounce;
  QPointer<ClockTimer> _signalingFallback;
  QPointer<ClockTimer> _rebuildFallback;
};

}  // namespace tamrix
