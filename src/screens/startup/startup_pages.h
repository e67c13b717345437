#pragma once

#include "features/settings/backup_flow_controller.h"
#include "router/page_spec.h"

class QWidget;

namespace tamrix {

namespace platform {
class Preferences;
}
class AppIconProvider;
class Clock;
class HealthProbe;
class LanguageProvider;
class OnboardingAccountCreator;
class Router;
class SplashAccounts;
class SplashServerSelection;
class SplashSession;
class ThemeAnimator;

// What the splash and onboarding pages are built from; the window's service graph fills it.
struct StartupPageServices {
  Router& router;
  ThemeAnimator& theme;
  Clock& clock;
  SplashSession& session;
  SplashServerSelection& servers;
  SplashAccounts& accounts;
  HealthProbe& health;
  OnboardingAccountCreator& accountCreator;
  LanguageProvider& language;
  platform::Preferences& preferences;
  AppIconProvider* icons = nullptr;
  QString appVersion;
  // The wizard's restore paths.
  BackupFlowController::Ports backup = {};
};

// The page factory's share for `/splash` and `/onboarding`: the screen of `page`, wired to the
// router (the splash check's destination replaces the splash route; leaving the wizard pops it, or
// goes to "/" when nothing is below). Null for any other screen.
QWidget* createStartupPage(const PageSpec& page, QWidget* parent, StartupPageServices& services);

}  // namespace tamrix
