#pragma once

#include "services/realtime/realtime_handler.h"

#include <QString>

namespace tamrix {

// The realtime channel as the chat facade offers it to the rest of the program (the connection
// autopilot, the notification router, controllers): connect, state and listeners per event type.
class RealtimeChannel {
public:
  virtual ~RealtimeChannel() = default;

  virtual void connectWebSocket() = 0;
  virtual void disconnectWebSocket() = 0;
  virtual bool isWebSocketConnected() const = 0;
  virtual bool isWebSocketConnecting() const = 0;
  virtual void onWebSocketEvent(const QString& type, RealtimeHandler handler) = 0;
  virtual void offWebSocketEvent(const QString& type, const RealtimeHandler& handler) = 0;
};

}  // namespace tamrix
