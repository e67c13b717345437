#pragma once

#include <QString>

#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class Clock;
class ICallSignalingService;

enum class CallTransportMode { quic, webrtc };
enum class CallTransportRuntimeState { active, degraded, fallback };

// What `CallTransportCoordinator::resolve` hands back: a fresh signaling channel, how healthy
// the transport is with it, and the label the settings show.
struct CallTransportResolution {
  std::shared_ptr<ICallSignalingService> signaling;
  CallTransportRuntimeState state = CallTransportRuntimeState::active;
  QString label;
};

// Decides which signaling channel a call runs on. A call whose route is QUIC (the QUIC settings
// or the call transport selector) and whose media QUIC may carry starts and accepts on the QUIC
// channel; every other call, every rebuild and every fallback gets a new WebSocket channel.
class CallTransportCoordinator {
public:
  CallTransportCoordinator(ApiService& api, Clock& clock) : _api(api), _clock(clock) {}

  CallTransportResolution resolve(bool forceLegacy, CallTransportMode mode) const;
  static CallTransportRuntimeState stateFor(bool forceLegacy, CallTransportMode mode);
  // The call starts (or is accepted) on the QUIC channel.
  static bool shouldStartOnQuic(const platform::Preferences* preferences, bool quicPermitted);

private:
  ApiService& _api;
  Clock& _clock;
};

}  // namespace tamrix
