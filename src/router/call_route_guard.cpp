/*
 * Decides whether the call screen may open, first by the video flags passed with the route, which
 * need no call service, then by the live call state; no service, or an exception while asking,
 * means no.
 */
#include "router/call_route_guard.h"

#include <exception>

namespace tamrix {

bool CallRouteGuard::isMacOsVideoCallExtra(const Json& extra) {
  if (!extra.is_object()) return false;
  for (const char* key : {"macosOpenExistingCall", "withVideo", "isVideo", "video"}) {
    const auto it = extra.find(key);
    if (it != extra.end() && it->is_boolean() && it->get<bool>()) return true;
  }
  return false;
}

bool CallRouteGuard::shouldAllowMacOsCallRoute(const Json& extra, const CallRouteStateLookup& lookup) {
  if (isMacOsVideoCallExtra(extra)) return true;
  if (!lookup) return false;
  try {
    const CallRouteState* calls = lookup();
    if (!calls) return false;
    if (calls->isQuicVideoMediaActive()) return true;
    if (calls->hasPendingVideoInvite()) return true;
    // A video flag counts only during an active call: enabled video without a call gives false.
    return calls->hasActiveCall() && (calls->isVideoCall() || calls->isVideoEnabled());
  } catch (const std::exception&) {
    return false;
  } catch (...) {
    return false;
  }
}

}  // namespace tamrix
