#pragma once

#include "features/accounts/header_actions_controller.h"

#include <functional>

namespace tamrix {

class AccountProfilesService;
class ApiService;
class Clock;
class AuthProvider;
class ConnectivityProvider;
class LocalCacheService;
class Router;
class ThemeProvider;

// The header actions' ports onto the window's session, connection state, theme, saved accounts
// and router, and the signals that make the header repaint.
class HeaderActionsPorts {
public:
  struct Sources {
    AuthProvider& auth;
    ConnectivityProvider& connectivity;
    AccountProfilesService& profiles;
    Router& router;
    ApiService& api;
    Clock& clock;
    ThemeProvider* theme = nullptr;
    LocalCacheService* localCache = nullptr;
  };

  // A controller over `sources` that repaints on every change of the session, the connection and
  // the theme.
  static HeaderActionsController* make(const Sources& sources, std::function<bool()> isSplit);
};

}  // namespace tamrix
