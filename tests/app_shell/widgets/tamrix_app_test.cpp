#include "app_shell/widgets/tamrix_app.h"

#include "app_shell/notification_channels.h"
#include "app_shell/open_conversation.h"
#include "app_shell/post_frame_initializer.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/bot_pages.h"
#include "app_shell/screens/conversation_page.h"
#include "app_shell/screens/desktop_split_view.h"
#include "app_shell/screens/main_screen.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "app_shell/startup_sequence.h"
#include "calls/core/call_service.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/accounts/widgets/header_actions.h"
#include "features/bots/controllers/my_bots_controller.h"
#include "features/bots/screens/bot_profile_screen.h"
#include "features/bots/screens/bot_sent_messages_screen.h"
#include "features/bots/screens/my_bots_screen.h"
#include "features/chat/chat_service.h"
#include "features/chat_info/screens/chat_info_screen.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/contacts/screens/contact_details_navigation.h"
#include "features/contacts/screens/contacts_screen.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/tasks/controllers/pending_tasks_queue_impl.h"
#include "navigation/call_navigation_port.h"
#include "platform/app_paths.h"
#include "platform/linux/linux_permissions_host.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/app_icon_provider.h"
#include "providers/chat_folder_provider.h"
#include "providers/fullscreen_overlay_provider.h"
#include "providers/language_provider.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "router/app_router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/settings/app_icon_tiles.h"
#include "screens/settings/interface_settings_screen.h"
#include "screens/settings/panes/settings_notice_pane.h"
#include "services/account/active_slot.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/chat/offline_queue_service.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/notifications/in_app_notification_factories.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/sse_notification_service.h"
#include "services/search/search_service.h"
#include "services/search/search_service_binding.h"
#include "services/tasks/task_events_service.h"
#include "services/uploads/upload_queue_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_bot_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"
#include "support/log_capture.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/lazy_pane.h"
#include "widgets/notifications/animated_banner_slot.h"
#include "widgets/notifications/app_notification_overlay.h"
#include "widgets/notifications/glass_notification_banner.h"
#include "widgets/notifications/in_app_notification_banner.h"
#include "widgets/notifications/in_app_notification_host.h"

#include <QAbstractButton>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::ProcessServices;
using tamrix::TamrixApp;
using tamrix::testing::runTask;

// One window over a data folder of its own, talking to the loopback development service.
struct Window {
  tamrix::testing::TempDir root;
  tamrix::testing::FakeService server;
  std::unique_ptr<ProcessServices> services;
  std::unique_ptr<TamrixApp> app;
  tamrix::testing::DevRoutes routes;

  explicit Window(const QString& argument = "") {
    routes = tamrix::testing::installDevRoutes(server);
    EXPECT_TRUE(server.start());
    // As a run pinned to the development service through the environment.
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ProcessServices::Options options;
    options.appSupportRoot = root.path();
    options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
    options.installRemoteLoggerContext = false;
    services = std::make_unique<ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*services, argument, steps);
    const tamrix::StartupRoute route = runTask(sequence.run());
    TamrixApp::Options appOptions;
    appOptions.testMode = true;
    appOptions.selectServer = false;
    app = std::make_unique<TamrixApp>(*services, route, appOptions);
  }

  ~Window() {
    app.reset();
    services.reset();
  }

  tamrix::Router& router() { return app->graph().appRouter().router(); }
};

TEST(TamrixApp, BuildsTheGraphInOrderShowsTheSplashAndRunsThePostFrameSteps) {
  tamrix::testing::LogCapture log;
  Window w;
  QStringList locations;
  QObject::connect(w.app.get(), &TamrixApp::locationChanged, [&](const QString& l) { locations.push_back(l); });
  w.app->start();

  EXPECT_EQ(
      log.infosStartingWith("🧩 GRAPH: "),
      QStringList({"🧩 GRAPH: ConnectivityProvider", "🧩 GRAPH: ApiService", "🧩 GRAPH: SseNotificationService",
                   "🧩 GRAPH: ClientNetworkPolicyService", "🧩 GRAPH: ClientRuntimeControlService",
                   "🧩 GRAPH: ContactsService", "🧩 GRAPH: AuthProvider", "🧩 GRAPH: MessageEncryptionService",
                   "🧩 GRAPH: UnifiedDecryptService", "🧩 GRAPH: NotesChatService", "🧩 GRAPH: ChatService",
                   "🧩 GRAPH: CallService", "🧩 GRAPH: FullscreenOverlayProvider", "🧩 GRAPH: AppRouter",
                   "🧩 GRAPH: NativeMenuActionsService"}));
  EXPECT_EQ(locations.value(0), "/splash");
  EXPECT_EQ(w.app->currentLocation(), "/splash");
  EXPECT_TRUE(w.app->route().isMainWindow);

  // The registry in its fixed order; created entries wait for their first reader.
  tamrix::ServiceRegistry& registry = w.app->registry();
  EXPECT_EQ(registry.names(), QStringList({"ApiService",
                                           "MessageEncryptionService",
                                           "UnifiedDecryptService",
                                           "AuthProvider",
                                           "ChatService",
                                           "ContactsService",
                                           "CallService",
                                           "CallNavigationPort",
                                           "SplashSession",
                                           "SplashAccounts",
                                           "OnboardingAccountCreator",
                                           "ThemeProvider",
                                           "ServerProvider",
                                           "QuicSettingsProvider",
                                           "CallSecurityControl",
                                           "ConnectivityProvider",
                                           "InterfaceSettingsProvider",
                                           "PerformanceSettingsProvider",
                                           "LanguageProvider",
                                           "UpdateProvider",
                                           "AppIconProvider",
                                           "FullscreenOverlayProvider",
                                           "ChatFolderProvider",
                                           "ServiceAnnouncementProvider",
                                           "SearchService",
                                           "DeviceLinkQrReader",
                                           "QrLoginHandler"}));
  // The search service is made with the window and bound in the graph the conversations read.
  EXPECT_TRUE(registry.isCreated<tamrix::SearchService>());
  EXPECT_EQ(w.app->graph().search().current(), registry.read<tamrix::SearchService>());
  EXPECT_TRUE(registry.isCreated<tamrix::ThemeProvider>());
  EXPECT_EQ(registry.read<tamrix::ApiService>(), &w.app->graph().api());
  EXPECT_EQ(registry.read<tamrix::ContactsService>(), &w.app->graph().contacts());
  EXPECT_EQ(registry.read<tamrix::ChatService>(), &w.app->graph().chat());
  // The call service is the call security the settings read and change.
  EXPECT_EQ(registry.read<tamrix::CallService>(), &w.app->graph().calls());
  EXPECT_EQ(registry.read<tamrix::CallSecurityControl>(), &w.app->graph().calls());
  EXPECT_EQ(registry.read<tamrix::CallNavigationPort>(), &w.app->graph().calls());
  // Every scan reads the two device codes through the window's one reader and one sign-in handler.
  EXPECT_EQ(w.app->graph().registry(), &registry);
  ASSERT_NE(registry.read<tamrix::QrLoginHandler>(), nullptr);
  EXPECT_EQ(registry.read<tamrix::QrLoginHandler>(), registry.read<tamrix::QrLoginHandler>());
  EXPECT_TRUE(registry.read<tamrix::QrLoginHandler>()->recognises("tamrix://qr-login?session=s1&secret=k1"));
  ASSERT_NE(registry.read<tamrix::DeviceLinkQrReader>(), nullptr);
  EXPECT_ANY_THROW(registry.read<tamrix::DeviceLinkQrReader>()->fromQrString("tamrix://device-link?data=x"));
  // One chat-level encryption service over the graph's key store, behind the one facade.
  ASSERT_NE(registry.read<tamrix::UnifiedDecryptService>(), nullptr);
  EXPECT_EQ(&registry.read<tamrix::UnifiedDecryptService>()->messageEncryption(),
            registry.read<tamrix::MessageEncryptionService>());
  // The device id reaches the REST client once it has been read.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return w.app->graph().api().clientDeviceId().has_value(); }, 5s));
  EXPECT_TRUE(w.app->graph().api().clientDeviceId()->startsWith("macos_"));
  EXPECT_TRUE(registry.isCreated<tamrix::LanguageProvider>());
  EXPECT_FALSE(registry.isCreated<tamrix::ChatFolderProvider>());
  tamrix::ChatFolderProvider* folders = registry.read<tamrix::ChatFolderProvider>();
  ASSERT_NE(folders, nullptr);
  EXPECT_EQ(registry.read<tamrix::ChatFolderProvider>(), folders);
  EXPECT_EQ(registry.read<tamrix::FullscreenOverlayProvider>(), &w.app->graph().fullscreenOverlay());
  EXPECT_EQ(tamrix::LanguageProvider::scoped(), registry.read<tamrix::LanguageProvider>());

  // After the first frame: the post-frame steps, and in test mode no permission audit.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return w.app->postFrame()->isFinished(); }, 10s));
  EXPECT_EQ(
      log.infosStartingWith("🚀 POST-FRAME: "),
      QStringList(
          {"🚀 POST-FRAME: hive_init", "🚀 POST-FRAME: local_cache_init", "🚀 POST-FRAME: in_app_notifications_init",
           "🚀 POST-FRAME: unread_count_init", "🚀 POST-FRAME: dock_badge_init", "🚀 POST-FRAME: media_cache_init",
           "🚀 POST-FRAME: upload_queue_init", "🚀 POST-FRAME: offline_queue_init", "🚀 POST-FRAME: pending_tasks_init",
           "🚀 POST-FRAME: remote_logger_init", "🚀 POST-FRAME: notes_chat_init", "🚀 POST-FRAME: device_opt_init"}));
  // The stored counters are loaded and the offline queue runs with the chat facade's sender.
  EXPECT_TRUE(w.services->unreadCounts().storedCountersLoaded());
  ASSERT_NE(w.services->offlineQueue(), nullptr);
  EXPECT_TRUE(w.services->offlineQueue()->isInitialized());
  // The notes of the active account are loaded (and wait for the chat list's REST client).
  EXPECT_TRUE(w.app->graph().notes().isInitialized());
  // The pending tasks queue is up on the active slot's box.
  EXPECT_TRUE(w.services->pendingTasks().isInitialized());
  // The window's realtime channel publishes its task events into the process's stream.
  std::vector<tamrix::TaskEvent> taskEvents;
  QObject::connect(&w.services->taskEvents(), &tamrix::TaskEventsService::arrived,
                   [&](const tamrix::TaskEvent& e) { taskEvents.push_back(e); });
  Q_EMIT w.app->graph().chat().realtimeChatService().taskEvent(QStringLiteral("task_deleted"),
                                                               tamrix::Json{{"taskId", 5}});
  EXPECT_EQ(taskEvents, (std::vector<tamrix::TaskEvent>{{QStringLiteral("task_deleted"), 5}}));
  // The process services' upload queue is up and on the box store.
  EXPECT_TRUE(w.services->uploadQueue().isInitialized());
  EXPECT_EQ(w.services->uploadQueue().filesFolder(),
            QDir(tamrix::UploadQueueService::filesFolderFor(w.services->paths().dataDir())).canonicalPath());
  EXPECT_EQ(w.app->permissionAudit(), nullptr);
  // The media cache is up, in this run's data folder, with its age cleanup armed.
  ASSERT_NE(w.services->mediaCache(), nullptr);
  EXPECT_EQ(&tamrix::MediaCacheService::instance(), w.services->mediaCache());
  EXPECT_TRUE(w.services->mediaCache()->isInitialized());
  EXPECT_TRUE(w.services->mediaCache()->cacheDir()->startsWith(w.services->paths().appSupportDir()));
  EXPECT_TRUE(w.services->mediaCache()->cleanupScheduled());
  EXPECT_TRUE(log.errors().isEmpty()) << log.errors().join("\n").toStdString();

  // Every glass view of the window paints in the theme's brightness, and follows a change.
  tamrix::ThemeProvider* theme = registry.read<tamrix::ThemeProvider>();
  const bool wasDark = theme->isDark();
  EXPECT_EQ(tamrix::glassStyleOf(w.app->window()->pages()).dark, wasDark);
  theme->toggleTheme();
  EXPECT_EQ(tamrix::glassStyleOf(w.app->window()->pages()).dark, !wasDark);

  // Banners and toasts lie over every route, toasts on top.
  w.app->window()->resize(900, 640);
  if (!theme->isDark()) theme->toggleTheme();
  tamrix::InAppNotifications::permissionMissing(*w.services->inAppNotifications(), [] {});
  tamrix::AppNotificationService::info("Подключение восстановлено");
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->toastOverlay()->banner() && w.app->inAppNotificationHost()->slotCount() == 1; }, 3s));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return w.app->toastOverlay()->banner()->isEntranceFinished(); }, 3s));
  tamrix::testing::spinFor(300ms);
  {
    // The toast lies over the whole window, the banners' strip and the pages included.
    tamrix::GlassNotificationBanner* toast = w.app->toastOverlay()->banner();
    QWidget* hit = w.app->window()->childAt(toast->mapTo(w.app->window(), toast->rect().center()));
    EXPECT_TRUE(hit == toast || toast->isAncestorOf(hit));
    EXPECT_EQ(w.app->toastOverlay()->parentWidget(), w.app->window());
  }
  w.app->window()->hide();
  tamrix::testing::saveScreenshot(w.app->window(), "tamrix_app_overlays");
}

TEST(TamrixApp, TheConversationPageFindsItsWayOutThroughTheWindowsRouter) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  w.router().go("/?tab=0");
  w.router().push("/chat/5?title=A&type=direct");
  tamrix::ConversationPage* page = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return (page = w.app->window()->findChild<tamrix::ConversationPage*>()) && page->screen(); }, 5s));
  tamrix::ChatConversationScreenState& state = page->screen()->state();
  // Profiles read the stored contact keys, a single forward asks the chat picker, and the window's
  // call service offers the header's call buttons and the profile's "Позвонить".
  EXPECT_TRUE(state.ports().contactKeys);
  EXPECT_TRUE(state.ports().pickTargetChatId);
  // The album tiles read their encrypted pictures through the conversation's own shared loads.
  ASSERT_TRUE(page->conversation()->albumLoads());
  EXPECT_TRUE(state.callsAvailable());
  EXPECT_TRUE(state.ports().startCallNavigation);
  const std::vector<tamrix::HeaderAction> actions = state.headerActions();
  EXPECT_NE(std::find(actions.begin(), actions.end(), tamrix::HeaderAction::audioCall), actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), tamrix::HeaderAction::videoCall), actions.end());
  // The peer's profile sheet, a member's on the chat info page and a direct row's in the chat list
  // load the person themselves.
  EXPECT_TRUE(page->screen()->profileSheetLoading().ports);
  EXPECT_TRUE(page->screen()->profileSheetLoading().shareInApp);
  auto* chats = w.app->window()->findChild<tamrix::ChatScreen*>();
  ASSERT_TRUE(chats);
  EXPECT_TRUE(chats->profileSheetLoading().ports);
  ASSERT_TRUE(state.ports().openChatInfo);
  state.ports().openChatInfo(std::nullopt);
  tamrix::ChatInfoScreen* info = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return (info = w.app->window()->findChild<tamrix::ChatInfoScreen*>()) != nullptr; }, 5s));
  EXPECT_TRUE(info->profileSheetLoading().ports);
  w.router().pop();

  state.openTasksCalendar();
  EXPECT_EQ(w.router().top().location, "/tasks/calendar");
  w.router().pop();
  state.handleBackNavigation();
  EXPECT_EQ(w.router().top().location, "/?tab=0");
}

TEST(TamrixApp, SecondWindowStartsOnTheSplashWithItsTarget) {
  Window w(R"({"route":"/chat/5?title=A&type=direct"})");
  w.app->start();
  EXPECT_FALSE(w.app->route().isMainWindow);
  EXPECT_EQ(w.app->currentLocation(), "/splash?target=%2Fchat%2F5%3Ftitle%3DA%26type%3Ddirect");
}

TEST(TamrixApp, RouterFollowsTheSession) {
  struct Case {
    bool signedIn;
    const char* go;
    const char* lands;
  };
  const Case cases[] = {
      {false, "/contacts", "/login"},
      {false, "/device-link/scan", "/device-link/scan"},
      {false, "/home?tab=2&title=a b", "/login"},
      {true, "/contacts", "/contacts"},
      {true, "/home?tab=2&title=a b", "/?tab=2&title=a+b"},
  };
  for (const Case& c : cases) {
    Window w;
    w.app->start();
    // A new installation: the splash check finds no keys and no saved account.
    ASSERT_TRUE(tamrix::testing::waitUntil(
        [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
    tamrix::AuthProvider& auth = w.app->graph().auth();
    if (c.signedIn) {
      ASSERT_TRUE(runTask(auth.registerWithKeys()));
    }
    EXPECT_EQ(auth.isAuthenticated(), c.signedIn);
    w.router().go(c.go);
    EXPECT_EQ(w.router().location(), QString::fromUtf8(c.lands)) << c.go << " signed in " << c.signedIn;
  }
}

TEST(TamrixApp, SigningInOpensTheNotificationStreamAndRefreshesThePolicies) {
  Window w;
  auto* sse = new tamrix::testing::FakeSseEndpoint(w.server);
  sse->setPlans({tamrix::testing::FakeSseEndpoint::streaming({": connected\n\n"})});
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  tamrix::NotificationChannels& channels = w.app->graph().notificationChannels();
  // Nothing is asked of the service before the session exists.
  EXPECT_EQ(sse->connections(), 0);
  EXPECT_EQ(w.server.countOf("GET", "/api/v1/client-config/runtime-control"), 0);

  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return channels.sse().isConnected(); }, 10s));
  EXPECT_EQ(sse->connections(), 1);
  EXPECT_EQ(w.server.countOf("GET", "/api/v1/client-config/runtime-control"), 1);
  const auto stream = w.server.requestsTo("/api/v1/notifications/stream");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream.front().header("Authorization"), "Bearer " + w.app->graph().api().token().value_or("").toUtf8());

  // The assist the connection autopilot asks for opens a stream that went away.
  channels.sse().disconnect("test");
  ASSERT_FALSE(channels.sse().isConnected());
  runTask(channels.sseAssist().setAdaptiveSseAssist(true, "test"));
  EXPECT_TRUE(channels.sseAssist().adaptiveSseAssistEnabled());
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return channels.sse().isConnected(); }, 10s));
  EXPECT_EQ(sse->connections(), 2);

  // Signing out closes the stream.
  runTask(w.app->graph().auth().logout());
  EXPECT_FALSE(channels.sse().isConnected());
}

TEST(TamrixApp, ReplacementWithAnotherRouteBuildsANewRouter) {
  Window w;
  w.app->start();
  tamrix::AppRouter* first = &w.app->graph().appRouter();
  QStringList locations;
  QObject::connect(w.app.get(), &TamrixApp::locationChanged, [&](const QString& l) { locations.push_back(l); });
  w.app->replace({"/splash?target=%2Fcontacts", true});
  EXPECT_NE(&w.app->graph().appRouter(), first);
  EXPECT_EQ(w.app->currentLocation(), "/splash?target=%2Fcontacts");
  EXPECT_EQ(locations, QStringList({"/splash?target=%2Fcontacts"}));
  EXPECT_NE(w.app->pageHost()->currentPage(), nullptr);
}

TEST(TamrixApp, TheWindowsNavigationContextFollowsItsRouter) {
  Window w;
  w.app->start();
  EXPECT_EQ(w.app->navigationContext().router.data(), &w.app->graph().appRouter().router());

  // A replaced root view brings a new router, and the context made after it reaches that one.
  w.app->replace({"/splash?target=%2Fcontacts", true});
  EXPECT_EQ(w.app->navigationContext().router.data(), &w.app->graph().appRouter().router());
  EXPECT_EQ(w.app->navigationContext().router->location(), "/splash?target=%2Fcontacts");

  // The window's context reads its size and call service, and outlives the window safely.
  const tamrix::NavigationContext context = w.app->navigationContext();
  EXPECT_EQ(context.windowSize(), QSizeF(w.app->window()->size()));
  EXPECT_EQ(context.callService(), static_cast<tamrix::CallNavigationPort*>(&w.app->graph().calls()));

  w.app.reset();
  EXPECT_EQ(context.router.data(), nullptr);
  EXPECT_EQ(context.windowSize(), std::nullopt);
  EXPECT_EQ(context.callService(), nullptr);
}

}  // namespace

namespace {

// The widget of `className` on the top page, or nullptr.
QWidget* screenOnTop(Window& w, const char* className) {
  QWidget* page = w.app->pageHost()->currentPage();
  if (!page) return nullptr;
  if (page->objectName() == className) return page;
  return page->findChild<QWidget*>(QString::fromLatin1(className));
}

}  // namespace

TEST(TamrixApp, ThePageFactoryBuildsTheSettingsScreensOnTheirRoutes) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  // Signed out the server can still be chosen; its back action leads to the sign-in.
  w.router().go("/server");
  ASSERT_EQ(w.app->currentLocation(), "/server");
  QWidget* servers = screenOnTop(w, "ServerSelectScreen");
  ASSERT_TRUE(servers);
  auto* back = servers->findChild<tamrix::GlassBackButton*>();
  ASSERT_TRUE(back);
  back->click();
  EXPECT_EQ(w.app->currentLocation(), "/login");

  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  struct Case {
    const char* location;
    const char* screen;
  } cases[] = {
      {"/settings/interface", "InterfaceSettingsScreen"},
      {"/settings/network/quic", "QuicSettingsScreen"},
      {"/server", "ServerSelectScreen"},
      {"/oem-setup", "OemSetupScreen"},
      {"/settings/accounts", "SettingsAccountsScreen"},
      {"/?tab=3&section=account", "SettingsAccountsScreen"},
  };
  for (const Case& c : cases) {
    w.router().go(c.location);
    EXPECT_EQ(w.app->currentLocation(), QString::fromUtf8(c.location));
    EXPECT_TRUE(screenOnTop(w, c.screen)) << c.location;
  }

  // The split view's interface pane offers the application icons too; a tile makes its variant the
  // program's.
  w.router().go("/?tab=3&section=interface");
  tamrix::InterfaceSettingsScreen* pane = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        pane = qobject_cast<tamrix::InterfaceSettingsScreen*>(screenOnTop(w, "InterfaceSettingsScreen"));
        return pane && pane->iconTiles();
      },
      5s));
  auto* icons = w.app->registry().read<tamrix::AppIconProvider>();
  ASSERT_TRUE(icons);
  ASSERT_EQ(pane->iconTiles()->tiles().size(), tamrix::AppIconProvider::availableIcons().size());
  static_cast<QAbstractButton*>(pane->iconTiles()->tiles()[1])->click();
  EXPECT_EQ(icons->current(), tamrix::AppIconProvider::availableIcons()[1].type);

  // From the onboarding, finishing the set-up goes to the main screen.
  w.router().go("/oem-setup?source=onboarding");
  QWidget* oem = screenOnTop(w, "OemSetupScreen");
  ASSERT_TRUE(oem);
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return oem->findChild<QAbstractButton*>("oemFinish"); }, 5s));
  auto* finish = oem->findChild<QAbstractButton*>("oemFinish");
  EXPECT_EQ(finish->text(), "Продолжить в Tamrix");
  finish->click();
  EXPECT_EQ(w.app->currentLocation(), "/");

  // The accounts settings sign the session out after their question, and the splash check follows.
  w.router().go("/settings/accounts");
  QWidget* accounts = screenOnTop(w, "SettingsAccountsScreen");
  ASSERT_TRUE(accounts);
  const QString slot = w.app->graph().auth().userId().value_or(QString());
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return accounts->findChild<QWidget*>("account_" + slot); }, 5s));
  accounts->findChild<QAbstractButton*>("logoutCurrent")->click();
  QAbstractButton* confirm = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return (confirm = w.app->window()->findChild<QAbstractButton*>("questionConfirm")) != nullptr; }, 5s));
  EXPECT_TRUE(w.app->graph().auth().isAuthenticated());
  confirm->click();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return !w.app->graph().auth().isAuthenticated(); }, 10s));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return w.app->currentLocation() != "/settings/accounts"; }, 10s));
}

namespace {

TEST(TamrixApp, TheOwnProfileFillsItsSectionAndTheContactsStandAlone) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  // Wide: the settings sections show in the split view's detail pane.
  w.app->window()->resize(1200, 800);
  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  w.router().go("/profile");
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screenOnTop(w, "profile_screen") != nullptr; }, 5s));
  w.router().go("/contacts");
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screenOnTop(w, "contacts_page") != nullptr; }, 5s));
  EXPECT_TRUE(screenOnTop(w, "contacts_screen"));
}

TEST(TamrixApp, TheBotRoutesShowTheirPagesAndACardPushesItsHistory) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  const QString slot = w.app->graph().processServices().activeSlot().current().value_or(QString());
  w.routes.bots->createBot(slot, "news_bot", "Новости");
  w.router().go("/?tab=0");
  w.router().push("/my-bots");
  tamrix::MyBotsScreen* bots = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        bots = w.app->window()->findChild<tamrix::MyBotsScreen*>();
        return bots && bots->controller().rows().size() == 1;
      },
      5s));
  const QString id = tamrix::MyBotsController::idOf(bots->controller().rows()[0]);
  // The card's "История сообщений" pushes the history over the list; its back takes it away.
  w.router().pushPageless(tamrix::BotPages::kSentMessages,
                          tamrix::Json{{"bot_id", tamrix::toStd(id)}, {"username", "news_bot"}});
  tamrix::BotSentMessagesScreen* history = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return (history = w.app->window()->findChild<tamrix::BotSentMessagesScreen*>()) != nullptr; }, 5s));
  EXPECT_EQ(w.router().top().name, tamrix::BotPages::kSentMessages);
  w.router().pop();
  w.router().go("/bot/news_bot");
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->window()->findChild<tamrix::BotProfileScreen*>() != nullptr; }, 5s));
}

// "/call" shows the call screen for a video call; any other lands on the main screen's calls tab,
// which holds the same screen in its tab form.
TEST(TamrixApp, TheCallRouteShowsTheCallScreenForAVideoCallElseTheCallsTab) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  // Narrow: the calls tab is a tab of its own.
  w.app->window()->resize(420, 800);
  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  w.router().go("/call", tamrix::Json{{"withVideo", true}});
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screenOnTop(w, "call_screen") != nullptr; }, 5s));
  EXPECT_EQ(w.app->currentLocation(), "/call");
  EXPECT_TRUE(screenOnTop(w, "call_screen_app_bar"));

  w.router().go("/call");
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return w.app->currentLocation() == "/?tab=1"; }, 5s));
  QWidget* tab = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return (tab = screenOnTop(w, "tab_content_1")) != nullptr; }, 5s));
  EXPECT_STREQ(tab->metaObject()->className(), "tamrix::CallScreen");
}

TEST(TamrixApp, TheSplitViewsContactsPaneStartsUnderTheHeaderAsTheChatListDoes) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  w.app->window()->resize(1200, 800);
  tamrix::AuthProvider& auth = w.app->graph().auth();
  ASSERT_TRUE(runTask(auth.registerWithKeys()));
  // A contact in the book, added on the service before the pane loads it.
  tamrix::testing::FakeAuthServer& accounts = *w.routes.auth;
  accounts.addAccount(QByteArray(32, '\x03'), QStringLiteral("CC33DD"));
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(w.server.baseUrl() + QStringLiteral("/api/v1/contacts")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("Authorization", "Bearer " + auth.token().value_or(QString()).toUtf8());
  QNetworkReply* reply = network.post(request, QByteArray("{\"slot_id\":\"CC33DD\"}"));
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return reply->isFinished(); }, 10s));
  ASSERT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() / 100, 2);
  reply->deleteLater();
  w.router().go("/");
  tamrix::MainScreen* screen = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        screen = qobject_cast<tamrix::MainScreen*>(w.app->pageHost()->currentPage());
        return screen && screen->isSplit() && screen->splitView() && screen->splitView()->masterPane(2);
      },
      10s));
  // The header's pills float over the master panes: a pane whose content starts at 0 hides its
  // first card behind them.
  // The contacts pane is made when first shown: the start builds none of its rows.
  auto* pane = qobject_cast<tamrix::LazyPane*>(screen->splitView()->masterPane(2));
  ASSERT_TRUE(pane);
  EXPECT_FALSE(pane->hasContent());
  auto* contacts = qobject_cast<tamrix::ContactsScreen*>(pane->content());
  ASSERT_TRUE(contacts);
  ASSERT_TRUE(contacts->layout());
  EXPECT_GE(contacts->layout()->contentsMargins().top(), int(screen->headerHeight()));

  // The window places calls, so a contact's card offers one; it starts the call of the contact's
  // chat through the call service. (The book synced and a page made now: the pane may have loaded
  // before the contact was added.) A sync asked for while one runs shares that one, and the sync
  // of the sign-in may have asked the service before the contact was added: the second sync here
  // asks after it.
  runTask(w.app->graph().contacts().syncWithServer(true));
  runTask(w.app->graph().contacts().syncWithServer(true));
  w.router().go("/contacts");
  QWidget* page = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return (page = screenOnTop(w, "contacts_page")) != nullptr; }, 5s));
  // The painted rows offer the call as a control named after the contact.
  QPointer<tamrix::ContactRowsView> rows;
  int call = -1;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        rows = page->findChild<tamrix::ContactRowsView*>();
        if (!rows) return false;
        for (int i = 0; i < rows->paintedControlCount(); ++i)
          if (rows->paintedControl(i).name.startsWith(QStringLiteral("Позвонить "))) call = i;
        return call >= 0;
      },
      10s));
  // The contact's details page offers the call too.
  tamrix::ContactDetailsNavigation::open(w.router(), tamrix::Json{{"slot_id", "CC33DD"}, {"display_name", "Чарли"}});
  QWidget* details = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        details = w.app->window()->findChild<QWidget*>(QStringLiteral("contact_details_screen"));
        return details && details->findChild<QAbstractButton*>(QStringLiteral("contact_call"));
      },
      10s));
  ASSERT_TRUE(rows);
  rows->activatePaintedControl(call);
  ASSERT_TRUE(
      tamrix::testing::waitUntil([&] { return w.app->graph().calls().state().phase != tamrix::CallPhase::idle; }, 10s));
}

TEST(TamrixApp, SignedInTheHeaderListsTheAccountAndAContactRequestIsAddedBack) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  tamrix::AuthProvider& auth = w.app->graph().auth();
  ASSERT_TRUE(runTask(auth.registerWithKeys()));
  const QString mine = auth.userId().value_or(QString());
  ASSERT_FALSE(mine.isEmpty());
  w.router().go("/");
  tamrix::MainScreen* screen = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        screen = qobject_cast<tamrix::MainScreen*>(w.app->pageHost()->currentPage());
        return screen && w.app->graph().chat().realtimeChatService().isWebSocketConnected();
      },
      10s));

  // The header carries the account menu over the real session: its list holds this account.
  tamrix::HeaderActions* actions = screen->headerActions();
  ASSERT_TRUE(actions);
  EXPECT_EQ(actions->controller().identity().slotText, mine);
  actions->openAccountList();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return actions->accountList() != nullptr; }, 10s));
  // The signed-in account is saved with the session, and marked as the current one.
  QWidget* row = actions->accountList()->findChild<QWidget*>(QStringLiteral("account_row_") + mine);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->findChild<QWidget*>(QStringLiteral("account_current")));
  actions->accountList()->close();

  // Another account adds this one by its code; the service tells this account over realtime.
  tamrix::testing::FakeAuthServer& accounts = *w.routes.auth;
  const QString other = accounts.addAccount(QByteArray(32, '\x02'), QStringLiteral("BB22CC"));
  accounts.account(other)->displayName = QStringLiteral("Борис");
  QNetworkAccessManager network;
  QNetworkRequest request(QUrl(w.server.baseUrl() + QStringLiteral("/api/v1/contacts")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("Authorization", "Bearer " + accounts.issueAccessToken(other).toUtf8());
  QNetworkReply* reply = network.post(request, QByteArray("{\"slot_id\":\"") + mine.toUtf8() + "\"}");
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return reply->isFinished(); }, 10s));
  EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
  reply->deleteLater();

  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screen->contactSheet() != nullptr; }, 10s));
  auto* prompt = screen->contactSheet()->findChild<tamrix::GlassText*>(QStringLiteral("contact_request_prompt"));
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->text().startsWith(QStringLiteral("Борис добавил вас в контакты.")))
      << prompt->text().toStdString();

  // Every toast that comes up from here on, in order: the add's own may queue behind another one
  // (an error toast of a late request stays up for five seconds), so the check reads the toasts
  // shown, not whichever is on top when it looks.
  tamrix::AppNotificationService& toasts = tamrix::AppNotificationService::instance();
  QStringList shown;
  const QMetaObject::Connection recording = QObject::connect(&toasts, &tamrix::AppNotificationService::changed, [&] {
    if (toasts.current() && (shown.isEmpty() || shown.back() != toasts.current()->message))
      shown.push_back(toasts.current()->message);
  });

  // Adding back puts the other account into this one's book on the service.
  screen->contactSheet()->findChild<QAbstractButton*>(QStringLiteral("contact_request_add"))->click();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        const auto mineList = w.routes.contacts->contactsOf(mine);
        return std::find(mineList.begin(), mineList.end(), other.toUpper()) != mineList.end();
      },
      10s));
  // The add ends with its toast: a success or the add's error. Toasts of other work ahead of it in
  // the queue are closed as they come, so its own is shown next rather than after their time.
  const QString added = QStringLiteral("Борис добавлен в контакты");
  const bool ended = tamrix::testing::waitUntil(
      [&] {
        if (shown.contains(added)) return true;
        if (toasts.current() && toasts.current()->message != added) toasts.dismissCurrent();
        return false;
      },
      10s);
  QObject::disconnect(recording);
  EXPECT_TRUE(ended) << "toasts shown: " << shown.join(" | ").toStdString();
}

}  // namespace

namespace {

// The contacts' add surface at the window's default size: its field, hint, scan and "Добавить" fit
// without a scroll bar and clear of its edges; an unknown id and a contact already in the book
// each say so in a toast, and a new one is added with its name.
TEST(TamrixApp, AddingAContactSaysHowItWentAndItsSurfaceFitsItsContent) {
  tamrix::ManualClock clock;
  tamrix::AppNotificationService toasts(clock);
  tamrix::AppNotificationService::setInstance(&toasts);
  QStringList shown;
  QObject::connect(&toasts, &tamrix::AppNotificationService::changed, [&] {
    if (toasts.current() && (shown.isEmpty() || shown.back() != toasts.current()->message))
      shown.push_back(toasts.current()->message);
  });
  {
    Window w;
    w.app->start();
    ASSERT_TRUE(tamrix::testing::waitUntil(
        [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
    ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
    tamrix::testing::FakeAuthServer& accounts = *w.routes.auth;
    const QString other = accounts.addAccount(QByteArray(32, '\x04'), QStringLiteral("DD44EE"));
    accounts.account(other)->displayName = QStringLiteral("Вера");
    w.router().go("/?tab=2");
    tamrix::ContactsScreen* contacts = nullptr;
    ASSERT_TRUE(tamrix::testing::waitUntil(
        [&] {
          for (auto* screen : w.app->window()->findChildren<tamrix::ContactsScreen*>())
            if (screen->isVisible()) contacts = screen;
          return contacts && contacts->findChild<QAbstractButton*>(QStringLiteral("contacts_add"));
        },
        10s));
    const auto add = [&](const QString& slot, const QString& expected) {
      SCOPED_TRACE(slot.toStdString());
      // The last add's toast stays for its time on this clock: it goes first.
      while (toasts.current()) toasts.dismissCurrent();
      shown.clear();
      contacts->findChild<QAbstractButton*>(QStringLiteral("contacts_add"))->click();
      // The surface just opened, not the last one on its way out.
      tamrix::GlassTextField* field = nullptr;
      tamrix::GlassOverlay* surface = nullptr;
      ASSERT_TRUE(tamrix::testing::waitUntil(
          [&] {
            for (auto* overlay : w.app->window()->findChildren<tamrix::GlassOverlay*>())
              if (!overlay->isClosing() && (field = overlay->findChild<tamrix::GlassTextField*>("contacts_add_slot")))
                surface = overlay;
            return surface != nullptr;
          },
          5s));
      field = surface->findChild<tamrix::GlassTextField*>("contacts_add_slot");
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return surface->progress() >= 1.0; }, 3s));
      QWidget* card = surface->card();
      for (auto* scroll : card->findChildren<QScrollArea*>())
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << "the content scrolls";
      auto* submit = card->findChild<QAbstractButton*>(QStringLiteral("contacts_add_submit"));
      ASSERT_TRUE(submit);
      const QRect button(submit->mapTo(card, QPoint(0, 0)), submit->size());
      EXPECT_GE(card->height() - button.bottom() - 1, 12) << "\"Добавить\" against the card's edge";
      EXPECT_GE(card->width() - button.right() - 1, 12) << "\"Добавить\" against the card's edge";
      // The hint speaks of scanning a contact's code: the surface offers the scanner.
      EXPECT_TRUE(card->findChild<QAbstractButton*>(QStringLiteral("contacts_add_scan")));
      tamrix::testing::saveScreenshot(w.app->window(), QStringLiteral("contacts_add_surface"));
      field->setText(slot);
      submit->click();
      EXPECT_TRUE(tamrix::testing::waitUntil([&] { return shown.contains(expected); }, 10s))
          << "toasts shown: " << shown.join(" | ").toStdString();
    };
    add(QStringLiteral("ZZ99ZZ"), QStringLiteral("Пользователь не найден"));
    add(other, QStringLiteral("Контакт Вера добавлен"));
    add(other, QStringLiteral("Контакт уже добавлен"));
  }
  tamrix::AppNotificationService::setInstance(nullptr);
}

// On a desktop without a notification service the banner "Уведомления выключены" asks to turn them
// on in the settings: its "Открыть" opens the notifications section, which says whether the
// desktop's notification service is there.
TEST(TamrixApp, TheNotificationsBannersOpenLeadsToTheSectionThatSaysWhatIsMissing) {
  Window w;
  w.app->start();
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  w.router().go("/");
  w.app->enqueueNotificationsMissingBanner();
  tamrix::InAppNotificationBanner* banner = nullptr;
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        tamrix::AnimatedBannerSlot* slot =
            w.app->inAppNotificationHost()->slotFor(QStringLiteral("permission_missing:notification"));
        banner = slot ? slot->findChild<tamrix::InAppNotificationBanner*>() : nullptr;
        return banner != nullptr;
      },
      5s));
  int open = -1;
  for (int i = 0; i < banner->paintedControlCount(); ++i)
    if (banner->paintedControl(i).name == QStringLiteral("Открыть")) open = i;
  ASSERT_GE(open, 0);
  banner->activatePaintedControl(open);
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return w.app->currentLocation() == QStringLiteral("/?tab=3&section=notifications_diag"); }, 5s))
      << w.app->currentLocation().toStdString();
  tamrix::SettingsNoticePane* pane = nullptr;
  const QString general = tamrix::SettingsNoticePane::notificationServiceText(std::nullopt);
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        pane = w.app->window()->findChild<tamrix::SettingsNoticePane*>(QStringLiteral("NotificationHintsPane"));
        return pane && pane->isVisible() && pane->cardText(0) != general;
      },
      5s));
  // What the desktop this test runs on has.
  const bool present = tamrix::platform::LinuxPermissionsHost::hasNotificationService();
  EXPECT_EQ(pane->cardText(0), tamrix::SettingsNoticePane::notificationServiceText(present));
  tamrix::testing::saveScreenshot(w.app->window(), "notifications_section_from_banner");
}

// A toast shown over the window stays on top and up for its whole time, whatever dialog or menu
// opens over the window and closes again meanwhile.
TEST(TamrixApp, AToastStaysOnTopForItsTimeWhateverOpensAndClosesOverTheWindow) {
  tamrix::ManualClock clock;
  tamrix::AppNotificationService toasts(clock);
  tamrix::AppNotificationService::setInstance(&toasts);
  {
    Window w;
    w.app->start();
    ASSERT_TRUE(tamrix::testing::waitUntil(
        [&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
    QWidget* window = w.app->window();
    tamrix::AppNotificationService::success(
        QStringLiteral("☁️ Cloud backup сохранён: перед переустановкой"));
    tamrix::GlassNotificationBanner* banner = nullptr;
    ASSERT_TRUE(tamrix::testing::waitUntil(
        [&] { return (banner = w.app->toastOverlay()->banner()) && banner->isEntranceFinished(); }, 3s));
    const auto onTop = [&] {
      QCoreApplication::processEvents();
      const QPoint middle = banner->mapTo(window, banner->rect().center());
      QWidget* hit = window->childAt(middle);
      return hit == banner || banner->isAncestorOf(hit);
    };
    EXPECT_TRUE(onTop());
    const auto content = [] {
      auto* box = new QWidget;
      box->setFixedSize(240, 120);
      return box;
    };
    // A dialog as the screens open theirs, and a plain panel as a menu, each at the window's top
    // right where the toast is.
    for (const bool dialog : {true, false}) {
      SCOPED_TRACE(dialog ? "dialog" : "menu");
      QPointer<tamrix::GlassOverlay> overlay;
      if (dialog) {
        overlay = tamrix::GlassDialog::open(
            window, new tamrix::GlassDialog(tamrix::GlassIcon::cloudDone, std::nullopt, "Cloud backup", content(), {}));
      } else {
        overlay = new tamrix::GlassOverlay(window, QColor(Qt::transparent));
        auto* panel = new tamrix::GlassContainer;
        panel->setChild(content());
        overlay->setCard(panel, [](const QSize& size, QWidget* card) {
          return QRect(QPoint(size.width() - 300, 40), card->sizeHint());
        });
        overlay->open();
      }
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return overlay->progress() >= 1.0; }, 3s));
      EXPECT_TRUE(onTop()) << "under the surface laid over the window";
      overlay->close();
      ASSERT_TRUE(tamrix::testing::waitUntil([&] { return !overlay; }, 3s));
      EXPECT_TRUE(onTop());
      ASSERT_TRUE(toasts.current());
      EXPECT_EQ(w.app->toastOverlay()->banner(), banner);
    }
    clock.advance(2900ms);
    EXPECT_TRUE(toasts.current()) << "the toast went before its three seconds";
    clock.advance(100ms);
    EXPECT_FALSE(toasts.current());
  }
  tamrix::AppNotificationService::setInstance(nullptr);
}

}  // namespace
