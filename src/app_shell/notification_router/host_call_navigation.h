#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// How the host call handlers and notification taps open and leave screens: the navigation intents on the root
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

  // What notification taps use of the navigation intents: the canonical navigation payload of a
  // raw one, and opening a conversation (replacing the location, forced past the repeat checks)
  // with the route's extra: `title`, `type` and `members` when known.
  std::function<Json(const Json& payload, const QString& source)> normalizePayload;
  std::function<bool(int64_t chatId, std::optional<QString> scrollToMessageId, Json extra)> navigateToChat;
};

}  // namespace tamrix
