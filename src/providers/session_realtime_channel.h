#pragma once

#include "core/json.h"

#include <QString>

#include <functional>

namespace tamrix {

// The realtime channel as the session drives it: connect after sign-in, disconnect at sign-out,
// and handlers per event type (given the event's data object, or the whole event without one).
class SessionRealtimeChannel {
public:
  using EventHandler = std::function<void(const Json& data)>;

  virtual ~SessionRealtimeChannel() = default;

  // Failures stay inside the channel.
  virtual void connectWebSocket() = 0;
  virtual void disconnectWebSocket() = 0;
  // Returns a handle for `offWebSocketEvent`.
  virtual int onWebSocketEvent(const QString& type, EventHandler handler) = 0;
  virtual void offWebSocketEvent(const QString& type, int handle) = 0;
};

}  // namespace tamrix
