#pragma once

#include <QString>

#include <chrono>

namespace tamrix {

// Questions to the desktop session's message bus.
class SessionBusProbe {
public:
  static constexpr const char* kSecretService = "org.freedesktop.secrets";
  static constexpr const char* kNotifications = "org.freedesktop.Notifications";

  // The name has an owner on the session bus, or the bus can start one for it.
  static bool hasService(const QString& name);
  // The Secret Service is on the bus, answers within `timeout` (the request may start it) and has
  // a collection under the "default" alias, where items are stored: a service without one
  // cannot keep anything.
  static bool secretServiceUsable(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
};

}  // namespace tamrix
