/*
 * Holds the one instance, built on the first instance() call.
 */
#include "calls/webrtc/call_warmup_service.h"

namespace tamrix {

CallWarmupService& CallWarmupService::instance() {
  static CallWarmupService service;
  return service;
}

}  // namespace tamrix
