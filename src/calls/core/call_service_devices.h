#pragma once

#include "calls/core/state/call_media_ports.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tamrix {

class CallLog;
class CallService;
class Clock;
class ClockTimer;
struct CallSessionState;

// The call's hold on the host's devices: the display's wake lock while a video call's screen is
// shown, and the host's audio session for the call, whose activation recovers a silent peer.
class CallServiceDevices : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    // Read on each use, as the phase change reads them.
    const CallMediaPorts& media;
    // Holds the display awake (true) or lets it sleep; none: this platform has no such lock.
    std::function<QCoro::Task<void>(bool on)> displayWakeLock{};
  };

  explicit CallServiceDevices(Services services, QObject* parent = nullptr);
  ~CallServiceDevices() override;

  void syncDisplayWakelock(const QString& reason, bool forceDisable = false);
  bool displayWakelockEnabled() const { return _wakeLockEnabled; }

  QCoro::Task<void> handleNativeAudioSessionActivated(QString nativeCallId, Json session);
  void handleNativeAudioSessionDeactivated(const QString& nativeCallId, const Json& session);
  // The service goes: the delayed recovery after an activation does not run.
  void cancelActivationRecovery();

private:
  bool _shouldEnableDisplayWakelock() const;
  static QCoro::Task<void> _runWakeLockLoop(QPointer<CallServiceDevices> self, QString reason);
  std::optional<int64_t> _activationRecoveryPeer() const;
  QCoro::Task<void> _recoverPeerAfterActivation(QString reason);

  Services _s;
  bool _wakeLockDesired = false;
  bool _wakeLockEnabled = false;
  bool _wakeLockSyncInFlight = false;
  ClockTimer* _activationRecovery = nullptr;
};

}  // namespace tamrix
