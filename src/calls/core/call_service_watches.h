#pragma once

#include "calls/core/state/call_media_ports.h"

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

namespace tamrix {

class CallEncryptionManager;
class CallIncomingFlow;
class CallLog;
class CallPhaseWatchdog;
class CallService;
class CallServiceEncryption;
class CallStatusPoller;
class Clock;
class WebRTCService;
struct CallSessionState;

// What watches over a running call: the poll of its status on the server, which also keeps the
// call keys moving, and the phase watchdog that ends or recovers a call stuck in a phase.
class CallServiceWatches : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    // Read on each use, as the phase change reads them.
    const CallMediaPorts& media;
    CallEncryptionManager* encryption = nullptr;
    WebRTCService* webrtc = nullptr;
    // The incoming invite side; none until it is built.
    std::function<CallIncomingFlow*()> incoming{};
    std::function<std::vector<int64_t>()> webRtcPeers{};
  };

  explicit CallServiceWatches(Services services, QObject* parent = nullptr);
  ~CallServiceWatches() override;

  CallStatusPoller& statusPoller() { return *_poller; }
  CallPhaseWatchdog& watchdog() { return *_watchdog; }

private:
  void _buildStatusPoller();
  void _buildWatchdog();
  bool _hasMediaReadyPeerForConnectedPhase() const;

  Services _s;
  std::unique_ptr<CallStatusPoller> _poller;
  std::unique_ptr<CallPhaseWatchdog> _watchdog;
};

}  // namespace tamrix
