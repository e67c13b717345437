#pragma once

#include "app_shell/startup/window_arguments.h"
#include "features/settings/backup_flow_controller.h"
#include "navigation/navigation_context.h"
#include "router/page_spec.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

namespace platform {
class ProfileChannel;
}
struct AccountPageServices;
class ApiConfigServerSelection;
class AppNotificationOverlay;
class HttpHealthProbe;
class OwnContactCardService;
struct ContactsScreenMemory;
struct BotScreenServices;
class Router;
class AppPageHost;
class BackupFlowServices;
class Clock;
class InAppNotificationHost;
class LastInputWatch;
class LinuxCallPanelHost;
class PermissionServiceGateway;
class MainWindow;
class PostFrameInitializer;
class ProcessServices;
class ServiceGraph;
class ServiceRegistry;
class StartupPermissionAudit;
class ThemeAnimator;

// The root of one window's user interface. Started by `main` with the window's first route and
// main-window flag, it builds the service graph once, publishes it in the window's registry, shows
// the routed pages with the application-wide overlays (in-app banners below the toasts) in the main
// window, and after the first frame runs the post-frame initialisation and, outside test runs, the
// start-up permission audit. When it goes it disposes the services it owns.
class StorageStatsSource;

class TamrixApp : public QObject {
  Q_OBJECT
public:
  struct Options {
    bool testMode = false;
    // In a test run, the main window's services (the notification router and what joins it) are
    // still wired, as outside one: runs of whole program instances need them.
    bool keepMainWindowWiring = false;
    // Measures the servers in the background once the graph is built.
    bool selectServer = true;
    Clock* clock = nullptr;  // the system clock when null
    // The channel between the windows of the profile (none: the window runs its calls itself).
    platform::ProfileChannel* profileChannel = nullptr;
  };

  TamrixApp(ProcessServices& services, StartupRoute route, Options options, QObject* parent = nullptr);
  ~TamrixApp() override;

  // Builds the graph and the window, shows it and registers the first-frame callback (once).
  void start();
  // The root view replaced by one with other values.
  void replace(const StartupRoute& route);

  const StartupRoute& route() const { return _route; }
  ServiceGraph& graph() const { return *_graph; }
  ServiceRegistry& registry() const { return *_registry; }
  MainWindow* window() const { return _window.get(); }
  AppPageHost* pageHost() const { return _pageHost.get(); }
  PostFrameInitializer* postFrame() const { return _postFrame.get(); }
  StartupPermissionAudit* permissionAudit() const { return _permissionAudit.get(); }
  InAppNotificationHost* inAppNotificationHost() const { return _inAppHost; }
  AppNotificationOverlay* toastOverlay() const { return _toasts; }
  // The banner "Уведомления выключены" the start-up audit shows on a desktop without a
  // notification service; its "Открыть" opens the notifications section of the settings.
  void enqueueNotificationsMissingBanner();
  // The router's current location.
  QString currentLocation() const;
  // What the navigation intents read of this window: its router, its size and its call service.
  NavigationContext navigationContext() const;

Q_SIGNALS:
  void firstFrame();
  // The router moved (also once for the first location).
  void locationChanged(const QString& location);

private:
  void _attachRouter();
  // The floating call window, the invite banner and the fallback question of the window's call
  // engine (once: at the start, or when the window takes the main window's place).
  void _buildCallParts();
  // The splash and onboarding screens, once the window's registry holds the session's ports.
  QWidget* _createStartupPage(Router& router, const PageSpec& page, QWidget* parent);
  // The account pages: sign-in by QR.
  QWidget* _createAccountPage(Router& router, const PageSpec& page, QWidget* parent);
  AccountPageServices _accountPageServices(Router& router);
  BackupFlowController::Ports _backupPorts(Router& router);
  QWidget* _createConversationPage(const PageSpec& page, QWidget* parent);
  QWidget* _createNotesBootstrapPage(Router& router, QWidget* parent);
  QWidget* _createCallPage(Router& router, const PageSpec& page, QWidget* parent);
  // The header's account avatar and theme toggle, as the stand-alone tab pages show them.
  std::function<QWidget*(QWidget* parent)> _headerActionsFor(Router& router);
  // The appearance, server, QUIC and OEM set-up screens; nullptr for any other page.
  QWidget* _createSettingsPage(Router& router, const PageSpec& page, QWidget* parent);
  // The main screen of "/", `/settings`, `/profile` and the settings sections.
  QWidget* _createMainPage(Router& router, const PageSpec& page, QWidget* parent);
  // The own contact card, made once for the window's QR screens.
  std::shared_ptr<OwnContactCardService> _ownContactCards();
  void _applyAppearance();
  void _onFirstFrame();

  ProcessServices& _services;
  StartupRoute _route;
  Options _options;
  bool _started = false;
  bool _firstFrameSeen = false;
  std::unique_ptr<ServiceGraph> _graph;
  std::unique_ptr<BackupFlowServices> _backupFlows;
  std::unique_ptr<ServiceRegistry> _registry;
  std::unique_ptr<ThemeAnimator> _themeAnimator;
  std::unique_ptr<MainWindow> _window;
  std::unique_ptr<LinuxCallPanelHost> _callPanelHost;
  std::unique_ptr<AppPageHost> _pageHost;
  InAppNotificationHost* _inAppHost = nullptr;  // a child of the window
  AppNotificationOverlay* _toasts = nullptr;    // a child of the window
  std::unique_ptr<PostFrameInitializer> _postFrame;
  std::unique_ptr<PermissionServiceGateway> _permissions;
  std::unique_ptr<LastInputWatch> _inputWatch;
  std::unique_ptr<StartupPermissionAudit> _permissionAudit;
  std::unique_ptr<ApiConfigServerSelection> _serverSelection;
  std::unique_ptr<HttpHealthProbe> _healthProbe;
  // The own contact card of the `/my-qr` page, made when the page is first opened.
  std::shared_ptr<OwnContactCardService> _ownCards;
  // The settings tab's storage figures, kept across main screens.
  QPointer<StorageStatsSource> _storageStats;
  // The last search and scroll offset of the stand-alone contacts page, kept while the process runs.
  std::unique_ptr<ContactsScreenMemory> _contactsMemory;
  // The bot pages' services of the window's router, made on first need.
  std::shared_ptr<BotScreenServices> _botServices;
  QMetaObject::Connection _routerConnection;
  QFont _baseFont;
  QString _lastLocation;
};

}  // namespace tamrix
