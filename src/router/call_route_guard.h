#pragma once

#include "core/json.h"

#include <functional>

namespace tamrix {

// What the call route needs to know of the call service before it shows the call screen.
class CallRouteState {
public:
  virtual ~CallRouteState() = default;
  virtual bool isQuicVideoMediaActive() const = 0;  // false when there is no QUIC video media
  virtual bool hasPendingVideoInvite() const = 0;   // a pending incoming invite that is a video invite
  virtual bool hasActiveCall() const = 0;
  virtual bool isVideoCall() const = 0;
  virtual bool isVideoEnabled() const = 0;
};

// Finds the call service; null when there is none. It may throw: the guard then answers false.
using CallRouteStateLookup = std::function<const CallRouteState*()>;

// The call screen is shown only for a video call (on this desktop a voice call lives in the native
// call panel); every other `/call` lands on the calls tab.
class CallRouteGuard {
public:
  // `extra` is a map in which one of `macosOpenExistingCall`, `withVideo`, `isVideo`, `video` is the
  // boolean true (the text "true" does not count).
  static bool isMacOsVideoCallExtra(const Json& extra);
  static bool shouldAllowMacOsCallRoute(const Json& extra, const CallRouteStateLookup& lookup);
};

}  // namespace tamrix
