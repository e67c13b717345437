/*
 * Supplies the signaling service with the state to report for it, and decides from preferences and
 * permission whether signaling should start on QUIC.
 */
#include "calls/transport/call_transport_coordinator.h"

#include "calls/keys/call_encryption_manager.h"
#include "calls/signaling/call_signaling_service.h"
#include "config/quic_routing_config.h"

namespace tamrix {

CallTransportRuntimeState CallTransportCoordinator::stateFor(bool forceLegacy, CallTransportMode mode) {
  if (forceLegacy) return CallTransportRuntimeState::fallback;
  // resolve hands out a WebSocket service in either mode, so a wish for QUIC is reported as
  // degraded; a forced legacy transport is fallback whatever the mode.
  return mode == CallTransportMode::quic ? CallTransportRuntimeState::degraded : CallTransportRuntimeState::active;
}

CallTransportResolution CallTransportCoordinator::resolve(bool forceLegacy, CallTransportMode mode) const {
  return CallTransportResolution{std::make_shared<CallSignalingService>(_api, _clock), stateFor(forceLegacy, mode),
                                 QStringLiteral("WebSocket")};
}

bool CallTransportCoordinator::shouldStartOnQuic(const platform::Preferences* preferences, bool quicPermitted) {
  if (!preferences || !quicPermitted) return false;
  return QuicRoutingConfig::isQuicDesiredForService(*preferences, QuicServiceKind::callsSignaling);
}

}  // namespace tamrix
