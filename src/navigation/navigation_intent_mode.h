#pragma once

#include <QString>

namespace tamrix {

// How a conversation (or the call screen) is put on screen.
enum class NavigationIntentMode {
  auto_,    // chosen from the current location: `replace` over a chat-like location, `stack` elsewhere
  stack,    // pushed over the current route
  replace,  // the router popped back to its first route, then it goes to the location
};

// The member's name as diagnostic lines show it: "auto", "stack", "replace".
inline QString navigationIntentModeName(NavigationIntentMode mode) {
  switch (mode) {
    case NavigationIntentMode::auto_:
      return QStringLiteral("auto");
    case NavigationIntentMode::stack:
      return QStringLiteral("stack");
    case NavigationIntentMode::replace:
      return QStringLiteral("replace");
  }
  return QStringLiteral("auto");
}

}  // namespace tamrix
