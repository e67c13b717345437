// The main window's graph as the program builds it outside test mode, on the loopback development
// service: the notification router holds the call service's port from the start, so a server's
// invite rings at once, and the connection autopilot joins it, started, and goes first.
#include "app_shell/service_graph.h"

#include "app_shell/notification_channels.h"
#include "app_shell/notification_router/notification_service.h"
#include "app_shell/page_ports.h"
#include "app_shell/post_frame_initializer.h"
#include "app_shell/process_services.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_router_port.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "features/chat/chat_service.h"
#include "features/chat_creation/controllers/telegram_subscription_intent_service.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/session/auth_provider.h"
#include "services/connectivity/connection_autopilot_service.h"
#include "services/realtime/sse_notification_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::CallPhase;
using tamrix::ProcessServices;
using tamrix::TamrixApp;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

// One main window over a data folder of its own, its graph wired as outside test mode.
struct MainWindowGraph {
  tamrix::testing::TempDir root;
  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::FakeSseEndpoint* sse = nullptr;
  std::unique_ptr<ProcessServices> services;
  std::unique_ptr<TamrixApp> app;

  MainWindowGraph() {
    routes = tamrix::testing::installDevRoutes(server);
    sse = new tamrix::testing::FakeSseEndpoint(server);
    sse->setPlans({tamrix::testing::FakeSseEndpoint::streaming({": connected\n\n"})});
    EXPECT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ProcessServices::Options options;
    options.appSupportRoot = root.path();
    options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
    options.installRemoteLoggerContext = false;
    services = std::make_unique<ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*services, QString(), steps);
    const tamrix::StartupRoute route = runTask(sequence.run());
    TamrixApp::Options appOptions;
    // Test mode keeps the menu bar, the file dialogs and the permission audit away; the graph
    // itself is the main window's.
    appOptions.testMode = true;
    appOptions.keepMainWindowWiring = true;
    appOptions.selectServer = false;
    app = std::make_unique<TamrixApp>(*services, route, appOptions);
  }
  ~MainWindowGraph() {
    app.reset();
    services.reset();
  }
  tamrix::ServiceGraph& graph() const { return app->graph(); }
};

TEST(MainWindowServiceGraph, TheRouterHoldsTheCallPortAndTheAutopilotRunsUntilTheGraphGoes) {
  tamrix::testing::LogCapture log;
  MainWindowGraph w;
  w.app->start();
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  tamrix::ServiceGraph& graph = w.graph();

  // The router and the autopilot are built after the call service, whose port and activity they take.
  const QStringList steps = log.infosStartingWith("🧩 GRAPH: ");
  const qsizetype calls = steps.indexOf("🧩 GRAPH: CallService");
  const qsizetype router = steps.indexOf("🧩 GRAPH: NotificationService");
  const qsizetype autopilot = steps.indexOf("🧩 GRAPH: ConnectionAutopilotService");
  ASSERT_GE(calls, 0) << steps.join(", ").toStdString();
  EXPECT_GT(router, calls) << steps.join(", ").toStdString();
  EXPECT_GT(autopilot, router) << steps.join(", ").toStdString();
  tamrix::NotificationService* notifications = graph.notificationService();
  ASSERT_NE(notifications, nullptr);
  EXPECT_EQ(notifications->callService(), &graph.calls().routerPort());
  ASSERT_NE(graph.autopilot(), nullptr);
  EXPECT_TRUE(graph.autopilot()->isStarted());

  // A server's invite rings the window's call at once; nothing is kept waiting for a call service.
  ASSERT_TRUE(runTask(graph.auth().registerWithKeys()));
  ASSERT_TRUE(waitUntil([&] { return graph.notificationChannels().sse().isConnected(); }, 10s));
  w.sse->send(
      "data: {\"type\":\"call_invite\",\"call_id\":\"graph-c1\",\"caller_id\":5,\"caller_name\":\"Ира\","
      "\"chat_id\":12,\"call_type\":\"direct\"}\n\n");
  ASSERT_TRUE(waitUntil([&] { return graph.calls().state().phase == CallPhase::ringingIn; }, 10s))
      << tamrix::callPhaseName(graph.calls().state().phase).toStdString();
  ASSERT_TRUE(graph.calls().state().pendingInvite.has_value());
  EXPECT_EQ(graph.calls().state().pendingInvite->callId, "graph-c1");
  EXPECT_TRUE(log.warningsWith("CallService не инициализирован").isEmpty());

  // The autopilot stops before the rest of the graph goes: the realtime channel the graph closes
  // is no drop to it.
  ASSERT_TRUE(waitUntil([&] { return graph.chat().isWebSocketConnected(); }, 10s));
  ASSERT_EQ(graph.autopilot()->disconnectStreak(), 0);
  graph.dispose();
  EXPECT_FALSE(graph.autopilot()->isStarted());
  EXPECT_FALSE(graph.chat().isWebSocketConnected());
  EXPECT_EQ(graph.autopilot()->disconnectStreak(), 0);
  EXPECT_FALSE(graph.autopilot()->isReconnectScheduled());
}

// Every conversation of the window opens a tapped Telegram link's import through the graph's one
// intent service: a page without it would offer no subscription, and one of its own would let two
// conversations open two import sheets at once.
TEST(MainWindowServiceGraph, TheWindowsConversationsShareOneTelegramImport) {
  MainWindowGraph w;
  w.app->start();
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  tamrix::PagePorts pages(w.graph());
  const tamrix::ChatConversationScreenPorts first = pages.conversation();
  const tamrix::ChatConversationScreenPorts second = pages.conversation();
  EXPECT_EQ(first.telegramImports, &w.graph().telegramImports());
  EXPECT_EQ(second.telegramImports, first.telegramImports);
  EXPECT_NE(first.chatCreation, nullptr);
}

}  // namespace
