#pragma once

#include <QPointer>

namespace tamrix {

class Router;

// The root navigator of the main window, for code without a view of its own (notification
// handling, the navigation intents). The window sets it whenever it attaches a router and clears it
// when it goes; a router that is destroyed without that reads as none.
class AppNavigator {
public:
  static AppNavigator& instance();

  Router* router() const { return _router.data(); }
  void setRouter(Router* router) { _router = router; }
  // Clears the router only when it is still `router`, so a window that goes late does not take
  // away the router of the one that replaced it.
  void clearRouter(Router* router) {
    if (_router == router) _router = nullptr;
  }

private:
  AppNavigator() = default;
  QPointer<Router> _router;
};

}  // namespace tamrix
