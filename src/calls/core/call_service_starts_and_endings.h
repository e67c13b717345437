#pragma once

#include "calls/core/flows/call_media_access.h"
#include "calls/core/state/call_media_ports.h"
#include "services/call_events/call_invite.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class CallHangupFlow;
class CallLog;
class CallService;
class CallServiceEncryption;
class CallServicePhases;
class CallStartFlow;
class CallStateMachineShadow;
class Clock;
class PendingHangupQueue;
struct CallSessionState;

// The calls the user places and ends: the outgoing start with its media access, and the
// hang-up, cancel and decline with the persisted queue of the hang-ups the server has not
// confirmed yet.
class CallServiceStartsAndEndings : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    CallServicePhases& phases;
    CallStateMachineShadow& phaseGuard;
    ApiService& api;
    // Read on each use, as the phase change reads them.
    const CallMediaPorts& media;
    platform::Preferences* preferences = nullptr;
    CallMediaAccess::Ports localMedia{};
  };

  explicit CallServiceStartsAndEndings(Services services, QObject* parent = nullptr);
  ~CallServiceStartsAndEndings() override;

  CallMediaAccess& mediaAccess() { return *_mediaAccess; }
  PendingHangupQueue& hangupQueue() { return *_hangupQueue; }
  CallStartFlow& starts() { return *_start; }
  CallHangupFlow& endings() { return *_hangup; }

private:
  void _buildStart();
  void _buildHangup();
  // An accept nobody awaits: its early refusals are logged.
  static QCoro::Task<void> _runAccept(QPointer<CallServiceStartsAndEndings> self, CallInvite invite, bool withVideo);

  Services _s;
  std::unique_ptr<CallMediaAccess> _mediaAccess;
  std::unique_ptr<PendingHangupQueue> _hangupQueue;
  std::unique_ptr<CallStartFlow> _start;
  std::unique_ptr<CallHangupFlow> _hangup;
};

}  // namespace tamrix
