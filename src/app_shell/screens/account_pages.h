#pragma once

#include "features/settings/backup_flow_controller.h"
#include "router/page_spec.h"

#include <QString>

#include <functional>

class QWidget;

namespace tamrix {

namespace platform {
class Preferences;
}
class AccountProfilesService;
class ApiService;
class AppIconProvider;
class AuthProvider;
class Clock;
class DeviceIdHelper;
class Router;
class SecureStorageService;
class ServerProvider;
class ThemeAnimator;
class TokenManager;

// What the account pages are built from; the window's service graph fills it.
struct AccountPageServices {
  Router& router;
  ThemeAnimator& theme;
  Clock& clock;
  ApiService& api;
  AuthProvider& auth;
  AccountProfilesService& profiles;
  SecureStorageService& secureStorage;
  TokenManager& tokens;
  platform::Preferences& preferences;
  DeviceIdHelper& deviceIds;
  ServerProvider* servers = nullptr;
  AppIconProvider* icons = nullptr;
  QString appVersion;
  // What the accounts screen's backup dialogs call.
  BackupFlowController::Ports backup = {};
};

// The page factory's share for `/login` and `/account-access`: the screen of `page`, wired to the
// router (a signed-in session replaces the location with "/", a switched account with the splash
// check, the other ways push their route). Null for any other screen.
QWidget* createAccountPage(const PageSpec& page, QWidget* parent, AccountPageServices& services);

// The accounts settings: embedded in the settings pane (its rows replace the pane's section), or
// on its own page with a title bar whose back button runs `onBack`. A switched account goes to the
// splash check, a sign-out to `/splash`, adding an account pushes onboarding.
QWidget* createSettingsAccountsScreen(AccountPageServices& services, bool embedded, std::function<void()> onBack,
                                      QWidget* parent);

}  // namespace tamrix
