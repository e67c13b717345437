#pragma once

#include "calls/core/state/call_media_ports.h"
#include "navigation/navigation_context.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class HostChannel;
}
class ApiService;
class CallControls;
class CallLog;
class CallMembership;
class CallPanelSync;
class CallService;
class CallServiceEncryption;
class CallServiceTransport;
class CallSummarySender;
class CallSurfaces;
class Clock;
class WebRTCService;
struct CallSessionState;

// What the user and the call's members do inside a call: the in-call controls, the group
// membership, the call's surfaces (its screen and overlay), the host's floating call window and
// the summary posted into the chat at the call's end.
class CallServiceInCall : public QObject {
  Q_OBJECT
public:
  struct Services {
    CallService& calls;
    CallSessionState& state;
    CallLog& log;
    Clock& clock;
    const bool& disposed;
    CallServiceEncryption& keys;
    CallServiceTransport& transport;
    ApiService& api;
    // Read on each use, as the phase change reads them.
    const CallMediaPorts& media;
    WebRTCService* webrtc = nullptr;
    platform::HostChannel* host = nullptr;
    std::function<NavigationContext()> navigation{};
    // The detail status follows a direct peer that left and comes back.
    std::function<void()> syncDetailStatus{};
  };

  explicit CallServiceInCall(Services services, QObject* parent = nullptr);
  ~CallServiceInCall() override;

  CallControls& controls() { return *_controls; }
  const CallControls& controls() const { return *_controls; }
  CallMembership& membership() { return *_membership; }
  const CallMembership& membership() const { return *_membership; }
  CallSurfaces& surfaces() { return *_surfaces; }
  const CallSurfaces& surfaces() const { return *_surfaces; }
  CallSummarySender& summaries() { return *_summaries; }
  CallPanelSync& panel() { return *_panel; }

private:
  void _buildControls();
  void _buildMembership();
  void _buildSurfacesAndSummaries();
  void _buildPanel();
  void _syncLocalParticipantMediaState();
  void _syncDevices(const QString& reason);

  Services _s;
  std::unique_ptr<CallPanelSync> _panel;
  std::unique_ptr<CallControls> _controls;
  std::unique_ptr<CallMembership> _membership;
  std::unique_ptr<CallSurfaces> _surfaces;
  std::unique_ptr<CallSummarySender> _summaries;
};

}  // namespace tamrix
