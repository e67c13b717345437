/*
 * Builds and runs one application window: the session graph, the service registry, the main window
 * with its overlays, and the pages. start() creates them in dependency order, and the page host
 * then asks _createStartupPage() for a widget per page, which passes the work to the more specific
 * builders. The builders connect screens to services through closures, so values are read when
 * needed. When the graph replaces its router, _attachRouter() builds a new page host for it. The
 * destructor removes the views before the registry and graph they read.
 */
#include "app_shell/widgets/tamrix_app.h"

#include "app_shell/call_engine_host.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/notification_router/notification_service.h"
#include "app_shell/open_conversation.h"
#include "app_shell/page_ports.h"
#include "app_shell/ports/header_actions_ports.h"
#include "app_shell/ports/permission_service_gateway.h"
#include "app_shell/post_frame_initializer.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/account_pages.h"
#include "app_shell/screens/bot_pages.h"
#include "app_shell/screens/call_history_screen_factory.h"
#include "app_shell/screens/chat_info_screen_factory.h"
#include "app_shell/screens/chat_screen_factory.h"
#include "app_shell/screens/contact_details_screen_factory.h"
#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/screens/conversation_page.h"
#include "app_shell/screens/main_screen.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/screens/media_view_services.h"
#include "app_shell/screens/profile_screen_factory.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "app_shell/startup/startup_permission_audit.h"
#include "app_shell/widgets/backup_flow_services.h"
#include "app_shell/widgets/contact_qr_scan.h"
#include "app_shell/widgets/device_pages.h"
#include "app_shell/widgets/media_library_pages.h"
#include "app_shell/widgets/notes_local_pages.h"
#include "app_shell/widgets/security_settings_pages.h"
#include "app_shell/widgets/settings_screen_services.h"
#include "app_shell/widgets/tasks_calendar_pages.h"
#include "app_shell/widgets/window_update_ready_presenter.h"
#include "calls/core/call_service.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/accounts/widgets/header_actions.h"
#include "features/calls/screens/active_call_bar.h"
#include "features/calls/screens/call_fallback_question_host.h"
#include "features/calls/screens/call_invite_banner_host.h"
#include "features/chat/chat_service.h"
#include "features/contacts/controllers/contacts_screen_controller.h"
#include "features/contacts/screens/contact_details_navigation.h"
#include "features/main_screen/controllers/last_input_watch.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/mini_apps/screens/mini_apps_manage_screen.h"
#include "features/notes/screens/notes_chat_bootstrap_page.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "features/settings/device_optimization_helper.h"
#include "features/settings/oem_setup_controller.h"
#include "features/settings/storage_stats_source.h"
#include "features/splash/api_config_server_selection.h"
#include "features/splash/http_health_probe.h"
#include "features/splash/splash_ports.h"
#include "logging/logger.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/app_lifecycle.h"
#include "platform/app_paths.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_file_handler_host.h"
#include "providers/app_icon_provider.h"
#include "providers/call_security_control.h"
#include "providers/call_settings_reloader.h"
#include "providers/chat_folder_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/language_provider.h"
#include "providers/performance_settings_provider.h"
#include "providers/quic_settings_provider.h"
#include "providers/server_provider.h"
#include "providers/service_announcement_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "providers/update_provider.h"
#include "providers/update_provider_impl.h"
#include "responsive/breakpoints.h"
#include "router/app_router.h"
#include "router/app_routes.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/empty_page.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/qr/my_qr_code_screen.h"
#include "screens/qr/my_qr_page.h"
#include "screens/settings/interface_settings_screen.h"
#include "screens/settings/oem_setup_screen.h"
#include "screens/settings/panes/about_panel.h"
#include "screens/settings/panes/device_link_pane.h"
#include "screens/settings/panes/language_pane.h"
#include "screens/settings/panes/settings_notice_pane.h"
#include "screens/settings/panes/storage_pane.h"
#include "screens/settings/panes/update_files_pane.h"
#include "screens/settings/quic_settings_screen.h"
#include "screens/settings/server_select_screen.h"
#include "screens/startup/startup_pages.h"
#include "services/api/api_service.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/contacts_service.h"
#include "services/contacts/own_contact_card_service.h"
#include "services/host/native_document_thumbnail_service.h"
#include "services/host/parallax_provider.h"
#include "services/host/permission_service.h"
#include "services/media/network_image_cache.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/notifications/in_app_notification_factories.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/playback/chat_video_playback_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/search/recent_input_history_service.h"
#include "services/uploads/upload_queue_service.h"
#include "widgets/call_panel/call_panel_window.h"
#include "widgets/call_panel/linux_call_panel_host.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/native_menu_bar.h"
#include "widgets/notifications/app_notification_overlay.h"
#include "widgets/notifications/glass_notification_banner.h"
#include "widgets/notifications/in_app_notification_host.h"
#include "widgets/permissions/missing_permissions_dialog.h"
#include "widgets/permissions/permission_rationale_sheet.h"
#include "widgets/theme/glass_theme_follower.h"
#include "widgets/theme/theme_animator.h"

#include <QApplication>
#include <QFileDialog>
#include <QLocale>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// A tap that waited for a main screen; the router may go with its window meanwhile.
QCoro::Task<void> handlePendingNavigation(QPointer<NotificationService> router) {
  if (!router) co_return;
  auto handling = router->tryHandlePendingNavigation();
  co_await handling;
}

// The contacts' scan: the profile's QR scanner over the window, which adds the contact it reads.
ContactsScreenFactory::ScanQr contactQrScanner(QPointer<ServiceGraph> graph) {
  // Both pointers are checked when the scan is asked for, as the closure may outlive the session
  // or the window. If either is gone, no scanner opens and `handled` is not called.
  return [graph](QPointer<QWidget> window, std::function<void()> handled) {
    if (!graph || !window) return;
    ContactQrScan::Ports ports = ContactQrScan::portsOf(graph, window);
    ports.onHandled = std::move(handled);
    ContactQrScan::open(std::move(ports));
  };
}

// The notifications pane says whether the desktop's notification service is there, once the
// permission host has looked (a failed look leaves the pane's general text).
QCoro::Task<void> showNotificationService(QPointer<SettingsNoticePane> pane, PermissionService* permissions) {
  // Three outcomes are kept apart: true for a granted status, false for a missing or ungranted
  // "notification" entry, and empty when the look threw.
  std::optional<bool> running;
  try {
    auto checking = permissions->checkAllPermissionStatuses();
    const PermissionStatuses statuses = co_await checking;
    const auto found = statuses.find(QStringLiteral("notification"));
    running = found != statuses.end() && PermissionService::isGrantedStatus(found->second);
  } catch (...) {
    running.reset();
  }
  // The pane may have been closed while the host was looking, so its pointer is tested after the
  // wait and not before it.
  if (pane && running) pane->setNotificationServiceRunning(*running);
}

// Whatever the answer, the request follows: the sheet only explains it.
QCoro::Task<void> showPermissionRationale(QPointer<MainWindow> window, QStringList names) {
  auto sheet = PermissionRationaleSheet::show(window.data(), std::move(names));
  co_await sheet;
}

QCoro::Task<void> showMissingPermissions(QPointer<MainWindow> window, QStringList names,
                                         PermissionService* permissions) {
  // The callback opens the settings pane the person picks in the dialog. It holds a raw pointer,
  // so the permission service must outlive the dialog.
  auto dialog = MissingPermissionsDialog::show(window.data(), names, [permissions](const QString& pane) {
    PermissionServiceGateway::openPrivacyPane(permissions, pane);
  });
  co_await dialog;
}

// "moveToBackground" on the lifecycle channel; a host error comes back as the exception.
QCoro::Task<void> moveToBackground(platform::HostChannel* host) {
  auto call = host->invoke(QStringLiteral("lifecycle"), QStringLiteral("moveToBackground"));
  co_await call;
}

// A contact who is already in the book counts as added.
QCoro::Task<void> addContactBack(QPointer<ContactsService> book, QString slotId) {
  // Throwing makes the task fail for whoever awaits it; a plain return would look like a contact
  // that was added.
  if (!book) throw std::runtime_error("contacts are gone");
  auto adding = book->addContactByCode(slotId, true);
  co_await adding;
}

// The question before this window's account approves another device's QR sign-in, over the
// window the person is looking at; a window that is gone declines.
QCoro::Task<bool> confirmQrSignIn(QString title, QString message) {
  QPointer<QWidget> window = QApplication::activeWindow();
  if (!window) co_return false;
  ConfirmDialog::Options options;
  options.title = title;
  options.message = message;
  options.confirmLabel = QStringLiteral("Подтвердить");
  options.titleIcon = GlassIcon::warning;
  auto asking = ConfirmDialog::show(window, options);
  const std::optional<bool> answer = co_await asking;
  // A dialog closed without an answer gives an empty result, which declines just as a refusal
  // does.
  co_return answer.value_or(false);
}

}  // namespace

// Only stores its inputs. Nothing is built until start(), so replace() can still change the route
// before that.
TamrixApp::TamrixApp(ProcessServices& services, StartupRoute route, Options options, QObject* parent)
    : QObject(parent), _services(services), _route(std::move(route)), _options(options) {
  // A clock passed in the options wins over the process clock. From here on the pointer is set,
  // which the later code relies on when it dereferences _options.clock without a check.
  if (!_options.clock) _options.clock = &_services.clock();
}

// The order is deliberate. The audit and the post-frame steps go first, as they work on the window
// and the services; then the pages, the window around them and the theme animator they use. The
// graph is disposed while the registry still exists and destroyed last, because the registry's
// entries were published from it. Each step also copes with a window that was never started.
TamrixApp::~TamrixApp() {
  QObject::disconnect(_routerConnection);
  _permissionAudit.reset();
  _postFrame.reset();
  _pageHost.reset();
  _window.reset();
  _themeAnimator.reset();
  // The scoped language is process-wide state. It is cleared only if it still points to this
  // window's provider, so another window that has set its own since then keeps it. This has to run
  // before the registry is reset, as the comparison reads from it.
  if (_registry && LanguageProvider::scoped() == _registry->read<LanguageProvider>())
    LanguageProvider::setScoped(nullptr);
  if (_graph) _graph->dispose();
  _registry.reset();
  _graph.reset();
}

void TamrixApp::enqueueNotificationsMissingBanner() {
  InAppNotificationService* banners = _services.inAppNotifications();
  if (!banners) return;
  // The desktop has no settings page of its own for an application's notifications: the program's
  // notifications section says what is missing and where to look.
  QPointer<TamrixApp> self(this);
  // The banner queue belongs to the process services and not to this window, so the banner's
  // action may be called after the window is gone. The guarded pointer makes it do nothing then.
  InAppNotifications::permissionMissing(*banners, [self] {
    if (self && self->_graph)
      self->_graph->appRouter().router().go(AppRoutes::settingsSection(QStringLiteral("notifications_diag")));
  });
}

// Empty until start() has built the graph. The location is read from the router current at the
// moment of the call.
QString TamrixApp::currentLocation() const {
  if (!_graph) return {};
  return _graph->appRouter().router().location();
}

// The context carries a plain router pointer that is right at the time of the call, and the graph
// may replace its router later. That is why the page builders hand out closures that call this
// method again and do not store one context.
NavigationContext TamrixApp::navigationContext() const {
  NavigationContext context;
  if (_graph) context.router = &_graph->appRouter().router();
  QPointer<MainWindow> window = _window.get();
  // Read at each call, so a resized window is measured at its present size. No window gives no
  // size, which is different from a size of zero.
  context.windowSize = [window]() -> std::optional<QSizeF> {
    if (!window) return std::nullopt;
    return QSizeF(window->size());
  };
  // The cast is there because a QPointer to this object needs a non-const pointer; the closure
  // only reads through it.
  QPointer<TamrixApp> app = const_cast<TamrixApp*>(this);
  // The call service is looked up at the time of use, so a context made before the service was
  // registered still finds it afterwards.
  context.callService = [app]() -> CallNavigationPort* {
    return app && app->_registry ? app->_registry->read<CallNavigationPort>() : nullptr;
  };
  return context;
}

// Runs once; later calls return at once. The steps depend on each other: the graph fills the
// registry, the registry supplies the theme and language, these shape the application font before
// the window exists, and the router's page host needs both the window and the registry. The
// overlays come after that, and showing the window comes last.
void TamrixApp::start() {
  if (_started) return;
  _started = true;
  remoteLogger().i(QStringLiteral("🚀 STARTUP: root_object"));

  ServiceGraph::Options graphOptions;
  graphOptions.initialRoute = _route.initialRoute;
  graphOptions.isMainWindow = _route.isMainWindow;
  // Test mode reaches the graph only if the main window wiring is not to be kept. With testMode
  // and keepMainWindowWiring both true, the graph is built as in a normal run (true && !true is
  // false), while this method still leaves out the menu bar, the save dialog and the permission
  // audit.
  graphOptions.testMode = _options.testMode && !_options.keepMainWindowWiring;
  graphOptions.selectServer = _options.selectServer;
  graphOptions.confirmQrSignIn = [](QString title, QString message) { return confirmQrSignIn(title, message); };
  graphOptions.profileChannel = _options.profileChannel;
  _graph = std::make_unique<ServiceGraph>(_services, graphOptions);
  _graph->build();
  MediaViewServices::installDefaults(*_graph);
  // The unread counters follow the application's state (active, inactive, hidden, suspended).
  AppLifecycle::instance().followApplicationState();
  // The handler uses _window and _registry, neither of which exists at this point. Both must be in
  // place before the graph announces a replaced router; the first attachment is made by hand
  // further down.
  connect(_graph.get(), &ServiceGraph::appRouterReplaced, this, [this] { _attachRouter(); });

  _registry = std::make_unique<ServiceRegistry>();
  _graph->publish(*_registry);

  // The window reads the theme and the language at once; the other entries wait for a screen.
  ThemeProvider* theme = _registry->read<ThemeProvider>();
  LanguageProvider* language = _registry->read<LanguageProvider>();
  LanguageProvider::setScoped(language);
  _themeAnimator = std::make_unique<ThemeAnimator>(*theme);
  // Taken before the first _applyAppearance(), which changes the application font. Read later, it
  // would already be scaled and the scale would pile up: 10 pt at 1.2 gives 12 pt, and the next
  // change would give 14.4 pt.
  _baseFont = QApplication::font();
  connect(theme, &ThemeProvider::changed, this, [this] { _applyAppearance(); });
  connect(language, &LanguageProvider::changed, this, [this] { _applyAppearance(); });
  _applyAppearance();

  // Created after the appearance was applied, so its widgets begin with the scaled font and the
  // chosen locale.
  _window = std::make_unique<MainWindow>();
  if (!_options.testMode) {
    _window->setMenuBar(new NativeMenuBar(_services.hostChannel()));
    QPointer<MainWindow> owner = _window.get();
    // The window is held by a guarded pointer because the host channel belongs to the process
    // services. If the window is gone, the dialog opens without a parent.
    platform::LinuxFileHandlerHost::installSaveAs(_services.hostChannel(), [owner](const QString& fileName) {
      // Only the part after the last slash is offered as the name: "reports/may.pdf" is suggested
      // as "may.pdf" in the download folder. A cancelled dialog gives an empty path, which is
      // returned as no choice.
      const QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/') +
                            fileName.section(QLatin1Char('/'), -1);
      const QString chosen = QFileDialog::getSaveFileName(owner.data(), QStringLiteral("Сохранить как"), start);
      return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
    });
  }
  // The first attachment. It needs the window's page stack and the registry, so it cannot move
  // further up.
  _attachRouter();

  PerformanceSettingsProvider* performance = _registry->read<PerformanceSettingsProvider>();
  // Every glass view of the window follows the theme and the performance settings.
  GlassThemeFollower::follow(_window->themeHost(), theme, performance);
  QWidget* layer = _window->overlayHost();
  if (InAppNotificationService* banners = _services.inAppNotifications()) {
    _inAppHost = new InAppNotificationHost(*banners, *_themeAnimator, performance, layer);
    // The banners take room of their own under the page: none lies over a field or a button.
    _inAppHost->setTakesRoom(true);
    _window->setBannerStrip(_inAppHost);
    // The router is looked up at each tap, so banners keep working after the graph has replaced
    // it.
    _inAppHost->setRouteOpener([this](const QString& route) { _graph->appRouter().router().go(route); });
  }
  // The incoming-call banner and the active-call bar of the call screens, between the banners
  // and the toasts; both take no room.
  if (_graph->hasCallService()) _buildCallParts();
  // Built whether or not this window has a call service; the overlay layer owns it.
  new ActiveCallBar(layer);
  // The toasts lie over the whole window, the dialogs, sheets and menus laid over it included.
  _toasts = new AppNotificationOverlay(AppNotificationService::instance(), *_themeAnimator, _window.get());
  // A window that takes the place of the profile's main window when that one ends gets the
  // call's parts then, as a start in its place would have built them.
  connect(_graph.get(), &ServiceGraph::callEngineBuilt, this, [this] {
    // Keeps the stored route in step with the window's new role.
    _route.isMainWindow = true;
    // Does nothing if the parts were already built at the start.
    _buildCallParts();
    // The call's parts are newer than the toasts here, so the toasts are raised again to stay on
    // top.
    if (_toasts) _toasts->raise();
  });

  if (performance) {
    // Covers changes of the setting while a page host is in place. _attachRouter() reads the same
    // setting for each new host, so both places have to stay in agreement.
    auto applyMotion = [this, performance] {
      if (_pageHost) _pageHost->setReducedMotion(performance->effectiveReduceAnimations());
    };
    connect(performance, &PerformanceSettingsProvider::changed, this, applyMotion);
    applyMotion();
  }

  // Only prepared here; _onFirstFrame() runs the steps, so that they do not hold up the first
  // painting of the window.
  _postFrame = std::make_unique<PostFrameInitializer>(
      PostFrameInitializer::standardSteps(_services, remoteLogger(), _graph->offlineQueueWiring(),
                                          _graph->notificationService(), &_graph->notes()),
      *_options.clock);
  // In test mode the audit pointer stays null.
  if (!_options.testMode) {
    _permissions = std::make_unique<PermissionServiceGateway>(_services.permissions());
    StartupPermissionAudit::Hooks hooks;
    QPointer<MainWindow> window = _window.get();
    hooks.rootShown = [window] { return window && window->isVisible(); };
    hooks.hasNavigator = [window] { return window && window->isVisible(); };
    QPointer<TamrixApp> app(this);
    hooks.enqueueMissingBanner = [app] {
      if (app) app->enqueueNotificationsMissingBanner();
    };
    hooks.showRationale = [window](QStringList names) { return showPermissionRationale(window, std::move(names)); };
    // The audit's hook keeps a raw pointer to this watch, so the watch must live longer. The
    // destructor resets the audit explicitly, while the watch goes later with the remaining
    // members.
    _inputWatch = std::make_unique<LastInputWatch>(*_options.clock);
    LastInputWatch* watch = _inputWatch.get();
    hooks.sinceLastInput = [watch] { return watch->sinceLastInput(); };
    PermissionService* permissions = &_services.permissions();
    hooks.showMissingPermissionsDialog = [window, permissions](QStringList names) {
      return showMissingPermissions(window, std::move(names), permissions);
    };
    _permissionAudit = std::make_unique<StartupPermissionAudit>(*_permissions, *_options.clock, hooks);
  }

  QPointer<TamrixApp> guard(this);
  // Registered before show(), so the first painted frame cannot pass unnoticed. The scheduler is a
  // process-wide object and may call back after this window is gone, hence the guard.
  FrameScheduler::instance().addPostFrameCallback([guard] {
    if (guard) guard->_onFirstFrame();
  });
  _window->show();
}

// Reached from start() and again when the graph reports a call engine built later. The existing
// panel host serves as the mark that the work is done, so a second call adds no second banner or
// question host.
void TamrixApp::_buildCallParts() {
  if (_callPanelHost || !_graph->hasCallService()) return;
  // The floating call window answers the call service over the host channel, in the window's
  // theme. A voice call has no other screen, so test mode keeps it too. A window whose calls
  // run in the profile's main window shows none.
  // Asked also while the window is being destroyed (its hiding as a plain widget reaches the
  // host's watch): by then it is no main window any more, which the cast tells.
  QPointer<QWidget> owner = _window.get();
  _callPanelHost = std::make_unique<LinuxCallPanelHost>(
      _services.hostChannel(),
      [owner]() -> QWidget* {
        auto* window = qobject_cast<MainWindow*>(owner.data());
        return window ? window->themeHost() : nullptr;
      },
      *_options.clock);
  // An engine host is not given in every window with calls, so the raise hook is optional.
  if (CallEngineHost* engine = _graph->callEngineHost()) {
    // A call placed or opened from another window of the profile shows in this one: its call
    // window, and this window when it shows the call screen.
    QPointer<TamrixApp> app(this);
    // The engine may call this at any later time, so the app is checked first and the panel and
    // window are fetched anew at each call.
    engine->setRaiseWindow([app] {
      if (!app) return;
      // The call panel and the main window are decided separately, and both can come forward. A
      // hidden panel is not shown by this. The main window is raised only if its location begins
      // with "/call"; on "/?tab=3", for example, it stays where it is.
      if (CallPanelWindow* panel = app->_callPanelHost ? app->_callPanelHost->window() : nullptr;
          panel && panel->isVisible()) {
        panel->raise();
        panel->activateWindow();
      }
      MainWindow* window = app->_window.get();
      if (window && app->currentLocation().startsWith(QStringLiteral("/call"))) {
        window->show();
        window->raise();
        window->activateWindow();
      }
    });
  }
  QWidget* layer = _window->overlayHost();
  // No pointer is kept: the overlay layer is the parent and deletes both hosts with the window.
  new CallInviteBannerHost(&_graph->callScreen(), layer);
  // The call's plaintext fallback question opens over whatever the window shows.
  new CallFallbackQuestionHost(&_graph->callScreen(), layer);
}

// A conversation needs open arguments with a positive chat id and a built graph. Otherwise null is
// returned and no page is made; an id of 0 is refused just like a negative one.
QWidget* TamrixApp::_createConversationPage(const PageSpec& page, QWidget* parent) {
  const auto* args = page.argsAs<ChatOpenRequest>();
  if (!args || args->chatId <= 0 || !_graph) return nullptr;
  ConversationPage::Options options;
  if (_registry) {
    options.theme = _registry->read<ThemeProvider>();
    options.interface = _registry->read<InterfaceSettingsProvider>();
  }
  QPointer<TamrixApp> app(this);
  options.navigation = [app] { return app ? app->navigationContext() : NavigationContext{}; };
  // The conversation's chain and its screen live and go with the page.
  auto* widget = new ConversationPage(*_graph, *args, options, parent);
  // The page remembers the spec it was built from, in addition to the request taken out of it.
  widget->setPageSpec(page);
  return widget;
}

// Returns null for a route that has no settings screen here, and also if a needed provider or the
// session is missing. _createStartupPage() relies on this: it tries this method and goes on to its
// next choice when nothing comes back.
QWidget* TamrixApp::_createSettingsPage(Router& router, const PageSpec& page, QWidget* parent) {
  if (!_registry || !page.route) return nullptr;
  Router* nav = &router;
  // Back to where the person came from; with nothing below, `fallback`.
  const auto back = [nav](QString fallback) {
    // Whether there is a page to return to is asked at the click and not when the screen is built,
    // because the stack may change in between. A settings page opened directly has nothing below
    // it and goes to the fallback, such as "/?tab=3".
    return [nav, fallback] {
      if (nav->canPop()) {
        nav->pop();
      } else {
        nav->go(fallback);
      }
    };
  };
  // The settings routes arrive as the main screen on the settings tab with their section; until
  // the main screen exists their screens show stand-alone.
  const RouteId route = *page.route;
  // Both the route and the screen kind are compared, since the same route can come with different
  // kinds: here it arrives as the main screen and is shown as a page of its own.
  if (route == RouteId::settingsInterface && page.screen == ScreenKind::main) {
    auto* theme = _registry->read<ThemeProvider>();
    auto* interface = _registry->read<InterfaceSettingsProvider>();
    if (!theme || !interface) return nullptr;
    InterfaceSettingsScreen::Options options;
    options.onBack = back(QStringLiteral("/?tab=3"));
    options.clock = _options.clock;
    options.icons = _registry->read<AppIconProvider>();
    return new InterfaceSettingsScreen(*theme, *interface, options, parent);
  }
  if (route == RouteId::server && page.screen == ScreenKind::main) {
    auto* servers = _registry->read<ServerProvider>();
    if (!servers) return nullptr;
    ServerSelectScreen::Options options;
    options.onBack = back(QStringLiteral("/login"));
    options.onContinue = [nav] { nav->go(QStringLiteral("/login")); };
    return new ServerSelectScreen(*servers, options, parent);
  }
  // The list of mini apps is read over the session's REST client, so the page is offered only with
  // a session.
  if (route == RouteId::settingsMiniApps && page.screen == ScreenKind::miniAppsManage && _graph &&
      _graph->auth().hasSession()) {
    auto api = std::make_shared<MiniAppsApi>(_graph->api());
    return new MiniAppsManageScreen(std::move(api), {back(QStringLiteral("/?tab=3"))}, parent);
  }
  if (route == RouteId::settingsQuic && page.screen == ScreenKind::quicSettings) {
    auto* quic = _registry->read<QuicSettingsProvider>();
    if (!quic) return nullptr;
    QuicSettingsScreen::Options options;
    options.onBack = back(QStringLiteral("/?tab=3"));
    options.callSettings = _registry->read<CallSecurityControl>();  // the call settings reload after a routing change
    return new QuicSettingsScreen(*quic, options, parent);
  }
  if (route == RouteId::devices && _graph && _graph->auth().hasSession()) {
    // The test above looks at the route alone, so the page may carry another screen kind. The spec
    // is rebuilt with the devices kind and without arguments before it is handed on.
    return DevicePages::create(*_graph, router, PageSpec{page.route, ScreenKind::devices, {}, {}, {}, {}}, parent);
  }
  // _accountPageServices() dereferences the graph and the theme animator, so both are tested
  // before it is called.
  if (route == RouteId::settingsAccounts && page.screen == ScreenKind::main && _graph && _themeAnimator) {
    AccountPageServices services = _accountPageServices(router);
    return createSettingsAccountsScreen(services, false, back(QStringLiteral("/?tab=3")), parent);
  }
  if (route == RouteId::settingsE2e || route == RouteId::settingsCallsSecurity) {
    // The QUIC settings are pushed and do not replace the page, so going back returns to the
    // security screen.
    SecuritySettingsServices security{_services, *_registry, _graph.get(),
                                      [nav] { nav->push(QStringLiteral("/settings/network/quic")); }};
    if (route == RouteId::settingsE2e)
      return createE2eSettingsScreen(security, false, back(QStringLiteral("/?tab=3")), parent);
    return createCallSecurityScreen(security, false, back(QStringLiteral("/?tab=3")), parent);
  }
  if (route == RouteId::oemSetup && page.screen == ScreenKind::oemSetup) {
    const auto* args = page.argsAs<OemSetupPageArgs>();
    // The holder is the parent of the helper, the controller and the screen. Closing the page
    // deletes all three together, so none of them is left with a reference to another that has
    // gone.
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // The helper and the controller live with the page.
    auto* helper = new DeviceOptimizationHelper(_services.preferences(), *_options.clock, holder);
    OemSetupController::Navigation navigation{[nav] { nav->go(QStringLiteral("/")); }, back(QStringLiteral("/"))};
    // A page opened without arguments reports "settings" as its source.
    auto* controller =
        new OemSetupController(*helper, navigation, args ? args->source : QStringLiteral("settings"), holder);
    layout->addWidget(new OemSetupScreen(*controller, holder));
    // Loading starts after the screen has been built on the controller, so the screen is there to
    // show the result.
    controller->load();
    return holder;
  }
  return nullptr;
}

// Bundles references for the account pages. The graph and the theme animator are dereferenced
// without a check, so callers test both first. The values are given by position and must keep the
// order of the struct's fields. The server and icon providers are passed as pointers and may be
// null.
AccountPageServices TamrixApp::_accountPageServices(Router& router) {
  return AccountPageServices{router,
                             *_themeAnimator,
                             *_options.clock,
                             _graph->api(),
                             _graph->auth(),
                             _services.accountProfiles(),
                             _services.secureStorage(),
                             _services.tokens(),
                             _services.preferences(),
                             _services.deviceIds(),
                             _registry->read<ServerProvider>(),
                             _registry->read<AppIconProvider>(),
                             AppConfig::appVersion(),
                             _backupPorts(router)};
}

// The flows object is created on first use and kept, because the main page's settings, the account
// pages and the startup pages all take ports from it. The ports themselves are made anew for the
// router given. Without a graph the ports are empty.
BackupFlowController::Ports TamrixApp::_backupPorts(Router& router) {
  if (!_graph) return {};
  if (!_backupFlows) {
    _backupFlows = std::make_unique<BackupFlowServices>(
        BackupFlowServices::Deps{_services.secureStorage(), _services.tokens(), _services.hostChannel(), _graph->auth(),
                                 _graph->unifiedDecrypt(), AppConfig::appVersion(), QPointer<QWidget>(_window.get())});
  }
  return _backupFlows->ports(router);
}

QWidget* TamrixApp::_createAccountPage(Router& router, const PageSpec& page, QWidget* parent) {
  if (!_graph || !_themeAnimator) return nullptr;
  AccountPageServices services = _accountPageServices(router);
  return createAccountPage(page, parent, services);
}

// One service is shared by the QR page and the profile and QR sections of the main page. Shared
// ownership lets a page that still uses it keep it alive. The ApiService is read once, at the
// first call, and not looked up again later.
std::shared_ptr<OwnContactCardService> TamrixApp::_ownContactCards() {
  if (!_ownCards) {
    _ownCards = std::make_shared<OwnContactCardService>(
        OwnContactCardService::Deps{&_services.encryption(), &_services.e2eSecrets(), &_services.keys(),
                                    &_services.deviceIds(), _registry->read<ApiService>(), _options.clock});
  }
  return _ownCards;
}

// Fills the main screen's services and registers a builder for each settings section; a builder
// receives its pane as parent. Many entries depend on a provider, the graph or a session being
// there now, and are left out otherwise. The raw registry, services and router pointers in the
// closures hold only because the destructor removes the pages before those objects.
QWidget* TamrixApp::_createMainPage(Router& router, const PageSpec& page, QWidget* parent) {
  ServiceRegistry* registry = _registry.get();
  ProcessServices* services = &_services;
  MainScreen::Services main;
  main.router = &router;
  main.clock = _options.clock;
  if (ServiceGraph* graph = _graph.get()) {
    main.pages = PagePorts(*graph);
    QPointer<ServiceGraph> conversationsGraph(graph);
    // The graph is checked at each opening; after its end the factory gives null in place of a
    // conversation page.
    main.conversations = [conversationsGraph](const ChatOpenRequest& request, const ConversationPage::Options& options,
                                              QWidget* parent) -> ConversationPage* {
      return conversationsGraph ? new ConversationPage(*conversationsGraph, request, options, parent) : nullptr;
    };
  }
  main.theme = registry->read<ThemeProvider>();
  main.interface = registry->read<InterfaceSettingsProvider>();
  main.folders = registry->read<ChatFolderProvider>();
  main.unread = &_services.unreadCounts();
  main.searchHistory = &_services.recentInputHistory();
  main.announcements = registry->read<ServiceAnnouncementProvider>();
  main.parallax = &ParallaxProvider::instance();
  {
    QPointer<TamrixApp> app(this);
    main.navigation = [app] { return app ? app->navigationContext() : NavigationContext{}; };
  }
  // Read at each call so that a changed setting takes effect. Without a settings provider parallax
  // counts as on.
  main.parallaxSetting = [registry] {
    auto* interface = registry->read<InterfaceSettingsProvider>();
    return !interface || interface->parallaxEnabled();
  };
  Router* routerPtr = &router;
  main.ports.goToTab = [routerPtr](int index) { routerPtr->go(AppRoutes::tab(index)); };
  // The REST client is looked up when the port is called and may be null then, so the unread
  // counters are given whatever the registry holds at that moment.
  main.ports.giveUnreadApi = [services, registry] {
    services->unreadCounts().setApiService(registry->read<ApiService>());
  };
  main.ports.refreshUnread = [services]() { return services->unreadCounts().refresh(); };
  main.ports.unreadSynced = [services] { return services->unreadCounts().isInitialized(); };
  platform::HostChannel* host = &_services.hostChannel();
  main.ports.moveToBackground = [host] { return moveToBackground(host); };
  // The port stays empty when there is no contacts service, so the screen has to test it before
  // the call.
  if (auto* contacts = registry->read<ContactsService>()) {
    QPointer<ContactsService> book(contacts);
    main.ports.addContact = [book](QString slotId) { return addContactBack(book, std::move(slotId)); };
  }
  if (ServiceGraph* graph = _graph.get(); graph && graph->hasCallService()) {
    // Switching the calls filter to missed only marks the listed missed calls as seen.
    QPointer<CallService> calls(&graph->calls());
    main.ports.markMissedViewed = [calls] {
      if (calls) calls->history().markMissedAsViewed();
    };
  }
  if (ServiceGraph* graph = _graph.get(); graph && graph->notificationService()) {
    QPointer<NotificationService> router(graph->notificationService());
    main.ports.handlePendingNavigation = [router] { return handlePendingNavigation(router); };
  }
  // The self-updater registers itself when it exists; until then the screen reads none.
  main.ports.updates = [registry] { return registry->read<UpdateProvider>(); };
  // Only this implementation takes a presenter; with another provider, or with none, the cast
  // gives null and the step is skipped.
  if (auto* updater = qobject_cast<UpdateProviderImpl*>(registry->read<UpdateProvider>())) {
    // The updater is the presenter's parent and so keeps it alive beyond this page. The window is
    // held by a guarded pointer, as it may be closed sooner.
    auto* presenter = new WindowUpdateReadyPresenter(*host, QPointer<QWidget>(_window.get()), updater);
    updater->setPresenter(presenter);
  }
  if (auto* chat = registry->read<ChatService>()) {
    RealtimeChatService* realtime = &chat->realtimeChatService();
    // The screen passes its own object as `context`: Qt ends the connection when that object is
    // destroyed, so no event reaches a screen that is gone. The returned connection also allows an
    // earlier end.
    main.subscribeContactRequests = [realtime](QObject* context, std::function<void(const Json&)> onEvent) {
      return QObject::connect(realtime, &RealtimeChatService::contactRequest, context, std::move(onEvent));
    };
  }
  if (ServiceGraph* graph = _graph.get()) {
    ThemeProvider* theme = registry->read<ThemeProvider>();
    Clock* clock = _options.clock;
    main.avatars = &services->avatarCache();
    // The controller is made when the header asks for it, with the screen's own split test, as the
    // header's behaviour depends on the current layout.
    main.headerActions = [graph, services, routerPtr, theme, clock](std::function<bool()> isSplit) {
      HeaderActionsPorts::Sources sources{graph->auth(), graph->connectivity(), services->accountProfiles(),
                                          *routerPtr,    graph->api(),          *clock,
                                          theme,         services->localCache()};
      return HeaderActionsPorts::make(sources, std::move(isSplit));
    };
  }
  main.scanContactQr = contactQrScanner(QPointer<ServiceGraph>(_graph.get()));
  // The settings sections' screens, embedded in the detail pane.
  if (auto* theme = registry->read<ThemeProvider>(); theme && registry->read<InterfaceSettingsProvider>()) {
    Clock* clock = _options.clock;
    // The builder dereferences both providers without a check and relies on the test made at
    // registration. They must therefore stay in the registry for as long as the main page lives.
    main.sections.add(QStringLiteral("interface"), [registry, clock](QWidget* parent) -> QWidget* {
      InterfaceSettingsScreen::Options options;
      options.embedded = true;
      options.clock = clock;
      options.icons = registry->read<AppIconProvider>();
      return new InterfaceSettingsScreen(*registry->read<ThemeProvider>(), *registry->read<InterfaceSettingsProvider>(),
                                         options, parent);
    });
  }
  if (registry->read<ServerProvider>()) {
    // Embedded screens get no back or continue action, unlike the stand-alone version in
    // _createSettingsPage().
    main.sections.add(QStringLiteral("network"), [registry](QWidget* parent) -> QWidget* {
      ServerSelectScreen::Options options;
      options.embedded = true;
      return new ServerSelectScreen(*registry->read<ServerProvider>(), options, parent);
    });
  }
  if (registry->read<QuicSettingsProvider>()) {
    main.sections.add(QStringLiteral("quic"), [registry](QWidget* parent) -> QWidget* {
      QuicSettingsScreen::Options options;
      options.embedded = true;
      options.callSettings = registry->read<CallSecurityControl>();
      return new QuicSettingsScreen(*registry->read<QuicSettingsProvider>(), options, parent);
    });
  }
  {
    std::shared_ptr<OwnContactCardService> cards = _ownContactCards();
    ServiceGraph* graph = _graph.get();
    // Registered in every case; without a graph the slot id keeps its default. With one, the id is
    // read when the pane is built, so it belongs to the account signed in at that time.
    main.sections.add(QStringLiteral("my_qr"), [cards, graph](QWidget* parent) -> QWidget* {
      MyQrCodeScreen::Options options;
      options.embedded = true;
      if (graph) options.slotId = graph->auth().userId().value_or(QString());
      return new MyQrCodeScreen(cards, options, parent);
    });
  }
  if (ServiceGraph* graph = _graph.get()) {
    std::shared_ptr<OwnContactCardService> cards = _ownContactCards();
    // The pane is built with the plain graph pointer, but a scan starts at some later click, so
    // that closure holds a guarded one.
    main.sections.add(QStringLiteral("profile"), [graph, routerPtr, cards](QWidget* parent) -> QWidget* {
      QPointer<ServiceGraph> scanning(graph);
      return ProfileScreenFactory::create(
          PagePorts(*graph), *routerPtr, cards, parent,
          [scanning](QPointer<QWidget> window) { ContactQrScan::open(ContactQrScan::portsOf(scanning, window)); });
    });
  }
  if (_graph && _themeAnimator) {
    // The accounts settings answer both section names of the settings list.
    const AccountPageServices accounts = _accountPageServices(router);
    // One bundle serves both section names, so each build works on its own copy and leaves the
    // captured one as it was.
    const auto build = [accounts](QWidget* parent) -> QWidget* {
      AccountPageServices services = accounts;
      return createSettingsAccountsScreen(services, true, {}, parent);
    };
    main.sections.add(QStringLiteral("account"), build);
    main.sections.add(QStringLiteral("accounts"), build);
  }
  {
    SecuritySettingsServices security{_services, *registry, _graph.get(),
                                      [routerPtr] { routerPtr->push(QStringLiteral("/settings/network/quic")); }};
    main.sections.add(QStringLiteral("e2e"), [security](QWidget* parent) -> QWidget* {
      return createE2eSettingsScreen(security, true, {}, parent);
    });
    // createCallSecurityScreen() returns null without this control, so the section is not
    // registered and the list has no entry that would open nothing.
    if (registry->read<CallSecurityControl>()) {
      main.sections.add(QStringLiteral("call_security"), [security](QWidget* parent) -> QWidget* {
        return createCallSecurityScreen(security, true, {}, parent);
      });
    }
  }
  if (ServiceGraph* graph = _graph.get()) {
    // The storage pane's "Медиатека" card opens the library at full width.
    QPointer<TamrixApp> self(this);
    std::function<NavigationContext()> navigation = [self] {
      return self ? self->navigationContext() : NavigationContext{};
    };
    main.sections.add(QStringLiteral("media_library"), [graph, navigation](QWidget* parent) -> QWidget* {
      return MediaLibraryPages::create(*graph, navigation, true, {}, parent);
    });
  }
  // The split-only panes.
  main.sections.add(QStringLiteral("about"), [](QWidget* parent) { return new AboutPanel(parent); });
  // Unlike the language section below, this one is registered even without a provider, and the
  // pane may receive null. It is read when the pane is built, which picks up an updater that
  // registered itself after the main page was made.
  main.sections.add(QStringLiteral("updates"), [registry](QWidget* parent) {
    return new UpdateFilesPane(registry->read<UpdateProvider>(), UpdateFilesPaneModel::defaultFolder(), parent);
  });
  if (registry->read<LanguageProvider>()) {
    main.sections.add(QStringLiteral("language"), [registry](QWidget* parent) {
      return new LanguagePane(registry->read<LanguageProvider>(), parent);
    });
  }
  // The session is tested when the main page is built; a page made before the sign-in has no such
  // section.
  if (ServiceGraph* graph = _graph.get(); graph && graph->auth().hasSession()) {
    main.sections.add(QStringLiteral("my_devices"), [graph, routerPtr](QWidget* parent) -> QWidget* {
      return DevicePages::embeddedDevices(*graph, *routerPtr, parent);
    });
  }
  main.sections.add(QStringLiteral("device_link"), [routerPtr](QWidget* parent) {
    QPointer<Router> guard(routerPtr);
    return new DeviceLinkPane(
        [guard](const QString& location) {
          // Queued: the pane's own button never replaces the page under it inside its signal.
          if (guard)
            QMetaObject::invokeMethod(
                guard,
                [guard, location] {
                  // Tested again because this runs on a later pass of the event loop, and the
                  // router may have been replaced since the click.
                  if (guard) guard->push(location);
                },
                Qt::QueuedConnection);
        },
        parent);
  });
  PermissionService* permissions = &_services.permissions();
  main.sections.add(QStringLiteral("notifications_diag"), [permissions](QWidget* parent) {
    SettingsNoticePane* pane = SettingsNoticePane::notificationHints(parent);
    // The task is started and not awaited. The pane is returned at once with its general text and
    // is updated when the look is finished.
    showNotificationService(pane, permissions);
    return pane;
  });
  main.sections.add(QStringLiteral("permissions"),
                    [](QWidget* parent) { return SettingsNoticePane::permissionHints(parent); });
  main.sections.add(QStringLiteral("storage"), [services](QWidget* parent) {
    StoragePane::Services storage{
        services->localCache(), services->mediaCache(), platform::AppPaths::privateTempDir(), {}};
    storage.decryptedMedia = &services->decryptedMedia();
    storage.networkImages = services->networkImages();
    storage.documentThumbnails = &services->documentThumbnails();
    storage.uploads = &services->uploadQueue();
    // Answered at each call; without a playback service there is no directory to count or clear.
    storage.videoPlaybackCopies = [services]() -> std::optional<QString> {
      const ChatVideoPlaybackService* playback = services->videoPlayback();
      return playback ? playback->playbackCacheDir() : std::nullopt;
    };
    auto* pane = new StoragePane(storage, parent);
    return pane;
  });
  // Created once and owned by this object, so a main page that is built again shares the same
  // source with the earlier one.
  if (!_storageStats) _storageStats = SettingsScreenServices::makeStorageStats(_services, this);
  main.settings = SettingsScreenServices::make(_graph.get(), _services, *registry, router, _storageStats);
  // Has to follow the line above, which replaces the whole settings struct and would wipe out
  // ports set before it.
  main.settings.backup = _backupPorts(router);
  return new MainScreen(page, std::move(main), parent);
}

// Connects the page that finds the notes chat before it can be opened. The ports give it the REST
// client, the id known so far, a way to ask the server for one, and the navigation to the chat.
// The graph is dereferenced at once, so the caller checks the session first.
QWidget* TamrixApp::_createNotesBootstrapPage(Router& router, QWidget* parent) {
  NotesChatBootstrap::Ports ports;
  QPointer<NotesChatService> notes(&_graph->notes());
  ApiService* api = &_graph->api();
  ports.attach = [notes, api] {
    if (notes) notes->attachApiService(api);
  };
  ports.knownChatId = [notes] { return notes ? notes->runtimeNotesChatId() : NotesChatService::kUnresolvedChatId; };
  ports.resolve = [notes]() -> QCoro::Task<int64_t> {
    // This lambda is no coroutine itself and simply hands on the service's task. Without the
    // service it still has to return a task, so a small coroutine makes one that yields the
    // unresolved id.
    if (!notes) return []() -> QCoro::Task<int64_t> { co_return NotesChatService::kUnresolvedChatId; }();
    return notes->ensureServerBackedChatId(false);
  };
  QPointer<TamrixApp> app(this);
  // False tells the page that nothing was opened, which is also the answer once the app object is
  // gone.
  ports.navigateToChat = [app](int64_t chatId) {
    if (!app) return false;
    ChatOpenRequest request;
    request.chatId = chatId;
    request.title = NotesChatBootstrap::kTitle;
    request.type = NotesChatBootstrap::kType;
    NavigationIntentLayer::ChatOptions options;
    // The bootstrap page is replaced by the chat and does not stay below it. Otherwise going back
    // from the chat would land on the bootstrap page, which could open the chat again.
    options.mode = NavigationIntentMode::replace;
    options.forceBackToRootOnPop = true;
    return NavigationIntentLayer::navigateToChat(app->navigationContext(), request, options);
  };
  ports.isSplitLayout = [app] { return app && NavigationIntentLayer::isSplitLayout(app->navigationContext()); };
  QPointer<Router> nav(&router);
  ports.go = [nav](const QString& location) {
    if (nav) nav->go(location);
  };
  return new NotesChatBootstrapPage(std::move(ports), parent);
}

// Returns a factory and not a widget, because the header is built later by the screen that holds
// it. The stand-alone call and contacts pages use it. The registry is read now, while the raw
// pointers are used at the time of building and must still be valid then.
std::function<QWidget*(QWidget* parent)> TamrixApp::_headerActionsFor(Router& router) {
  Router* nav = &router;
  ServiceGraph* graph = _graph.get();
  ProcessServices* services = &_services;
  ThemeProvider* theme = _registry->read<ThemeProvider>();
  Clock* clock = _options.clock;
  return [graph, services, nav, theme, clock](QWidget* parent) -> QWidget* {
    HeaderActionsPorts::Sources sources{graph->auth(), graph->connectivity(), services->accountProfiles(),
                                        *nav,          graph->api(),          *clock,
                                        theme,         services->localCache()};
    // These pages stand alone, so the split test is fixed to false. The main page passes a real
    // test at the same place. If no controller is made, there is no header widget either.
    HeaderActionsController* actions = HeaderActionsPorts::make(sources, [] { return false; });
    return actions ? new HeaderActions(actions, services->avatarCache(), parent) : nullptr;
  };
}

// The router is guarded in each port: once it is gone the location is empty, popping is refused
// and navigation does nothing. The graph and the clock are dereferenced here, so
// _createStartupPage() tests both before it calls.
QWidget* TamrixApp::_createCallPage(Router& router, const PageSpec& page, QWidget* parent) {
  const auto* args = page.argsAs<CallPageArgs>();
  CallScreenController::Ports ports;
  QPointer<Router> nav(&router);
  ports.location = [nav] { return nav ? nav->location() : QString(); };
  ports.go = [nav](QString location) {
    if (nav) nav->go(location);
  };
  ports.canPop = [nav] { return nav && nav->canPop(); };
  ports.pop = [nav] {
    if (nav) nav->pop();
  };
  platform::HostChannel* host = &_services.hostChannel();
  ports.moveToBackground = [host] { return moveToBackground(host); };
  CallScreen::Options options;
  options.searchHistory = &_services.recentInputHistory();
  options.headerActions = _headerActionsFor(router);
  return CallHistoryScreenFactory::createStandalone(PagePorts(*_graph), *_options.clock, args ? args->extra : Json(),
                                                    std::move(ports), std::move(options), parent);
}

// Chooses the builder for a page; the first matching branch wins, so the order counts. Branches
// that need a session are skipped without one and the page falls through. A tasks calendar without
// a session and without a settings route, for example, passes the settings and account branches
// and ends with null at the test for splash and onboarding.
QWidget* TamrixApp::_createStartupPage(Router& router, const PageSpec& page, QWidget* parent) {
  if (page.screen == ScreenKind::chatConversation) return _createConversationPage(page, parent);
  // The link screens need no signed-in session: a new device shows its code before it has one.
  if ((page.screen == ScreenKind::deviceLinkNewDevice || page.screen == ScreenKind::deviceLinkScan) && _graph)
    return DevicePages::create(*_graph, router, page, parent);
  if (page.screen == ScreenKind::call && _graph && _graph->auth().hasSession() && _graph->hasCallService() &&
      _options.clock)
    return _createCallPage(router, page, parent);
  if (page.screen == ScreenKind::notesChatBootstrap && _graph && _graph->auth().hasSession())
    return _createNotesBootstrapPage(router, parent);
  if (page.screen == ScreenKind::notesChat && _graph && _graph->auth().hasSession()) {
    // Missing arguments are replaced by default ones, so the notes page opens without them too.
    const auto* args = page.argsAs<NotesChatPageArgs>();
    QPointer<Router> nav(&router);
    QPointer<TamrixApp> app(this);
    return NotesLocalPages::create(
        *_graph, args ? *args : NotesChatPageArgs{},
        [app] { return app ? app->navigationContext() : NavigationContext{}; },
        [nav] {
          if (nav) nav->popOrGoLater(QStringLiteral("/"));
        },
        parent);
  }
  if (page.screen == ScreenKind::tasksCalendar && _graph && _graph->auth().hasSession()) {
    QPointer<Router> nav(&router);
    return TasksCalendarPages::create(
        *_graph,
        [nav] {
          if (nav) nav->popOrGoLater(QStringLiteral("/"));
        },
        parent);
  }
  if ((page.screen == ScreenKind::myBots || page.screen == ScreenKind::botProfile) && _graph &&
      _graph->auth().hasSession()) {
    // Built on first use and shared with the pushed bot pages set up in _attachRouter(). It is
    // bound to the router it was made with, so it is dropped there when the router changes.
    if (!_botServices) _botServices = BotPages::services(PagePorts(*_graph), router);
    if (page.screen == ScreenKind::myBots) return BotPages::myBots(_botServices, router, parent);
    const auto* args = page.argsAs<BotProfilePageArgs>();
    return BotPages::profile(_botServices, router, args ? args->username : QString(), parent);
  }
  if (page.screen == ScreenKind::chatList && _graph && _graph->auth().hasSession()) {
    // `/chat/<not a number>`: the chat list standing alone, with its own background and bar.
    ChatScreenController::Inputs inputs;
    inputs.hosted = false;
    return ChatScreenFactory::create(PagePorts(*_graph), &router,
                                     _registry ? _registry->read<ChatFolderProvider>() : nullptr, inputs, 0, parent);
  }
  if (page.screen == ScreenKind::contacts && _graph && _graph->auth().hasSession() && _options.clock) {
    // Kept by this object and lent to the page, so a contacts page that is opened again finds the
    // state the last one left.
    if (!_contactsMemory) _contactsMemory = std::make_unique<ContactsScreenMemory>();
    ContactsPage::Ports ports;
    Router* nav = &router;
    ports.go = [nav](QString location) { nav->go(location); };
    QPointer<TamrixApp> app(this);
    ports.isSplit = [app] { return app && NavigationIntentLayer::isSplitLayout(app->navigationContext()); };
    platform::HostChannel* host = &_services.hostChannel();
    ports.moveToBackground = [host] { return moveToBackground(host); };
    ports.history = &_services.recentInputHistory();
    ports.headerActions = _headerActionsFor(router);
    return ContactsScreenFactory::createStandalone(PagePorts(*_graph), *_options.clock, std::move(ports),
                                                   _contactsMemory.get(), parent,
                                                   contactQrScanner(QPointer<ServiceGraph>(_graph.get())));
  }
  if (page.screen == ScreenKind::main) {
    // Signed out, `/server` stands alone (a person chooses the server before signing in); on a
    // narrow window, which shows no detail pane, a settings section's screen stands alone too.
    const bool signedIn = _graph && _graph->auth().isAuthenticated();
    // The size is judged when the page is built. Signed in with a section set, a narrow window
    // gets the section's own screen, while a wide one gets the main page with its detail pane.
    // Signed out, the width makes no difference.
    const bool narrow = !Breakpoints::fromSize(_window->size()).isSplit();
    if (!signedIn || (narrow && !page.settingsSection.isEmpty())) {
      // If the section has no stand-alone screen, null comes back and the main page below is used
      // after all.
      if (QWidget* settings = _createSettingsPage(router, page, parent)) return settings;
    }
    return _createMainPage(router, page, parent);
  }
  if (page.screen == ScreenKind::myQrCode) {
    MyQrPageServices services{router, _ownContactCards(), _registry->read<AuthProvider>()};
    return createMyQrPage(page, parent, services);
  }
  // Settings pages with a screen kind of their own, such as the QUIC, mini apps and first setup
  // screens, are found here; those that arrive as the main screen were handled above.
  if (QWidget* settings = _createSettingsPage(router, page, parent)) return settings;
  if (page.screen == ScreenKind::login || page.screen == ScreenKind::accountAccess)
    return _createAccountPage(router, page, parent);
  if (page.screen != ScreenKind::splash && page.screen != ScreenKind::onboardingWizard) return nullptr;
  // The session's ports come with the sign-in service; until the window has them these routes keep
  // the shell's empty page.
  auto* session = _registry->read<SplashSession>();
  auto* accounts = _registry->read<SplashAccounts>();
  auto* creator = _registry->read<OnboardingAccountCreator>();
  auto* language = _registry->read<LanguageProvider>();
  // All of these are dereferenced below, so a single missing one gives no page.
  if (!session || !accounts || !creator || !language || !_themeAnimator) return nullptr;
  // The selection and the probe are created together, so testing one covers both. They are members
  // because the startup pages hold references to them. The chosen server is read from the registry
  // at each call and follows a later choice.
  if (!_serverSelection) {
    ServiceRegistry* registry = _registry.get();
    _serverSelection = std::make_unique<ApiConfigServerSelection>([registry]() -> std::optional<QString> {
      auto* servers = registry->read<ServerProvider>();
      return servers ? servers->selectedServer() : std::nullopt;
    });
    _healthProbe = std::make_unique<HttpHealthProbe>(*_options.clock);
  }
  // The values are given by position and must keep the order of the struct's fields.
  StartupPageServices services{router,
                               *_themeAnimator,
                               *_options.clock,
                               *session,
                               *_serverSelection,
                               *accounts,
                               *_healthProbe,
                               *creator,
                               *language,
                               _services.preferences(),
                               _registry->read<AppIconProvider>(),
                               AppConfig::appVersion(),
                               _backupPorts(router)};
  return createStartupPage(page, parent, services);
}

// Called by start() and again whenever the graph announces another router. The factories below
// capture the router by reference, so the old page host is destroyed together with its factories
// and pages before a new one is set up for the new router.
void TamrixApp::_attachRouter() {
  QObject::disconnect(_routerConnection);
  _pageHost.reset();
  Router& router = _graph->appRouter().router();
  _pageHost = std::make_unique<AppPageHost>(
      router, _window->pages(),
      [this, &router](const PageSpec& page, QWidget* parent) { return _createStartupPage(router, page, parent); });
  // A new page host does not know the current motion setting, and the change signal in start()
  // would reach it only at the next change.
  if (auto* performance = _registry->read<PerformanceSettingsProvider>()) {
    _pageHost->setReducedMotion(performance->effectiveReduceAnimations());
  }
  // The chat info screen is pushed over the pages without a route of its own.
  _pageHost->setPagelessFactory(ChatInfoNavigation::kRouteName,
                                [this, &router](const NavigatorEntry& route, QWidget* parent) -> QWidget* {
                                  if (!_graph) return nullptr;
                                  return ChatInfoScreenFactory::pushedPage(PagePorts(*_graph), router, route, parent);
                                });
  _pageHost->setPagelessFactory(
      ContactDetailsNavigation::kRouteName, [this, &router](const NavigatorEntry& route, QWidget* parent) -> QWidget* {
        if (!_graph) return nullptr;
        return ContactDetailsScreenFactory::pushedPage(PagePorts(*_graph), router, route, parent);
      });
  // The per-bot pages are pushed over the pages from a bot card.
  _botServices.reset();
  // One factory is registered under each name, and BotPages::pushedPage() tells the pages apart by
  // the route entry. The session is tested when a page is pushed, as it may have ended since the
  // registration.
  for (const QString& name : BotPages::pushedNames()) {
    _pageHost->setPagelessFactory(name, [this, &router](const NavigatorEntry& route, QWidget* parent) -> QWidget* {
      if (!_graph || !_graph->auth().hasSession()) return nullptr;
      if (!_botServices) _botServices = BotPages::services(PagePorts(*_graph), router);
      return BotPages::pushedPage(_botServices, router, route, parent);
    });
  }
  auto report = [this] {
    const QString location = currentLocation();
    // The router may report a change that leaves the location as it was; such a repeat is neither
    // logged nor signalled.
    if (location == _lastLocation) return;
    _lastLocation = location;
    remoteLogger().i(QStringLiteral("🧭 ROUTE: ") + location);
    Q_EMIT locationChanged(location);
  };
  _routerConnection = connect(&router, &Router::changed, this, report);
  // Clearing the last location makes the new router's first location count as a change. If the old
  // router stood at "/" and the new one does too, listeners are still told once.
  _lastLocation.clear();
  report();
}

// Runs at the start and at each change of the theme or the language. It affects the whole
// application and not just this window, since both the default locale and the font are
// process-wide.
void TamrixApp::_applyAppearance() {
  ThemeProvider* theme = _registry->read<ThemeProvider>();
  LanguageProvider* language = _registry->read<LanguageProvider>();
  if (language) QLocale::setDefault(language->locale());
  if (!theme) return;
  // Text below the root follows the interface scale, whatever the desktop's own text size.
  QFont font = _baseFont;
  const double scale = theme->config().uiScale;
  // The size is worked out from the saved base font each time: 10 pt at a scale of 1.25 gives 12.5
  // pt, and back at 1.0 it is 10 pt again. A font set in pixels has a point size of -1 in Qt and
  // is left unscaled, as is one with a scale of zero or less.
  if (_baseFont.pointSizeF() > 0 && scale > 0) font.setPointSizeF(_baseFont.pointSizeF() * scale);
  // Setting the font makes widgets lay themselves out again, so a change that leaves it equal,
  // such as a new colour or language, skips this.
  if (QApplication::font() != font) QApplication::setFont(font);
}

// Counts once, even if the callback should come again. Listeners hear of the first frame before
// the post-frame steps start, and the permission audit follows them, so its dialogs cannot come up
// before the window has been painted.
void TamrixApp::_onFirstFrame() {
  if (_firstFrameSeen) return;
  _firstFrameSeen = true;
  PerfTrace::end(QStringLiteral("ttff"));
  Q_EMIT firstFrame();
  _postFrame->run();
  if (_options.testMode || !_permissionAudit) return;
  _permissionAudit->onFirstFrame();
}

// Before start() the route is only stored, and start() builds the graph from it. Afterwards the
// running graph takes it over, and the pages follow through appRouterReplaced, which leads to
// _attachRouter(). The stored route is updated in both cases.
void TamrixApp::replace(const StartupRoute& route) {
  if (!_started) {
    _route = route;
    return;
  }
  _route = route;
  _graph->replace(route.initialRoute, route.isMainWindow);
}

}  // namespace tamrix
