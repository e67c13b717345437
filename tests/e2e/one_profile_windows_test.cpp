// Two windows of one profile, each a program instance in a process of its own on the same data
// folder (its secrets in the program's file store there, so the second window finds the first one's
// session), meeting over the profile channel; the caller is another account in this process, and
// every side meets the others only through one loopback service. The profile's calls run in its
// main window alone: an invite rings there once, with one call window and one history entry, while
// a chat opened in a second window shows none of it and follows the call's state; a call placed
// from the second window's chat runs in the main window's process. Once the main window's process
// ends, the second window takes its place: it rings the invite still open on the server, its calls
// connect, and a window started later joins it. The windows are child runs of this same test program
// (`OneProfileWindowsPeer.DISABLED_Window`) that answer JSON commands (`e2e/child_program.h`);
// every assertion stays here.

#include "app_shell/process_services.h"
#include "app_shell/remote_call_engine.h"
#include "app_shell/service_graph.h"
#include "calls/core/call_service.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "e2e/call_probe.h"
#include "e2e/child_program.h"
#include "e2e/program_instance.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "platform/app_paths.h"
#include "platform/profile_channel.h"
#include "platform/secure_store/file_secure_store.h"
#include "services/api/api_service.h"
#include "services/call_events/call_phase.h"
#include "support/dev_routes.h"
#include "support/fake_auth_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "widgets/call_panel/call_panel_window.h"
#include "widgets/glass/header_icon_action.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

namespace one_profile_windows_test {

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::ProgramInstance;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;
using tamrix::testing::e2e::countRings;
using tamrix::testing::e2e::pressOnPanel;
using tamrix::testing::e2e::ran;
using tamrix::testing::e2e::ringsSeen;
using tamrix::testing::e2e::shownPanel;
using tamrix::testing::e2e::Watchdog;
using Role = tamrix::platform::ProfileChannel::Role;

constexpr const char* kWindowTest = "OneProfileWindowsPeer.DISABLED_Window";
constexpr const char* kServerEnv = "TAMRIX_E2E_PEER_SERVER";
constexpr const char* kRootEnv = "TAMRIX_E2E_PEER_ROOT";
constexpr const char* kWindowArgsEnv = "TAMRIX_E2E_WINDOW_ARGS";
constexpr auto kWholeRunBound = std::chrono::duration_cast<std::chrono::seconds>(scaled(200s));

const std::map<QString, QString> kTestMedia{{"TAMRIX_CALL_MICROPHONE", "audiotestsrc is-live=true wave=sine freq=660"},
                                            {"TAMRIX_CALL_CAMERA", "videotestsrc is-live=true"},
                                            {"TAMRIX_CALL_SPEAKER", "fakesink sync=false"}};

void useTestMedia() {
  qputenv("TAMRIX_CALL_MICROPHONE", "audiotestsrc is-live=true wave=sine freq=440");
  qputenv("TAMRIX_CALL_CAMERA", "videotestsrc is-live=true");
  qputenv("TAMRIX_CALL_SPEAKER", "fakesink sync=false");
}

// Taps `action` of the open conversation's header; empty, or why not.
std::string pressInHeader(const ProgramInstance& instance, tamrix::HeaderAction action) {
  tamrix::HeaderIconAction* button = nullptr;
  const bool shown = waitUntil(
      [&] {
        tamrix::ChatConversationScreen* screen = instance.conversationScreen();
        tamrix::ConversationHeaderBar* header = screen ? screen->headerBar() : nullptr;
        button = header ? header->actionButton(action) : nullptr;
        return button && button->isVisible() && button->isEnabled();
      },
      scaled(20s));
  if (!shown) return "no call action in the conversation's header at " + instance.app().currentLocation().toStdString();
  QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  return {};
}

// What a window shows of the profile's call, as JSON; the caller's side reads its own the same way.
Json look(const ProgramInstance& instance) {
  Json seen = Json::object();
  tamrix::ServiceGraph& graph = instance.graph();
  seen["location"] = instance.app().currentLocation().toStdString();
  seen["main_window"] = instance.app().route().isMainWindow;
  seen["wired"] = graph.notificationService() != nullptr;
  seen["engine"] = graph.hasCallService();
  seen["phase"] = graph.hasCallService() ? tamrix::callPhaseName(graph.calls().state().phase).toStdString() : "";
  seen["call_id"] = graph.hasCallService() ? graph.calls().state().currentCallId().toStdString() : "";
  seen["history"] = graph.hasCallService() ? int(graph.calls().callHistory().size()) : -1;
  seen["rings"] = ringsSeen;
  seen["panel"] = shownPanel() != nullptr;
  if (tamrix::RemoteCallEngine* remote = graph.remoteCalls()) {
    seen["remote_phase"] = tamrix::callPhaseName(remote->phase()).toStdString();
    seen["remote_call_id"] = remote->callId().toStdString();
    seen["remote_connected"] = remote->connected();
    seen["remote_in_progress"] = remote->chatState().callInProgress();
  }
  if (tamrix::ChatController* chat = instance.conversation()) seen["chat"] = chat->chatId;
  return seen;
}

std::string phaseOf(const Json& seen) { return seen.is_object() ? seen.value("phase", std::string()) : ""; }

// --- The child run: one window of profile B --------------------------------------------------

Json run(ProgramInstance& instance, const Json& command) {
  const std::string what = command.value("do", std::string());
  Json reply{{"ok", true}};
  if (what == "look") {
    reply["seen"] = look(instance);
  } else if (what == "press_panel") {
    const std::string why = pressOnPanel(QString::fromStdString(command.value("caption", std::string())));
    if (!why.empty()) reply = Json{{"ok", false}, {"why", why}};
  } else if (what == "open_chat") {
    // As the chat list's row opens a chat: through the window's router.
    const int64_t chat = command.value("chat", int64_t(0));
    instance.go(QString::fromStdString(command.value("route", std::string())));
    if (!waitUntil([&] { return instance.conversation() && instance.conversation()->chatId == chat; }, scaled(15s)))
      reply =
          Json{{"ok", false}, {"why", "the chat did not open at " + instance.app().currentLocation().toStdString()}};
    reply["seen"] = look(instance);
  } else if (what == "call_from_chat") {
    const std::string why = pressInHeader(instance, tamrix::HeaderAction::audioCall);
    if (!why.empty()) reply = Json{{"ok", false}, {"why", why}};
  } else {
    reply["ok"] = false;
  }
  return reply;
}

TEST(OneProfileWindowsPeer, DISABLED_Window) {
  const QString server = qEnvironmentVariable(kServerEnv);
  const QString root = qEnvironmentVariable(kRootEnv);
  ASSERT_FALSE(server.isEmpty() || root.isEmpty()) << "started by OneProfileWindows tests only";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  Watchdog watchdog(kWholeRunBound);
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);

  // Every window of the profile: the same folders and the program's own file store of secrets
  // there, and the channel `main` claims, named after the data folder.
  const QString dataDir = tamrix::platform::AppPaths(root).dataDir();
  tamrix::platform::ProfileChannel channel(tamrix::platform::ProfileChannel::nameFor(dataDir));
  const Role role = channel.claim();
  tamrix::ProcessServices::Options options;
  options.appSupportRoot = root;
  options.secureStore =
      std::make_unique<tamrix::platform::FileSecureStore>(tamrix::ProcessServices::secretsFolder(dataDir));
  options.installRemoteLoggerContext = false;
  tamrix::testing::ProgramInstanceOptions window;
  window.windowArgument = qEnvironmentVariable(kWindowArgsEnv);
  window.profileChannel = &channel;
  ProgramInstance instance(std::move(options), window);
  instance.app().window()->show();
  countRings(instance);
  // A window that takes the main window's place rings from then on.
  QObject::connect(&instance.graph(), &tamrix::ServiceGraph::callEngineBuilt, [&instance] { countRings(instance); });

  Json ready{{"n", 0},
             {"ready", true},
             {"role", role == Role::owner    ? "owner"
                      : role == Role::member ? "member"
                                             : "none"}};
  if (window.windowArgument.isEmpty()) {
    // The first window of the profile creates its account.
    const QString slot = instance.createAccount();
    ASSERT_FALSE(slot.isEmpty());
    ready["slot"] = slot.toStdString();
  } else {
    // A later window leaves the splash check once the session is restored (for the home page:
    // the check does not go on to the argument's target).
    ASSERT_TRUE(waitUntil(
        [&] {
          const QString location = instance.app().currentLocation();
          return !location.isEmpty() && !location.startsWith(QStringLiteral("/splash"));
        },
        scaled(60s)))
        << "the window stayed at " << instance.app().currentLocation().toStdString();
  }
  ready["seen"] = look(instance);
  tamrix::testing::e2e::answerParent(ready);
  ASSERT_TRUE(
      tamrix::testing::e2e::serveParent([&](const Json& command) { return run(instance, command); }, kWholeRunBound));
}

// --- The parent run: account A, the caller -----------------------------------------------------

class Window : public tamrix::testing::e2e::ChildProgram {
public:
  Window(const QString& server, const QString& root, const QString& windowArgument)
      : ChildProgram(kWindowTest, root, environment(server, root, windowArgument)) {}

  Json lookUntil(const std::function<bool(const Json&)>& holds, std::chrono::milliseconds timeout) {
    const Json reply = callUntil(
        Json{{"do", "look"}},
        [&](const Json& answer) {
          return answer.contains("seen") && answer.at("seen").is_object() && holds(answer.at("seen"));
        },
        timeout);
    return reply.is_object() && reply.contains("seen") ? reply.at("seen") : Json::object();
  }

private:
  static std::map<QString, QString> environment(const QString& server, const QString& root,
                                                const QString& windowArgument) {
    std::map<QString, QString> env = kTestMedia;
    env[kServerEnv] = server;
    env[kRootEnv] = root + "/data";
    env[kWindowArgsEnv] = windowArgument;
    return env;
  }
};

class OneProfileWindows : public ::testing::Test {
protected:
  void SetUp() override {
    useTestMedia();
    routes = tamrix::testing::installDevRoutes(server);
    routes.contacts->setListsEveryAccount(true);
    ASSERT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    ASSERT_TRUE(QDir().mkpath(root.path() + "/a") && QDir().mkpath(root.path() + "/b"));
  }
  void TearDown() override { tamrix::AppConfig::resetForTests(); }

  // A window of profile B, once it is up: the first one (no argument) with a new account.
  std::unique_ptr<Window> openWindow(const QString& argument, Json* ready) {
    auto window = std::make_unique<Window>(server.baseUrl(), root.path() + "/b", argument);
    *ready = window->ready(scaled(90s));
    EXPECT_TRUE(ready->is_object() && ready->value("ready", false)) << window->output();
    return window;
  }

  // B's main window with its new account, and A in this process with its own.
  void startMainAndCaller() {
    Json ready;
    mainB = openWindow(QString(), &ready);
    ASSERT_EQ(ready.value("role", std::string()), "owner") << mainB->output();
    slotB = QString::fromStdString(ready.value("slot", std::string()));
    ASSERT_FALSE(slotB.isEmpty());
    a = std::make_unique<ProgramInstance>(root.path() + "/a");
    a->app().window()->show();
    slotA = a->createAccount();
    ASSERT_FALSE(slotA.isEmpty());
    ASSERT_TRUE(mainB->lookUntil([](const Json& seen) { return seen.value("wired", false); }, scaled(10s)).is_object());
  }

  // The direct chat of A and B, made on A's account with a first message, open on A's side.
  void openDirectChatOnA() {
    tamrix::SystemClock clock;
    tamrix::ApiService api(
        tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotA), &clock});
    const Json made = runTask(api.post(
        QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({slotB.toStdString()})}}));
    chat = made.at("id").get<int64_t>();
    runTask(api.post(QStringLiteral("/chat/%1/messages").arg(chat), Json{{"text", "созвонимся?"}}));
    a->go(QStringLiteral("/chat/%1?title=B&type=direct").arg(chat));
    ASSERT_TRUE(waitUntil([&] { return a->conversation() && a->conversation()->chatId == chat; }, scaled(20s)));
  }

  // The direct chat as B's windows open it.
  std::string chatRoute() const { return QStringLiteral("/chat/%1?title=A&type=direct").arg(chat).toStdString(); }

  // The launch argument of a window that opens the direct chat, as the chat list writes it.
  QString chatWindowArgument() const { return QString::fromUtf8(tamrix::dumpJson(Json{{"route", chatRoute()}})); }

  // Opens the direct chat in `window`; what the window shows then.
  Json openChatIn(Window& window) {
    const Json reply = window.call(Json{{"do", "open_chat"}, {"route", chatRoute()}, {"chat", chat}}, scaled(30s));
    EXPECT_TRUE(ran(reply)) << tamrix::dumpJson(reply).toStdString();
    return reply.is_object() ? reply.value("seen", Json::object()) : Json::object();
  }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
  std::unique_ptr<Window> mainB;
  std::unique_ptr<ProgramInstance> a;
  QString slotA;
  QString slotB;
  int64_t chat = 0;
};

TEST_F(OneProfileWindows, AnInviteRingsOnlyInTheMainWindowAndACallFromASecondWindowRunsThere) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startMainAndCaller());
  ASSERT_NO_FATAL_FAILURE(openDirectChatOnA());

  // A calls; B's main window rings with its call window.
  ASSERT_EQ(pressInHeader(*a, tamrix::HeaderAction::audioCall), "");
  const auto ringing = [](const Json& seen) { return phaseOf(seen) == "ringingIn" && seen.value("panel", false); };
  const Json rung = mainB->lookUntil(ringing, scaled(30s));
  ASSERT_TRUE(ringing(rung)) << tamrix::dumpJson(rung).toStdString() << "\n" << mainB->output();
  const std::string callId = rung.value("call_id", std::string());

  // The chat opened in a second window while it rings: no call engine, no call window, and the
  // main window's call as its rows follow it.
  Json ready;
  std::unique_ptr<Window> second = openWindow(chatWindowArgument(), &ready);
  ASSERT_EQ(ready.value("role", std::string()), "member") << second->output();
  const Json firstLook = openChatIn(*second);
  EXPECT_FALSE(firstLook.value("main_window", true));
  EXPECT_FALSE(firstLook.value("engine", true)) << "a second window builds no call engine";
  EXPECT_FALSE(firstLook.value("wired", true));
  EXPECT_EQ(firstLook.value("chat", int64_t(0)), chat) << tamrix::dumpJson(firstLook).toStdString();
  const auto follows = [&](const std::string& phase) {
    return [phase, callId](const Json& seen) {
      return seen.value("remote_phase", std::string()) == phase &&
             seen.value("remote_call_id", std::string()) == callId;
    };
  };
  const Json following = second->lookUntil(follows("ringingIn"), scaled(10s));
  EXPECT_TRUE(follows("ringingIn")(following)) << tamrix::dumpJson(following).toStdString();
  EXPECT_FALSE(following.value("panel", true));

  // B answers in the main window; the call connects there, and the second window follows it.
  ASSERT_TRUE(ran(mainB->call(Json{{"do", "press_panel"}, {"caption", "Принять"}})));
  ASSERT_EQ(phaseOf(mainB->lookUntil([](const Json& seen) { return phaseOf(seen) == "connected"; }, scaled(30s))),
            "connected")
      << mainB->output();
  const Json during = second->lookUntil(follows("connected"), scaled(10s));
  EXPECT_TRUE(follows("connected")(during) && during.value("remote_in_progress", false))
      << tamrix::dumpJson(during).toStdString();
  EXPECT_FALSE(during.value("panel", true));

  // A hangs up: one ring, one history entry, in the main window only.
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "connected"; }, scaled(20s))) << phaseOf(look(*a));
  ASSERT_EQ(pressOnPanel(QStringLiteral("Завершить")), "");
  const Json ended = mainB->lookUntil([](const Json& seen) { return seen.value("history", -1) == 1; }, scaled(20s));
  EXPECT_EQ(ended.value("history", -1), 1) << tamrix::dumpJson(ended).toStdString();
  EXPECT_EQ(ended.value("rings", -1), 1);
  const Json after =
      second->lookUntil([](const Json& seen) { return !seen.value("remote_in_progress", true); }, scaled(10s));
  EXPECT_FALSE(after.value("remote_in_progress", true)) << tamrix::dumpJson(after).toStdString();
  EXPECT_EQ(after.value("history", 0), -1) << "nothing recorded in the second window";

  // A call placed from the second window's chat runs in the main window's process: A rings, the
  // main window rings out, and the second window only follows.
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) != "connected"; }, scaled(10s)));
  const Json placed = second->call(Json{{"do", "call_from_chat"}}, scaled(40s));
  ASSERT_TRUE(ran(placed)) << tamrix::dumpJson(placed).toStdString();
  const Json out = mainB->lookUntil(
      [&](const Json& seen) { return phaseOf(seen) == "ringingOut" && seen.value("call_id", std::string()) != callId; },
      scaled(30s));
  ASSERT_EQ(phaseOf(out), "ringingOut") << tamrix::dumpJson(out).toStdString() << "\n" << mainB->output();
  EXPECT_TRUE(out.value("panel", false)) << "the call window shows in the main window";
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "ringingIn"; }, scaled(30s))) << phaseOf(look(*a));
  const std::string secondCall = out.value("call_id", std::string());
  const Json followingOut = second->lookUntil(follows("ringingOut"), scaled(10s));
  EXPECT_EQ(followingOut.value("remote_call_id", std::string()), secondCall);
  EXPECT_FALSE(followingOut.value("engine", true));
  EXPECT_FALSE(followingOut.value("panel", true));

  // A declines; the main window keeps the second entry.
  ASSERT_EQ(pressOnPanel(QStringLiteral("Отклонить")), "");
  const Json declined = mainB->lookUntil([](const Json& seen) { return seen.value("history", -1) == 2; }, scaled(20s));
  EXPECT_EQ(declined.value("history", -1), 2) << tamrix::dumpJson(declined).toStdString();
  EXPECT_TRUE(second->quit()) << second->output();
  EXPECT_TRUE(mainB->quit()) << mainB->output();
}

TEST_F(OneProfileWindows, WhenTheMainWindowsProcessEndsTheSecondWindowRingsAndItsCallsConnect) {
  Watchdog watchdog(kWholeRunBound);
  ASSERT_NO_FATAL_FAILURE(startMainAndCaller());
  ASSERT_NO_FATAL_FAILURE(openDirectChatOnA());
  Json ready;
  std::unique_ptr<Window> second = openWindow(chatWindowArgument(), &ready);
  ASSERT_EQ(ready.value("role", std::string()), "member") << second->output();
  ASSERT_TRUE(ran(second->call(Json{{"do", "open_chat"}, {"route", chatRoute()}, {"chat", chat}}, scaled(30s))));

  // A calls; the main window rings, and its process ends at once, leaving its socket and the
  // invite open on the server.
  ASSERT_EQ(pressInHeader(*a, tamrix::HeaderAction::audioCall), "");
  const auto ringing = [](const Json& seen) { return phaseOf(seen) == "ringingIn" && seen.value("panel", false); };
  ASSERT_TRUE(ringing(mainB->lookUntil(ringing, scaled(30s)))) << mainB->output();
  mainB->kill();

  // The second window serves the channel, runs the profile's calls with the main window's wiring,
  // and rings the invite that is still open.
  const Json rung = second->lookUntil(
      [&](const Json& seen) {
        return seen.value("engine", false) && seen.value("main_window", false) && seen.value("wired", false) &&
               ringing(seen);
      },
      scaled(40s));
  ASSERT_TRUE(ringing(rung)) << tamrix::dumpJson(rung).toStdString() << "\n" << second->output();
  EXPECT_TRUE(rung.value("remote_connected", false)) << "its own engine answers what held the remote one";
  EXPECT_EQ(rung.value("rings", 0), 1);

  // B answers there and the call connects on both sides; A hangs up and the window keeps it.
  ASSERT_TRUE(ran(second->call(Json{{"do", "press_panel"}, {"caption", "Принять"}})));
  ASSERT_EQ(phaseOf(second->lookUntil([](const Json& seen) { return phaseOf(seen) == "connected"; }, scaled(30s))),
            "connected")
      << second->output();
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "connected"; }, scaled(20s))) << phaseOf(look(*a));
  ASSERT_EQ(pressOnPanel(QStringLiteral("Завершить")), "");
  const Json ended = second->lookUntil([](const Json& seen) { return seen.value("history", -1) == 1; }, scaled(20s));
  EXPECT_EQ(ended.value("history", -1), 1) << tamrix::dumpJson(ended).toStdString();

  // A call placed from the second window's chat now runs there and connects.
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) != "connected"; }, scaled(10s)));
  ASSERT_TRUE(ran(second->call(Json{{"do", "call_from_chat"}}, scaled(40s))));
  ASSERT_TRUE(waitUntil([&] { return phaseOf(look(*a)) == "ringingIn"; }, scaled(30s))) << phaseOf(look(*a));
  ASSERT_EQ(pressOnPanel(QStringLiteral("Принять")), "");
  const Json placed = second->lookUntil([](const Json& seen) { return phaseOf(seen) == "connected"; }, scaled(30s));
  EXPECT_EQ(phaseOf(placed), "connected") << tamrix::dumpJson(placed).toStdString() << "\n" << second->output();
  EXPECT_TRUE(placed.value("panel", false));

  // A window started now joins the one that took the main window's place.
  std::unique_ptr<Window> later = openWindow(chatWindowArgument(), &ready);
  EXPECT_EQ(ready.value("role", std::string()), "member") << later->output();
  ASSERT_EQ(pressOnPanel(QStringLiteral("Завершить")), "");
  EXPECT_TRUE(later->quit()) << later->output();
  EXPECT_TRUE(second->quit()) << second->output();
}

}  // namespace

}  // namespace one_profile_windows_test
