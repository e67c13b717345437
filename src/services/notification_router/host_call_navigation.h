#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// How the host call handlers open and leave the call screen: the navigation intents on the root
// navigator's router, which live above the router of events. The window wires them; a missing
// `location` reads as "no navigator".
struct HostCallNavigation {
  // The router's current location; none without a navigator.
  std::function<std::optional<QString>()> location;
  // Opens "/call" replacing the location; false when the intents held it back.
  std::function<bool()> navigateToCall;
  // The stored return path of a call as the navigation intents normalise it.
  std::function<QString(const QString& path)> normalizeStoredCallReturnPath;
  // A return path fitted to the window's layout.
  std::function<QString(const QString& path)> resolveReturnPathForLayout;
  // The router's `go` (replaces the location).
  std::function<void(const QString& location)> go;
};

}  // namespace tamrix
