#pragma once

#include "core/json.h"

#include <functional>
#include <memory>

namespace tamrix {

// A listener of one realtime event type. Listeners are held by shared pointer so that the same
// listener can be registered, found again and removed one registration at a time.
using RealtimeHandlerFn = std::function<void(const Json& payload)>;
using RealtimeHandler = std::shared_ptr<const RealtimeHandlerFn>;

inline RealtimeHandler makeRealtimeHandler(RealtimeHandlerFn fn) {
  return std::make_shared<const RealtimeHandlerFn>(std::move(fn));
}

}  // namespace tamrix
