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
  // The Secret Service is on the bus and answers a request within `timeout` (the request may start it).
  static bool secretServiceAnswers(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
};

}  // namespace tamrix
