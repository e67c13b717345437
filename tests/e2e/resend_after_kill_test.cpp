// A program instance that dies with texts still on their way: account A types into a direct chat
// in a child run of this test program, which is killed with SIGKILL after the tenth Return and
// then started again on its own folders (its secrets in files there, as on a machine without a
// Secret Service). The other member, B, is a REST client of the same loopback service. This
// process holds the service and every assertion; the child answers JSON commands on stdout. The
// same again on a machine whose only link is its loopback, the service on it.

#include "app_shell/active_slot_identity.h"
#include "app_shell/open_conversation.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/main_screen.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "e2e/child_program.h"
#include "features/chat/domain/entities/message_display_status.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "providers/system_network_link_source.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/startup/login_screen.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "services/api/api_service.h"
#include "services/chat/offline_queue_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/storage/local_cache_service.h"
#include "support/answer_hold.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <set>

namespace resend_after_kill_test {

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::runTask;
using tamrix::testing::spinFor;
using tamrix::testing::waitUntil;
using tamrix::testing::e2e::ChildProgram;
using tamrix::testing::e2e::ran;

constexpr const char* kChildTest = "ResendAfterKillChild.DISABLED_AccountA";
constexpr const char* kServerEnv = "TAMRIX_E2E_CHILD_SERVER";
constexpr const char* kRootEnv = "TAMRIX_E2E_CHILD_ROOT";
// Both runs of the child and everything between them stay under CTest's limit of the entry.
constexpr auto kWholeRunBound = 220s;
// How quickly the person types: the time between two Returns.
constexpr auto kBetweenReturns = 200ms;

// --- The child run: account A's program --------------------------------------------------------

// Account A's program as `main` starts it, on `root`, with its secrets in files there (no session
// bus, so no Secret Service): a second start on the same folders is the same signed-in account.
class AccountProgram {
public:
  explicit AccountProgram(const QString& root) {
    tamrix::ProcessServices::Options options;
    options.appSupportRoot = root;
    options.installRemoteLoggerContext = false;
    _services = std::make_unique<tamrix::ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*_services, QString(), steps);
    const tamrix::StartupRoute route = runTask(sequence.run());
    tamrix::TamrixApp::Options appOptions;
    appOptions.testMode = true;
    _app = std::make_unique<tamrix::TamrixApp>(*_services, route, appOptions);
    _app->start();
    _app->window()->resize(520, 860);
  }

  tamrix::TamrixApp& app() const { return *_app; }
  QWidget* page() const { return _app->pageHost()->currentPage(); }
  tamrix::OfflineQueueService* queue() const { return _app->graph().processServices().offlineQueue(); }
  tamrix::LocalCacheService* store() const { return _app->graph().processServices().localCache(); }

  // The account: created through the sign-in screen and the wizard on a first start, signed in
  // already on a later one. Its slot id; empty when a step did not come.
  QString signIn() {
    if (!waitUntil([&] { return location() == "/login" || location() == "/"; }, 30s)) return {};
    if (location() == "/") return _services->identity().activeSlotId().value_or(QString());
    if (!clickOnLogin("Создать аккаунт") || !click("English") || !click("Next") || !click("Create Account")) return {};
    if (!waitUntil([&] { return wizard() && wizard()->controller().slotId().has_value(); }, 30s)) return {};
    const QString slot = wizard()->controller().slotId().value_or("");
    if (!waitUntil([&] { return wizard()->idView()->isComplete(); }, 15s)) return {};
    wizard()->finishAnimations();
    if (!click("Start Chatting") || !waitUntil([&] { return location() == "/"; }, 20s)) return {};
    return slot;
  }

  tamrix::ChatScreen* chatScreen() const {
    auto* main = qobject_cast<tamrix::MainScreen*>(page());
    if (!main) return nullptr;
    for (tamrix::ChatScreen* screen : main->findChildren<tamrix::ChatScreen*>())
      if (screen->isVisibleTo(main)) return screen;
    return nullptr;
  }
  tamrix::ChatConversationScreen* conversationScreen() const {
    QWidget* current = page();
    return current ? current->findChild<tamrix::ChatConversationScreen*>() : nullptr;
  }
  tamrix::ChatController* conversation() const {
    QWidget* current = page();
    auto* open = current ? current->findChild<tamrix::OpenConversation*>() : nullptr;
    return open ? open->controller() : nullptr;
  }

private:
  QString location() const { return _app->currentLocation(); }
  tamrix::OnboardingWizardScreen* wizard() const { return qobject_cast<tamrix::OnboardingWizardScreen*>(page()); }
  bool clickOnLogin(const QString& text) {
    QAbstractButton* found = nullptr;
    const bool shown = waitUntil(
        [&] {
          auto* login = qobject_cast<tamrix::LoginScreen*>(page());
          if (!login) return false;
          for (QAbstractButton* button : login->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(login) && button->isEnabled()) found = button;
          return found != nullptr;
        },
        20s);
    if (shown) found->click();
    return shown;
  }
  bool click(const QString& text) {
    const bool shown = waitUntil([&] { return wizard() && wizard()->findButton(text); }, 20s);
    if (shown) wizard()->findButton(text)->click();
    return shown;
  }

  std::unique_ptr<tamrix::ProcessServices> _services;
  std::unique_ptr<tamrix::TamrixApp> _app;
};

// What A's conversation shows, row by row, and which client message ids its offline queue holds.
Json look(const AccountProgram& program) {
  Json seen{{"ok", true}, {"messages", Json::array()}, {"queued", Json::array()}};
  if (tamrix::ChatController* controller = program.conversation()) {
    for (const tamrix::Message& message : controller->timeline().messages()) {
      seen["messages"].push_back(
          Json{{"text", message.content.toStdString()},
               {"status",
                tamrix::messageDisplayStatusName(tamrix::MessageFooterRules::displayStatus(message)).toStdString()},
               {"client", tamrix::ChatMessageMerge::normalizedClientMessageId(message).value_or("").toStdString()},
               {"at", message.timestamp.toMSecsSinceEpoch()},
               {"id", message.id}});
    }
  }
  if (tamrix::OfflineQueueService* queue = program.queue()) {
    for (const tamrix::QueuedMessage& entry : queue->queue())
      seen["queued"].push_back(entry.clientMessageId.value_or(QString()).toStdString());
  }
  // The client message ids of the open chat's rows in the local store, once it has written all.
  tamrix::LocalCacheService* store = program.store();
  tamrix::ChatController* controller = program.conversation();
  if (store && controller && !store->hasPendingMessageWrites()) {
    seen["stored"] = Json::array();
    for (const Json& row :
         store->getCachedMessages(controller->chatId).value_or(tamrix::LocalCacheService::MessageList{}))
      seen["stored"].push_back(row.value("client_message_id", std::string()));
  }
  return seen;
}

Json fail(const std::string& why) { return Json{{"ok", false}, {"why", why}}; }

Json run(AccountProgram& program, const Json& command) {
  const std::string what = command.value("do", std::string());
  if (what == "look") return look(program);
  if (what == "open") {
    // A click on the chat's row, once the list shows it.
    const int64_t chat = command.value("chat", int64_t(0));
    tamrix::ChatListRowsView* rows = nullptr;
    std::optional<int> position;
    waitUntil(
        [&] {
          tamrix::ChatScreen* chats = program.chatScreen();
          rows = chats ? chats->rowsView() : nullptr;
          if (!rows || !rows->rows()) return false;
          for (size_t i = 0; i < rows->rows()->size(); ++i)
            if ((*rows->rows())[i].item.chatId == chat) position = int(i);
          return position.has_value();
        },
        30s);
    if (!position) return fail("no row of the chat");
    QTest::mouseClick(rows, Qt::LeftButton, {}, rows->rowRect(*position).center().toPoint());
    if (!waitUntil(
            [&] {
              return program.conversation() && program.conversation()->chatId == chat && program.conversationScreen() &&
                     program.conversationScreen()->composer();
            },
            20s))
      return fail("the tap opened no conversation of the chat");
    return Json{{"ok", true}};
  }
  if (what == "type") {
    // Each text typed and sent with Return, the next Return `kBetweenReturns` after the one before
    // (the pace is the person's, not a wait for anything); the answer comes once every text has
    // its row, so a kill after it comes after the last Return took effect, or with `rows` false
    // at once after the last Return, once the field has taken it.
    tamrix::ChatConversationScreen* screen = program.conversationScreen();
    if (!screen || !screen->composer()) return fail("no composer");
    QPlainTextEdit* field = screen->composer()->field();
    QStringList texts;
    for (const Json& text : command.value("texts", Json::array())) texts << QString::fromStdString(text);
    for (const QString& text : texts) {
      for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::keyClick(field, Qt::Key_Return);
      if (&text != &texts.back()) spinFor(kBetweenReturns);
    }
    // Right after the last Return, when asked: the program has taken it, nothing more.
    if (!command.value("rows", true)) return Json{{"ok", field->toPlainText().isEmpty()}};
    const bool shown = waitUntil(
        [&] {
          tamrix::ChatController* controller = program.conversation();
          if (!controller) return false;
          QStringList rows;
          for (const tamrix::Message& message : controller->timeline().messages()) rows << message.content;
          return std::all_of(texts.begin(), texts.end(), [&](const QString& t) { return rows.contains(t); });
        },
        10s);
    return shown ? Json{{"ok", true}} : fail("not every text got its row");
  }
  return fail("unknown command " + what);
}

TEST(ResendAfterKillChild, DISABLED_AccountA) {
  const QString server = qEnvironmentVariable(kServerEnv);
  const QString root = qEnvironmentVariable(kRootEnv);
  ASSERT_FALSE(server.isEmpty() || root.isEmpty()) << "started by ResendAfterKill only";
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  tamrix::testing::e2e::Watchdog watchdog(kWholeRunBound);
  tamrix::AppConfig::setServerUrlOverride(server);
  tamrix::ApiConfig::applyBaseUrl(server);
  AccountProgram program(root);
  const QString slot = program.signIn();
  ASSERT_FALSE(slot.isEmpty()) << "no account at " << program.app().currentLocation().toStdString();
  tamrix::testing::e2e::answerParent(Json{{"n", 0}, {"ready", true}, {"slot", slot.toStdString()}});
  EXPECT_TRUE(
      tamrix::testing::e2e::serveParent([&](const Json& command) { return run(program, command); }, kWholeRunBound));
}

// --- The parent run ----------------------------------------------------------------------------

std::vector<std::string> column(const Json& seen, const char* key) {
  std::vector<std::string> out;
  for (const Json& message : seen.value("messages", Json::array())) out.push_back(message.value(key, std::string()));
  return out;
}

// Every row A shows has the server's answer (sent or beyond), nothing waits in the queue, and the
// rows are `count` long.
bool settled(const Json& seen, size_t count) {
  const std::vector<std::string> statuses = column(seen, "status");
  return statuses.size() == count && seen.value("queued", Json::array()).empty() &&
         std::none_of(statuses.begin(), statuses.end(),
                      [](const std::string& s) { return s == "sending" || s == "failed"; });
}

class ResendAfterKill : public ::testing::Test {
protected:
  void SetUp() override {
    routes = tamrix::testing::installDevRoutes(server);
    routes.contacts->setListsEveryAccount(true);
    ASSERT_TRUE(server.start());
  }

  std::unique_ptr<ChildProgram> startA() {
    return std::make_unique<ChildProgram>(
        kChildTest, root.path(),
        std::map<QString, QString>{{kServerEnv, server.baseUrl()}, {kRootEnv, root.path() + "/data"}});
  }

  // The client message ids of the posts to the chat's messages, in the order they arrived.
  std::vector<std::string> posted(int64_t chat) const {
    std::vector<std::string> ids;
    for (const auto& request : server.requestsTo(QStringLiteral("/api/v1/chat/%1/messages").arg(chat))) {
      if (request.method != "POST") continue;
      ids.push_back(request.json().value_or(Json::object()).value("client_message_id", std::string()));
    }
    return ids;
  }
  std::vector<std::string> stored(int64_t chat) {
    std::vector<std::string> ids;
    for (const Json& message : routes.chats->chat(chat)->messages)
      ids.push_back(message.value("client_message_id", std::string()));
    return ids;
  }

  // B, a REST client with a device key of its own (so A's texts go encrypted), starts a direct
  // chat with A, freshly started in `first`, which opens it from its list; its id in `chat`.
  void startAInBsChat(std::unique_ptr<ChildProgram>& first, int64_t& chat) {
    const QString slotB = routes.auth->addAccount(QByteArray(32, '\x0b'));
    b = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(slotB), &clock});
    runTask(b->registerOrRepairEncryptionDevice("b-device", "Device b", tamrix::testing::publicKeyOf(0)));
    first = startA();
    const Json ready = first->ready(120s);
    ASSERT_TRUE(ready.is_object()) << first->output();
    const QString slotA = QString::fromStdString(ready.value("slot", std::string()));
    ASSERT_FALSE(slotA.isEmpty());
    // A's list hears of the chat B starts.
    const Json created = runTask(b->post(
        QStringLiteral("/chat"), Json{{"type", "direct"}, {"member_slot_ids", Json::array({slotA.toStdString()})}}));
    chat = created.contains("chat") ? created["chat"].value("id", int64_t(0)) : created.value("id", int64_t(0));
    ASSERT_GT(chat, 0) << created.dump();
    ASSERT_TRUE(ran(first->call(Json{{"do", "open"}, {"chat", chat}}, 60s))) << first->output();
  }

  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
  tamrix::SystemClock clock;
  std::unique_ptr<tamrix::ApiService> b;
};

TEST_F(ResendAfterKill, TextsPendingWhenTheProgramDiesGoOutOnceWhenItStartsAgain) {
  tamrix::testing::e2e::Watchdog watchdog(kWholeRunBound);
  std::unique_ptr<ChildProgram> first;
  int64_t chat = 0;
  startAInBsChat(first, chat);
  if (HasFatalFailure()) return;

  // The service takes the first seven posts; the eighth and ninth it keeps waiting far beyond the
  // kill and never stores.
  const QString path = QStringLiteral("/chat/%1/messages").arg(chat);
  for (int n = 0; n < 7; ++n) routes.chats->script("POST", path, {});
  for (int n = 0; n < 2; ++n) routes.chats->script("POST", path, {503, 180'000, "held"});

  std::vector<std::string> texts;
  for (int n = 1; n <= 20; ++n) texts.push_back("сообщение " + std::to_string(n));
  const Json firstTen(std::vector<std::string>(texts.begin(), texts.begin() + 10));
  const Json typed = first->call(Json{{"do", "type"}, {"texts", firstTen}}, 60s);
  ASSERT_TRUE(ran(typed)) << typed.dump() << first->output();
  // Killed only once the eighth and ninth are held: typing ends before the program sends them.
  ASSERT_TRUE(waitUntil([&] { return posted(chat).size() >= 9u; }, 60s)) << "the held posts never came";
  // ... and once A has taken in the first seven answers: only the two held texts wait in its queue,
  // and its local store has written all ten rows (a store still flushing would lose the held
  // texts' rows with the process, and they would come back only with their resend, at its time).
  const Json beforeKillSeen = first->callUntil(
      Json{{"do", "look"}},
      [&](const Json& s) {
        const std::vector<std::string> ids = posted(chat);
        const Json queued = s.value("queued", Json::array());
        const Json stored = s.value("stored", Json::array());
        const std::set<std::string> storedIds(stored.begin(), stored.end());
        return queued.size() == 2 &&
               std::set<std::string>(queued.begin(), queued.end()) == std::set<std::string>{ids.at(7), ids.at(8)} &&
               ids.size() == 10 &&
               std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return storedIds.count(id) > 0; });
      },
      60s);
  ASSERT_EQ(beforeKillSeen.value("queued", Json::array()).size(), 2u) << beforeKillSeen.dump();
  ASSERT_EQ(posted(chat).size(), 10u);
  ASSERT_GE(beforeKillSeen.value("stored", Json::array()).size(), 10u) << beforeKillSeen.dump();
  first->kill();
  ASSERT_FALSE(first->running());
  const std::vector<std::string> beforeKill = posted(chat);
  ASSERT_GE(beforeKill.size(), 9u) << "the held posts never came";
  const std::set<std::string> held{beforeKill[7], beforeKill[8]};
  // The first seven had their answers long before the kill.
  const std::vector<std::string> answered(beforeKill.begin(), beforeKill.begin() + 7);

  // The same folders again: the account is signed in, its pending texts go out by themselves.
  auto second = startA();
  ASSERT_TRUE(second->ready(120s).is_object()) << second->output();
  ASSERT_TRUE(ran(second->call(Json{{"do", "open"}, {"chat", chat}}, 60s))) << second->output();
  // A row shows as sent only once the service has it: never for a held text before its resend.
  std::vector<std::string> shownSentEarly;
  const auto noneSentEarly = [&](const Json& s) {
    const std::vector<std::string> onServer = stored(chat);
    for (const Json& message : s.value("messages", Json::array())) {
      const std::string id = message.value("client", std::string());
      const std::string status = message.value("status", std::string());
      if (held.count(id) && status != "sending" && status != "failed" &&
          std::find(onServer.begin(), onServer.end(), id) == onServer.end())
        shownSentEarly.push_back(id + " " + status);
    }
  };
  Json seen = second->callUntil(
      Json{{"do", "look"}},
      [&](const Json& s) {
        noneSentEarly(s);
        return settled(s, 10) && stored(chat).size() == 10;
      },
      60s);
  EXPECT_TRUE(shownSentEarly.empty()) << shownSentEarly.front();
  ASSERT_TRUE(settled(seen, 10)) << seen.dump() << second->output();
  const Json typedAfter = second->call(
      Json{{"do", "type"}, {"texts", Json(std::vector<std::string>(texts.begin() + 10, texts.end()))}}, 60s);
  ASSERT_TRUE(ran(typedAfter)) << typedAfter.dump() << second->output();
  seen = second->callUntil(
      Json{{"do", "look"}}, [&](const Json& s) { return settled(s, 20) && stored(chat).size() == 20; }, 60s);

  // Twenty texts in the order typed, each its own row with the server's answer.
  EXPECT_EQ(column(seen, "text"), texts) << seen.dump() << second->output();
  EXPECT_TRUE(settled(seen, 20)) << seen.dump();
  // The service holds the texts that went out at the first try in the order typed too: the order
  // B reads them in. (The held two arrive after the tenth, at their resend.)
  std::vector<std::string> typedIds, storedIds;
  for (const std::string& text : texts)
    for (const Json& message : seen.value("messages", Json::array()))
      if (message.value("text", std::string()) == text && !held.count(message.value("client", std::string())))
        typedIds.push_back(message.value("client", std::string()));
  for (const std::string& id : stored(chat))
    if (!held.count(id)) storedIds.push_back(id);
  EXPECT_EQ(storedIds, typedIds);
  // The service holds exactly the messages A shows as sent, each once: what B receives.
  std::vector<std::string> shown = column(seen, "client");
  std::vector<std::string> onServer = stored(chat);
  EXPECT_EQ(std::set<std::string>(onServer.begin(), onServer.end()).size(), onServer.size()) << "a message twice";
  std::sort(shown.begin(), shown.end());
  std::sort(onServer.begin(), onServer.end());
  EXPECT_EQ(shown, onServer);
  // After the restart every text that had no answer went out once more, and none that had one.
  const std::vector<std::string> all = posted(chat);
  std::map<std::string, int> again;
  for (size_t i = beforeKill.size(); i < all.size(); ++i) ++again[all[i]];
  for (const std::string& id : held) EXPECT_EQ(again[id], 1) << id;
  for (const std::string& id : answered) EXPECT_EQ(again[id], 0) << id;
  for (const auto& [id, times] : again) EXPECT_LE(times, 1) << id;

  EXPECT_TRUE(second->quit()) << second->output();
}

// A machine whose only link is its loopback: this process, and the programs it starts from here,
// move into a network namespace of their own that holds nothing but its loopback, brought up.
// Threads started before (none of which speaks to the service) stay where they were.
class LoopbackOnlyNetwork {
public:
  // False (and nothing changed) where no namespace may be made.
  bool enter() {
    _before = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (_before < 0) return false;
    if (::unshare(CLONE_NEWNET) != 0) {
      leave();
      return false;
    }
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = false;
    if (socket >= 0 && ::ioctl(socket, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      up = ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
    }
    if (socket >= 0) ::close(socket);
    if (!up) leave();
    return up;
  }
  void leave() {
    if (_before < 0) return;
    ::setns(_before, CLONE_NEWNET);
    ::close(_before);
    _before = -1;
  }
  ~LoopbackOnlyNetwork() { leave(); }

private:
  int _before = -1;
};

class ResendOnLoopbackOnly : public ResendAfterKill {
protected:
  void SetUp() override {
    if (!network.enter()) GTEST_SKIP() << "no network namespace can be made here";
    ResendAfterKill::SetUp();
  }
  void TearDown() override {
    b.reset();
    network.leave();
  }
  LoopbackOnlyNetwork network;
};

// The machine lists no link but its loopback, and the service is there: what A's program sends
// goes out, and the texts it still held when it was killed go out by themselves after its restart,
// since a server that answers makes the connection online whatever links there are.
TEST_F(ResendOnLoopbackOnly, TextsSentAndHeldAcrossAKillReachTheServiceByThemselves) {
  tamrix::testing::e2e::Watchdog watchdog(kWholeRunBound);
  QStringList interfaces;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) interfaces << iface.name();
  ASSERT_EQ(interfaces, QStringList{"lo"});
  ASSERT_EQ(tamrix::SystemNetworkLinkSource::linksFromInterfaces(QNetworkInterface::allInterfaces()),
            tamrix::NetworkLinks{tamrix::NetworkType::none});
  std::unique_ptr<ChildProgram> first;
  int64_t chat = 0;
  startAInBsChat(first, chat);
  if (HasFatalFailure()) return;

  // Three posts answered; the fourth and fifth kept waiting far beyond the kill, never stored.
  const QString path = QStringLiteral("/chat/%1/messages").arg(chat);
  for (int n = 0; n < 3; ++n) routes.chats->script("POST", path, {});
  for (int n = 0; n < 2; ++n) routes.chats->script("POST", path, {503, 180'000, "held"});
  std::vector<std::string> texts;
  for (int n = 1; n <= 5; ++n) texts.push_back("петля " + std::to_string(n));
  const Json typed = first->call(Json{{"do", "type"}, {"texts", Json(texts)}}, 60s);
  ASSERT_TRUE(ran(typed)) << typed.dump() << first->output();
  const Json heldSeen = first->callUntil(
      Json{{"do", "look"}},
      [&](const Json& s) {
        const Json stored = s.value("stored", Json::array());
        return posted(chat).size() == 5 && s.value("queued", Json::array()).size() == 2 && stored.size() >= 5;
      },
      60s);
  ASSERT_EQ(heldSeen.value("queued", Json::array()).size(), 2u) << heldSeen.dump() << first->output();
  EXPECT_EQ(stored(chat).size(), 3u) << "the texts sent reached the service";
  first->kill();
  ASSERT_FALSE(first->running());
  const std::vector<std::string> beforeKill = posted(chat);
  const std::set<std::string> held{beforeKill.at(3), beforeKill.at(4)};

  auto second = startA();
  ASSERT_TRUE(second->ready(120s).is_object()) << second->output();
  ASSERT_TRUE(ran(second->call(Json{{"do", "open"}, {"chat", chat}}, 60s))) << second->output();
  const Json seen = second->callUntil(
      Json{{"do", "look"}}, [&](const Json& s) { return settled(s, 5) && stored(chat).size() == 5; }, 90s);
  ASSERT_TRUE(settled(seen, 5)) << seen.dump() << second->output();
  EXPECT_EQ(column(seen, "text"), texts);
  std::map<std::string, int> again;
  const std::vector<std::string> all = posted(chat);
  for (size_t i = beforeKill.size(); i < all.size(); ++i) ++again[all[i]];
  for (const std::string& id : held) EXPECT_EQ(again[id], 1) << id;
  EXPECT_EQ(again.size(), held.size()) << "only the held texts went out again";
  EXPECT_TRUE(second->quit()) << second->output();
}

// The person types ten texts and the program dies right after the tenth Return, before its store
// has written anything on its own time: each text whose Return it took is a row at once, kept at
// once, so after the restart all ten are there, each once, and those without the server's answer go
// out by themselves, once each under their own client message id. The service has stored one that
// A never heard back about, refused one and never got the rest: each of the ten reaches it once.
TEST_F(ResendAfterKill, TextsTakenRightBeforeAKillAreKeptAndReachTheServiceOnce) {
  tamrix::testing::e2e::Watchdog watchdog(kWholeRunBound);
  std::unique_ptr<ChildProgram> first;
  int64_t chat = 0;
  startAInBsChat(first, chat);
  if (HasFatalFailure()) return;

  // Before the kill: four answered at once, a fifth stored with its answer held back past the kill
  // and a sixth refused the same way (never stored). After it the service answers as ever.
  const QString path = QStringLiteral("/chat/%1/messages").arg(chat);
  bool killed = false;
  const auto beforeTheKill = [&killed](const tamrix::testing::RecordedRequest&) { return !killed; };
  tamrix::testing::AnswerHold hold;
  tamrix::testing::FakeChatServer::Scripted atOnce;
  atOnce.matches = beforeTheKill;
  tamrix::testing::FakeChatServer::Scripted storedLate = atOnce;
  storedLate.hold = std::shared_ptr<tamrix::testing::AnswerHold>(&hold, [](auto*) {});
  tamrix::testing::FakeChatServer::Scripted refused = storedLate;
  refused.status = 503;
  refused.detail = QStringLiteral("held");
  for (int n = 0; n < 4; ++n) routes.chats->script("POST", path, atOnce);
  routes.chats->script("POST", path, storedLate);
  routes.chats->script("POST", path, refused);

  std::vector<std::string> texts;
  for (int n = 1; n <= 10; ++n) texts.push_back("текст " + std::to_string(n));
  // The first five go in, and the kill waits for the fifth to reach the service, whose answer it
  // must overtake, and for A to show the first four answered. The last five are typed then, and
  // the kill follows as soon as the field has taken the last Return.
  const std::vector<std::string> firstFive(texts.begin(), texts.begin() + 5), lastFive(texts.begin() + 5, texts.end());
  const Json typedFirst = first->call(Json{{"do", "type"}, {"texts", Json(firstFive)}, {"rows", false}}, 60s);
  ASSERT_TRUE(ran(typedFirst)) << typedFirst.dump() << first->output();
  ASSERT_TRUE(tamrix::testing::waitUntil([&hold] { return hold.waiting() > 0; }, tamrix::testing::scaled(30s)))
      << "the fifth text never reached the service" << first->output();
  // The four answered at once are answered for A too before it dies: an answer still on its way at
  // the kill leaves A rightly sending that text again, under the same client message id.
  const std::vector<std::string> postedFirst = posted(chat);
  ASSERT_GE(postedFirst.size(), 5u);
  const std::set<std::string> firstFour(postedFirst.begin(), postedFirst.begin() + 4);
  const auto tookTheFourAnswers = [&firstFour](const Json& s) {
    size_t answered = 0;
    for (const Json& message : s.value("messages", Json::array())) {
      const std::string status = message.value("status", std::string());
      if (firstFour.count(message.value("client", std::string())) && status != "sending" && status != "failed")
        ++answered;
    }
    return answered == firstFour.size();
  };
  const Json answeredSeen = first->callUntil(Json{{"do", "look"}}, tookTheFourAnswers, 60s);
  ASSERT_TRUE(tookTheFourAnswers(answeredSeen)) << answeredSeen.dump() << first->output();
  const Json typed = first->call(Json{{"do", "type"}, {"texts", Json(lastFive)}, {"rows", false}}, 60s);
  ASSERT_TRUE(ran(typed)) << typed.dump() << first->output();
  first->kill();
  ASSERT_FALSE(first->running());
  killed = true;
  hold.release();
  const std::vector<std::string> beforeKill = posted(chat);
  ASSERT_GE(beforeKill.size(), 5u) << "the held answer never came into play";

  auto second = startA();
  ASSERT_TRUE(second->ready(120s).is_object()) << second->output();
  ASSERT_TRUE(ran(second->call(Json{{"do", "open"}, {"chat", chat}}, 60s))) << second->output();
  // Every text is a row from the first look on, none twice, before or after its answer.
  std::vector<std::string> firstRows;
  Json seen = second->callUntil(
      Json{{"do", "look"}},
      [&](const Json& s) {
        if (firstRows.empty()) firstRows = column(s, "text");
        return settled(s, 10) && stored(chat).size() == 10;
      },
      90s);
  ASSERT_TRUE(settled(seen, 10)) << seen.dump() << second->output();
  EXPECT_EQ(column(seen, "text"), texts) << seen.dump();
  std::vector<std::string> sortedFirst = firstRows, sortedTexts = texts;
  std::sort(sortedFirst.begin(), sortedFirst.end());
  std::sort(sortedTexts.begin(), sortedTexts.end());
  EXPECT_EQ(sortedFirst, sortedTexts) << "the rows A showed when it opened the chat again";

  // The service holds each text once, under the client message id A shows it with.
  std::vector<std::string> contents;
  for (const Json& message : routes.chats->chat(chat)->messages)
    contents.push_back(message.value("client_message_id", ""));
  std::vector<std::string> shown = column(seen, "client");
  std::sort(contents.begin(), contents.end());
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(contents, shown);
  EXPECT_EQ(std::set<std::string>(contents.begin(), contents.end()).size(), 10u);
  // After the restart only the texts without an answer went out again, each once.
  const std::vector<std::string> all = posted(chat);
  const std::set<std::string> answered(beforeKill.begin(), beforeKill.begin() + std::min<size_t>(4, beforeKill.size()));
  std::map<std::string, int> again;
  for (size_t i = beforeKill.size(); i < all.size(); ++i) ++again[all[i]];
  for (const auto& [id, times] : again) {
    EXPECT_EQ(times, 1) << id;
    EXPECT_EQ(answered.count(id), 0u) << id << " had its answer before the kill";
  }
  for (const std::string& id : shown) {
    if (answered.count(id)) continue;
    EXPECT_EQ(again[id], 1) << id << " never went out again";
  }
  EXPECT_TRUE(second->quit()) << second->output();
}

}  // namespace

}  // namespace resend_after_kill_test
