#pragma once

#include <QPointer>
#include <QSizeF>

#include <functional>
#include <optional>

namespace tamrix {

class CallNavigationPort;
class Router;

// What a navigation intent reads of the view that asks for it: the window's router (an intent
// without one does nothing), the logical size of its window, and the call service of the window's
// registry.
struct NavigationContext {
  QPointer<Router> router;
  // Nullopt when the size cannot be read.
  std::function<std::optional<QSizeF>()> windowSize;
  // Null when the registry has no call service; it may also throw.
  std::function<CallNavigationPort*()> callService;
};

}  // namespace tamrix
