/*
 * Keeps one selection, the chosen output with its route, on which the caller's requests, the
 * host's device reports and the repair methods all act. A device report passes through a sync of
 * that selection, a check for a lost output and, in an active call, a move to newly arrived
 * Bluetooth. Phase changes feed the same path, because Bluetooth that arrives during dialling
 * waits for the call to move on. Much of this runs in coroutines that share the object's fields,
 * so after a suspension those fields may have changed or the manager may be gone. Monotonic times
 * of earlier runs space the recoveries out.
 */
#pragma once

#include "calls/audio/call_tone_player.h"
#include "calls/models/call_audio_device.h"
#include "core/json.h"
#include "core/single_flight.h"
#include "services/call_events/call_phase.h"
#include "services/host/native_audio_route_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class CallAudioMediaPort;
class NativeAudioBridge;
class CallAudioSession;
class Clock;
class RemoteLoggerService;

// The audio side of the current call: the gate that lets the call touch the system output, the
// audio session, the known outputs and inputs, the chosen output and its route with the mark
// that the user chose it, how it follows the host's device changes, the three recoveries, the
// native QUIC audio flag and the call's sounds. The call session core tells it the phase, opens
// and closes the gate, and asks it to prepare, switch or repair the output; it decides no phase.
class CallAudioManager : public QObject {
  Q_OBJECT
public:
  struct Callbacks {
    // The device-change code tests hasActiveCall and isVideoCall before calling them and takes an
    // empty one as false, so without hasActiveCall there is no automatic Bluetooth move and no
    // fallback from a lost output.
    std::function<bool()> hasActiveCall;
    std::function<bool()> isVideoCall;
    std::function<QCoro::Task<void>(CallAudioDevice device, QString reason)> onAudioRouteCommitted;
    std::function<void(const QString&)> log;
  };
  // The manager keeps these as references, apart from the player factory, so the objects behind
  // them must outlive it.
  struct Services {
    NativeAudioRouteService& routes;
    CallAudioMediaPort& media;
    CallAudioSession& session;
    RemoteLoggerService& remote;
    Clock& clock;
    CallTonePlayerFactory players;
  };

  CallAudioManager(Services services, Callbacks callbacks, QObject* parent = nullptr);
  ~CallAudioManager() override;

  // Gate, devices and routes.
  void setCallAudioRoutingAllowed(bool allowed, const QString& phase);
  QCoro::Task<void> refreshAudioDevices();
  QCoro::Task<void> setAudioRouteOption(CallAudioDevice option);
  QCoro::Task<void> setSpeakerphoneOn(bool on);
  QCoro::Task<void> enableSpeakerForRemoteAudio(bool videoCall);
  void resetState();
  void dispose();

  std::vector<CallAudioDevice> audioRouteOptions() const;
  bool isSpeakerOn() const;
  bool callAudioRoutingAllowed() const { return _gateOpen; }
  // Returns a reference to the live field, which a device report can replace or clear; copy the
  // value before a co_await if the old choice is still needed afterwards.
  const std::optional<CallAudioDevice>& selectedDevice() const { return _selected; }
  CallAudioRoute route() const { return _route; }
  bool userSelectedRoute() const { return _userSelectedRoute; }
  const std::vector<CallAudioDevice>& outputs() const { return _outputs; }
  const std::vector<CallAudioDevice>& inputs() const { return _inputs; }
  bool nativePipeActive() const { return _nativePipeActive; }
  bool bluetoothSwitchDeferred() const { return _btSwitchDeferred; }

  // Device changes and recoveries.
  void setCurrentCallPhase(CallPhase phase);
  QCoro::Task<void> recoverAfterReconnect(bool microphoneEnabled, bool videoCall);
  // True means that every step ran without an exception; false covers the cooldown, a failed step
  // and a manager destroyed on the way.
  QCoro::Task<bool> recoverSilentPlayout(bool forceRouteNudge, QString reason, bool videoCall);
  QCoro::Task<bool> primeRemoteAudioPlayout(QString reason, bool videoCall);
  // Follows the native audio bridge's state of the host's own QUIC audio path (2: it runs).
  void wireNativeQuicStateListener(NativeAudioBridge& bridge);
  void setNativePipeActive(bool active);
  QCoro::Task<Json> collectDebugSnapshot(bool refresh);
  static bool debugSelectedStillInNativeSnapshot(const CallAudioDevice& selected,
                                                 const std::vector<NativeAudioDevice>& devices);

  // Sounds.
  QCoro::Task<void> playRingback();
  QCoro::Task<void> stopRingback();
  QCoro::Task<void> playIncomingRingtone();
  QCoro::Task<void> stopIncomingRingtone(QString reason);
  QCoro::Task<void> playConnectingChirp();
  QCoro::Task<void> playConnectionLost();
  void stopReconnectingTone(const QString& reason);
  QCoro::Task<void> playConnectionRestored();
  bool ringbackPlaying() const { return _ringback.running; }
  bool ringtonePlaying() const { return _ringtone.running; }
  bool reconnectCueActive() const { return _reconnectCueActive; }

  static CallAudioDevice optionFromNative(const NativeAudioDevice& device);
  static CallAudioDevice preferredRouteOptionFrom(const std::vector<CallAudioDevice>& options, CallAudioRoute route);

Q_SIGNALS:
  void changed();

private:
  struct Loop {
    std::unique_ptr<CallTonePlayer> player;
    bool running = false;
  };

  void _log(const QString& text) const;
  QCoro::Task<bool> _configureAudioSession();
  // Static with a QPointer because the coroutine can resume after the manager is destroyed; the
  // pointer then reads as null, where a plain this would dangle.
  static QCoro::Task<bool> _configureRun(QPointer<CallAudioManager> self);
  QCoro::Task<void> _applyAudioRouteOption(CallAudioDevice option, QString reason, bool markAsManual = false);
  CallAudioDevice _targetForPlayoutRoute(const QString& reason, bool preferSpeaker);
  QCoro::Task<bool> _tryKeepExternalAudioRoute();
  CallAudioDevice _preferredRouteOption(CallAudioRoute route) const;
  QCoro::Task<void> _readDevices(bool announce);
  void _select(const CallAudioDevice& option);
  QCoro::Task<void> _commit(CallAudioDevice option, QString reason);

  void _attachNativeRouteListener();
  QCoro::Task<void> _handleNativeDevicesChanged(bool forceAppeared);
  bool _syncSelectedOutputFromNativeCurrent();
  // The list is taken by value so that the coroutine frame owns it and the caller's copy need not
  // survive the suspensions.
  QCoro::Task<void> _autoSwitchToBluetooth(std::vector<NativeAudioDevice> devices);
  QCoro::Task<void> _maybeHandleSelectedDeviceLost(std::vector<NativeAudioDevice> devices);
  static QCoro::Task<void> _recoverRun(QPointer<CallAudioManager> self, bool microphoneEnabled, bool videoCall);
  QCoro::Task<void> _restoreUserSelectedRoute();
  void _enableRemoteTracks(const QString& line);

  // True picks the ringtone and false the ringback, so one set of loop methods serves both sounds.
  Loop& _loop(bool ringtone) { return ringtone ? _ringtone : _ringback; }
  QCoro::Task<void> _playLoop(bool ringtone);
  void _stopLoop(bool ringtone, const QString& stopLine, const QString& stopError);
  static QCoro::Task<void> _restartLoop(QPointer<CallAudioManager> self, bool ringtone, CallTonePlayer* player);
  static QCoro::Task<void> _releaseLater(Clock* clock, std::unique_ptr<CallTonePlayer> player);

  NativeAudioRouteService& _routes;
  CallAudioMediaPort& _media;
  CallAudioSession& _session;
  RemoteLoggerService& _remote;
  Clock& _clock;
  CallTonePlayerFactory _players;
  Callbacks _callbacks;

  std::vector<CallAudioDevice> _outputs;
  std::vector<CallAudioDevice> _inputs;
  // Can be empty while _route still holds its last value, as after an output is lost with the gate
  // closed, so test this before relying on the pair.
  std::optional<CallAudioDevice> _selected;
  CallAudioRoute _route = CallAudioRoute::earpiece;
  bool _userSelectedRoute = false;
  bool _gateOpen = false;
  bool _nativePipeActive = false;
  CallPhase _phase = CallPhase::idle;
  // Bluetooth presence at the last handled report; an arrival is a change from false to true here,
  // not mere presence in the list.
  bool _bluetoothConnected = false;
  bool _handlingNativeDevices = false;
  bool _btSwitchDeferred = false;
  std::optional<int64_t> _btSwitchDeferredAt;
  std::optional<NativeAudioRouteSnapshot> _lastNativeSnapshot;
  SingleFlight<bool> _sessionFlight;
  std::optional<int64_t> _lastSessionConfiguredAt;
  SingleFlight<void> _recoverFlight;
  // Empty means that no run has been stamped yet, so the first call passes the quiet time whatever
  // the clock reads. The other optional times of the recoveries work the same way.
  std::optional<int64_t> _lastRecoverAt;
  std::optional<int64_t> _lastSilentPlayoutRecoveryAt;
  std::optional<int64_t> _lastPlayoutPrimeAt;
  std::optional<int64_t> _lastRouteLostAt;
  bool _reconnectCueActive = false;
  Loop _ringback;
  Loop _ringtone;
  std::optional<QMetaObject::Connection> _nativeRouteListener;
  std::optional<QMetaObject::Connection> _nativeQuicStateSubscription;
  bool _disposed = false;
  // Switches the manager itself asked the host for: the host's report of them is no user's choice.
  int _ownSwitches = 0;
};

}  // namespace tamrix
