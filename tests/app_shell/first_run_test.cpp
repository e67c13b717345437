/*
 * Drives the whole program in one process against a loopback server: the tests launch the services
 * and the window, press the same buttons a person would, and check the pages, stores and chat
 * lists that result. The fixture keeps the server, the data folder and the saved secrets for the
 * length of a test while the services and the app are built again by every launch, so a stop
 * followed by a launch acts as a restart. Most results arrive asynchronously, so steps are joined
 * by waits with a time limit. A launch comes first, then an account, then whatever needs a
 * signed-in session.
 */
#include "app_shell/active_slot_identity.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/open_conversation.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/desktop_split_view.h"
#include "app_shell/screens/main_screen.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/signed_in_chat_list.h"
#include "app_shell/startup/unencrypted_secrets_notice.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "features/chat/chat_service.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/chat_info/screens/chat_info_screen.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/add_chat_button.h"
#include "features/chat_list/widgets/add_chat_entry_content.h"
#include "features/chat_list/widgets/chat_options_menu.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "features/tasks/widgets/create_task_chat_sheet.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/session/auth_provider.h"
#include "router/app_router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/startup/login_screen.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notifications/in_app_notification_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"
#include "support/fake_task_server.h"
#include "support/open_requests.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_context_menu_state.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/notifications/in_app_notification_host.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using tamrix::ProcessServices;
using tamrix::TamrixApp;
using tamrix::testing::waitUntil;

// A person installs the program and runs it twice, against the loopback development service. The
// data folder stays between the runs and so does the secure store (as the system keyring would).
class FirstRunTest : public ::testing::Test {
protected:
  // The server has to be listening before its address is handed to the two configuration classes,
  // and both are set before a test can launch, so the program's clients start out pointed at the
  // loopback service.
  void SetUp() override {
    // No session bus, so no Secret Service: only a store the test hands over keeps secrets in memory.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrix-test-no-bus");
    // The returned handles let a test act behind the program's back: make chats, add accounts,
    // count requests or read what the server stored.
    routes = tamrix::testing::installDevRoutes(server);
    ASSERT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
  }

  // Also covers a test that ended early: `stop` returns at once when nothing is running, so a test
  // may call it itself as well.
  void TearDown() override { stop(); }

  // Starts the program's window as `main` does.
  // With `systemStore` the program picks its secure store itself, as `main` does.
  void launch(bool systemStore = false) {
    ProcessServices::Options options;
    // With `systemStore` the option stays unset, and the dead bus address from `SetUp` decides
    // what the program can choose from.
    if (!systemStore) {
      // A memory store goes away with its services, so each launch gets a new one filled from
      // `keyring`. On a test's first launch the map is empty and the program finds no secrets, as
      // on a new installation.
      auto secrets = std::make_unique<tamrix::platform::MemorySecureStore>();
      for (const auto& [key, value] : keyring) secrets->poke(key.first, key.second, value);
      options.secureStore = std::move(secrets);
    }
    // The same folder on every launch of a test, which is how preferences and files of the first
    // run are there for the second.
    options.appSupportRoot = root.path();
    options.installRemoteLoggerContext = false;
    services = std::make_unique<ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    // This step is replaced by a coroutine that ends at once, so the start depends on the
    // addresses given in `SetUp`.
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*services, QString(), steps);
    // Run to its end before the app is built, because the app's constructor takes the route it
    // yields.
    const tamrix::StartupRoute route = tamrix::testing::runTask(sequence.run());
    TamrixApp::Options appOptions;
    appOptions.testMode = true;
    app = std::make_unique<TamrixApp>(*services, route, appOptions);
    // Connected before `start` so that the first location is recorded too; tests compare the list
    // from its beginning.
    QObject::connect(app.get(), &TamrixApp::locationChanged, [this](const QString& l) { locations.push_back(l); });
    app->start();
    // Narrow enough for the main screen to stay in its single-pane layout. Tests that want the
    // split view widen the window to 1280 themselves.
    app->window()->resize(520, 860);
  }

  // Quits the program; the keyring keeps what it held.
  void stop() {
    // Nothing was launched, or the run has already been stopped.
    if (!services) return;
    // The items are copied while the services still own the store. After a launch with the
    // system's choice the cast gives null for any other kind of store, and `keyring` stays as it
    // was.
    if (const auto* store = dynamic_cast<tamrix::platform::MemorySecureStore*>(&services->secureStore())) {
      keyring = store->items();
    }
    // The app was built on a reference to the services, so it has to go first.
    app.reset();
    services.reset();
    // The service has seen the program's connections close and what the program left queued has
    // run before the next run starts.
    EXPECT_TRUE(tamrix::testing::networkWorkEnded({}, &server));
  }

  // Compares the whole string, query included: "/chat/7?title=A" does not count as "/chat/7".
  // Gives false after 15 seconds without a match.
  bool landsOn(const QString& location) {
    return waitUntil([&] { return app->currentLocation() == location; }, 15s);
  }

  // Looks at the current page on every call and gives null while another page is on top. Callers
  // ask again each time instead of keeping the pointer, and wait for a non-null result before they
  // use it.
  tamrix::OnboardingWizardScreen* wizard() const {
    return qobject_cast<tamrix::OnboardingWizardScreen*>(app->pageHost()->currentPage());
  }

  // Creates an account through the wizard and enters the main screen; the new slot id.
  QString createAccount() {
    // The checks here are EXPECT because gtest's ASSERT can't be used in a function that returns a
    // value. A failure therefore doesn't stop the test by itself, and callers assert that the
    // returned id isn't empty.
    EXPECT_TRUE(landsOn("/login")) << locations.join(" → ").toStdString();
    EXPECT_TRUE(clickOnLogin("Создать аккаунт"));
    // Each click waits for its button, so the chain follows the wizard's pages without waits of
    // its own. The `&&` ends it at the first button that never shows, which costs one 15-second
    // timeout instead of three.
    EXPECT_TRUE(click("English") && click("Next") && click("Create Account"));
    // The id is set once the account exists, so this wait covers the round trip to the server; on
    // a timeout the wizard's own error text is printed.
    EXPECT_TRUE(waitUntil([&] { return wizard()->controller().slotId().has_value(); }, 15s))
        << wizard()->controller().errorText().value_or("").toStdString();
    const QString slot = wizard()->controller().slotId().value_or("");
    EXPECT_TRUE(waitUntil([&] { return wizard()->idView()->isComplete(); }, 10s));
    // Ends whatever animation is left, so the next button doesn't depend on its timing.
    wizard()->finishAnimations();
    EXPECT_TRUE(click("Start Chatting"));
    EXPECT_TRUE(landsOn("/"));
    return slot;
  }

  // Clicks a button of the sign-in screen by its label, once the screen shows it.
  bool clickOnLogin(const QString& text) {
    QAbstractButton* found = nullptr;
    const bool shown = waitUntil(
        [&] {
          // The page is looked up in every poll, since the splash may still be showing when the
          // wait begins.
          auto* login = qobject_cast<tamrix::LoginScreen*>(app->pageHost()->currentPage());
          if (!login) return false;
          // Hidden and disabled buttons are passed over, so a label that is there but can't be
          // pressed yet keeps the wait going.
          for (QAbstractButton* button : login->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(login) && button->isEnabled()) found = button;
          return found != nullptr;
        },
        15s);
    // Clicked after the wait and not inside it, so the condition can be polled many times while
    // the button is pressed once.
    if (shown) found->click();
    return shown;
  }

  // The wizard's counterpart of `clickOnLogin`. False means that the wizard or the button didn't
  // show within 15 seconds, and then nothing was clicked.
  bool click(const QString& text) {
    const bool shown = waitUntil([&] { return wizard() && wizard()->findButton(text); }, 15s);
    if (shown) wizard()->findButton(text)->click();
    return shown;
  }

  // The chats tab the main screen shows, once it shows one.
  tamrix::ChatScreen* shownChats() {
    // Stays null if no tab shows within the 10 seconds, which callers have to check. The pointer
    // is good only as long as the main screen's page: after leaving and coming back, ask again.
    tamrix::ChatScreen* chats = nullptr;
    waitUntil(
        [&] {
          // `isVisibleTo` asks whether the tab would show if the main screen did, so a tab hidden
          // behind another one is skipped whatever the state of the window.
          auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
          if (!main) return false;
          for (tamrix::ChatScreen* screen : main->findChildren<tamrix::ChatScreen*>())
            if (screen->isVisibleTo(main)) chats = screen;
          return chats != nullptr;
        },
        10s);
    return chats;
  }

  // Another account starts a group with the signed-in one (the list learns of it as it happens).
  int64_t groupFromAnotherAccount(const QString& slot, const char* title) {
    const QString other = routes.auth->addAccount(QByteArray(32, '\x05'));
    // A second client with the other account's token, independent of the program under test: to
    // the server it is another person. It keeps a pointer to the clock, which is why that clock is
    // a member of the fixture.
    tamrix::ApiService otherApi(
        tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(other), &otherClock});
    const tamrix::Json created = tamrix::testing::runTask(otherApi.post(
        QStringLiteral("/chat"),
        tamrix::Json{
            {"type", "group"}, {"title", title}, {"member_slot_ids", tamrix::Json::array({slot.toStdString()})}}));
    // `at` throws if the reply has no id, so a refused creation ends the test here and not in a
    // later wait for a chat that doesn't exist.
    return created.at("id").get<int64_t>();
  }

  // Tells whether the rows the tab shows include the chat, as opposed to what the list controller
  // holds. Before there are any rows the answer is false, so it can be polled from the start.
  static bool listsChat(tamrix::ChatScreen* chats, int64_t chatId) {
    const auto rows = chats->rowsView()->rows();
    if (!rows) return false;
    for (const auto& row : *rows)
      if (row.item.chatId == chatId) return true;
    return false;
  }

  tamrix::SystemClock otherClock;
  // Members are destroyed from the last to the first, so even without `stop` the app would go
  // before the services, and both before the data folder and the server they use.
  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  tamrix::testing::TempDir root;
  // The secrets between two launches, under the pair of strings the memory store files them by.
  std::map<std::pair<QString, QString>, QString> keyring;
  std::unique_ptr<ProcessServices> services;
  std::unique_ptr<TamrixApp> app;
  // Every location the window reported, in order. `stop` leaves it alone, so a test that checks a
  // second start clears it first.
  QStringList locations;
};

// The full path of a new user: wizard, main screen, realtime connection, restart. It presses the
// buttons itself instead of calling `createAccount` so that it can check the state between the
// steps.
TEST_F(FirstRunTest, NewAccountThroughTheWizardThenStraightToTheMainScreenOnTheNextStart) {
  launch();
  // Nothing on this installation yet: the splash check sends the person to the sign-in screen,
  // whose "create account" opens the wizard.
  ASSERT_TRUE(landsOn("/login")) << locations.join(" → ").toStdString();
  // `value` gives an empty string for an empty list, so a missing first location fails this check
  // without an out-of-range access.
  EXPECT_EQ(locations.value(0), "/splash");
  ASSERT_TRUE(clickOnLogin("Создать аккаунт"));
  // The wizard opens on top of the sign-in screen.
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));

  ASSERT_TRUE(click("English"));
  ASSERT_TRUE(click("Next"));
  ASSERT_TRUE(click("Create Account"));
  ASSERT_TRUE(waitUntil([&] { return wizard()->controller().slotId().has_value(); }, 15s))
      << wizard()->controller().errorText().value_or("").toStdString();
  const QString slot = *wizard()->controller().slotId();
  // Exactly six capital letters or digits: "AB12CD" passes, "ab12cd" and "AB12C" don't.
  EXPECT_TRUE(QRegularExpression("^[A-Z0-9]{6}$").match(slot).hasMatch()) << slot.toStdString();
  ASSERT_TRUE(waitUntil([&] { return wizard()->idView()->isComplete(); }, 10s));
  wizard()->finishAnimations();
  tamrix::testing::saveScreenshot(app->window(), "first_run_new_account");
  // Already stored at this point, before "Start Chatting" is pressed.
  EXPECT_TRUE(services->preferences().getBool("onboarding_completed").value_or(false));

  ASSERT_TRUE(click("Start Chatting"));
  ASSERT_TRUE(landsOn("/"));
  // A new user lands on the main screen with its four tabs.
  ASSERT_TRUE(waitUntil([&] { return qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage()) != nullptr; }));
  // The first tab is the active one on arrival.
  EXPECT_EQ(qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage())->controller().activeTab(), 0);
  tamrix::testing::saveScreenshot(app->window(), "first_run_main_screen");
  tamrix::AuthProvider& auth = app->graph().auth();
  EXPECT_TRUE(auth.isAuthenticated());
  EXPECT_EQ(auth.userId().value_or(""), slot);
  // The stores and the end-to-end services read the signed-in user through the identity.
  EXPECT_EQ(services->identity().currentUserId(), std::optional<int64_t>(routes.auth->account(slot)->userId));
  // After sign-in the session connects its realtime channel through the chat facade, which
  // attaches its cache and unread listeners with it.
  EXPECT_TRUE(waitUntil([&] { return app->graph().chat().isWebSocketConnected(); }, 10s));
  // Checked without a wait, so both listeners have to be in place by the time the channel counts
  // as connected.
  EXPECT_TRUE(app->graph().chat().hasCacheListener());
  EXPECT_TRUE(app->graph().chat().hasUnreadListener());

  stop();
  // Without this the first run's locations would stand before the second's in the comparison
  // below.
  locations.clear();
  launch();
  ASSERT_TRUE(landsOn("/")) << locations.join(" → ").toStdString();
  // The exact list shows that the sign-in page wasn't passed through on the way, which the final
  // location alone wouldn't tell.
  EXPECT_EQ(locations, QStringList({"/splash", "/"}));
  EXPECT_EQ(app->graph().auth().userId().value_or(""), slot);
  tamrix::testing::saveScreenshot(app->window(), "first_run_second_start");
}

// "У меня уже есть аккаунт" → "Подключить по QR" puts the new-device page of device linking over the
// wizard, and going back from it returns to the wizard's welcome page.
TEST_F(FirstRunTest, TheWizardsLinkByQrOpensTheNewDevicePageOverTheWizard) {
  launch();
  ASSERT_TRUE(landsOn("/login")) << locations.join(" → ").toStdString();
  ASSERT_TRUE(clickOnLogin("Создать аккаунт"));
  ASSERT_TRUE(click("English") && click("Next"));
  // The step is waited for here and compared again after the return from the linking page.
  ASSERT_TRUE(waitUntil([&] { return wizard()->controller().step() == 1; }));
  ASSERT_TRUE(click("I already have an account"));
  QAbstractButton* qr = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    // Found by object name in the whole window. The visibility check keeps the wait going while
    // the button exists but isn't shown yet.
    qr = app->window()->findChild<QAbstractButton*>(QStringLiteral("choice_qr"));
    return qr && qr->isVisible();
  }));
  qr->click();
  tamrix::Router& router = app->graph().appRouter().router();
  ASSERT_TRUE(waitUntil([&] { return router.top().matchedLocation == "/device-link/new"; }, 5s));
  // The entry just below the top: with three entries this is index 1. It shows that the linking
  // page was pushed and didn't replace the wizard.
  EXPECT_EQ(router.entries().at(router.entries().size() - 2).matchedLocation, "/onboarding")
      << "pushed over the wizard";
  router.pop();
  ASSERT_TRUE(waitUntil([&] { return wizard() != nullptr; }));
  // The step is the one from before the push, so the person comes back to where they left the
  // wizard.
  EXPECT_EQ(wizard()->controller().step(), 1);
}

TEST_F(FirstRunTest, WithoutASecretServiceTheAccountSurvivesARestartInPrivateFiles) {
  launch(true);
  // A precondition of the rest: if the program had found a system store, the folder and the files
  // checked below wouldn't be the ones in use.
  ASSERT_TRUE(services->secretsStoredUnencrypted());
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  EXPECT_TRUE(app->graph().auth().isAuthenticated());
  // The person is told where their keys are, and the banner stays on screen.
  tamrix::InAppNotificationService* banners = services->inAppNotifications();
  ASSERT_NE(banners, nullptr);
  ASSERT_TRUE(waitUntil([&] { return app->inAppNotificationHost()->slotFor(tamrix::UnencryptedSecretsNotice::kId); }));
  tamrix::testing::saveScreenshot(app->window(), "first_run_unencrypted_secrets_banner");

  stop();
  // Read after `stop`, when the program has finished with the folder. The path is worked out by
  // the same function the program offers for it, from the data folder under `root`.
  const QString folder = ProcessServices::secretsFolder(root.path() + "/tamrix_data");
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: a folder's 040700 becomes 0700,
  // open to its owner alone, while 040755 would leave 0755 and fail.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Hidden files are listed too, so one whose name starts with a dot has its mode checked like the
  // others.
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
  // With no files the loop below would pass without checking anything.
  ASSERT_FALSE(files.isEmpty());
  for (const QFileInfo& file : files) {
    ASSERT_EQ(::stat(QFile::encodeName(file.filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file.fileName().toStdString();
  }

  locations.clear();
  // This launch isn't given `keyring`, so the account can only come back from what the first run
  // left under `root`.
  launch(true);
  ASSERT_TRUE(landsOn("/")) << locations.join(" → ").toStdString();
  EXPECT_EQ(locations, QStringList({"/splash", "/"}));
  EXPECT_EQ(app->graph().auth().userId().value_or(""), slot);
  // The notice is shown again on the second start, not just once per installation.
  EXPECT_TRUE(waitUntil([&] { return app->inAppNotificationHost()->slotFor(tamrix::UnencryptedSecretsNotice::kId); }));
}

TEST_F(FirstRunTest, AConversationRouteOpensItsChatAndLetsItGoWithThePage) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_NE(routes.chats, nullptr);
  // Made directly on the server with the new account as its only member, so the program has to
  // fetch the chat and its messages itself.
  const int64_t chat = routes.chats->createChat(slot, {slot}, QStringLiteral("group"), QStringLiteral("Планы"));
  routes.chats->addMessage(chat, slot, tamrix::Json{{"text", "первое"}}, QStringLiteral("2025-01-01T00:01:00.000Z"));
  routes.chats->addMessage(chat, slot, tamrix::Json{{"text", "второе"}}, QStringLiteral("2025-01-01T00:02:00.000Z"));

  app->graph().appRouter().router().go(QStringLiteral("/chat/%1").arg(chat));
  ASSERT_TRUE(landsOn(QStringLiteral("/chat/%1").arg(chat)));
  QWidget* page = app->pageHost()->currentPage();
  ASSERT_NE(page, nullptr);
  // A `QPointer` turns null when the object is deleted, which is what the end of the test waits
  // for; a plain pointer would be left dangling.
  QPointer<tamrix::OpenConversation> open = page->findChild<tamrix::OpenConversation*>();
  ASSERT_FALSE(open.isNull());
  ASSERT_NE(open->controller(), nullptr);
  // The page's controller loads the chat's first page from the server through the window's REST
  // client and session.
  ASSERT_TRUE(waitUntil([&] { return open && open->controller()->timeline().messages().size() == 2; }, 10s));
  // The timeline runs from the oldest to the newest, matching the two timestamps given above.
  EXPECT_EQ(open->controller()->timeline().messages()[0].content, "первое");
  EXPECT_EQ(open->controller()->timeline().messages()[1].content, "второе");
  EXPECT_EQ(open->controller()->chatId, chat);

  // Leaving the conversation takes its chain with the page.
  app->graph().appRouter().router().go(QStringLiteral("/"));
  ASSERT_TRUE(landsOn("/"));
  // The page host lets a page go with `deleteLater`, which a nested wait does not deliver itself.
  EXPECT_TRUE(waitUntil(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return open.isNull();
      },
      10s));
}

TEST_F(FirstRunTest, OneChatOpenRequestBuildsTheSameConversationInBothLayouts) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  const int64_t chat = routes.chats->createChat(slot, {slot}, QStringLiteral("group"), QStringLiteral("Планы"));
  tamrix::ChatOpenRequest request = tamrix::ChatOpenRequest::of(chat, QStringLiteral("Планы"), QStringLiteral("group"));
  // These fields don't appear in the route's location, so comparing whole requests further down
  // shows whether they got through.
  request.members = std::vector<tamrix::Json>{tamrix::Json{{"slot_id", slot.toStdString()}}};
  request.archived = true;
  request.avatarUrl = QStringLiteral("https://a/plans.png");
  request.sourceType = QStringLiteral("share");
  // What the list knew arrives whole at the conversation, on the route as in the pane.
  const auto opened = [&]() -> tamrix::OpenConversation* {
    // The split view is asked first, because there the current page is still the main screen and
    // the conversation sits in its pane. In the narrow layout the conversation is a page of its
    // own.
    auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
    if (main && main->isSplit() && main->splitView()) return main->splitView()->conversation();
    QWidget* page = app->pageHost()->currentPage();
    return page ? page->findChild<tamrix::OpenConversation*>() : nullptr;
  };

  // First pass, narrow window. In the location the Cyrillic title is percent-encoded UTF-8, so its
  // first letter, П, becomes %D0%9F.
  ASSERT_TRUE(tamrix::NavigationIntentLayer::navigateToChat(app->navigationContext(), request));
  ASSERT_TRUE(waitUntil([&] { return opened() && opened()->controller(); }, 10s))
      << app->currentLocation().toStdString();
  // A pushed page: the location shows what the request names, the extra map carries the rest.
  EXPECT_EQ(app->graph().appRouter().router().top().location,
            QStringLiteral("/chat/%1?title=%D0%9F%D0%BB%D0%B0%D0%BD%D1%8B&type=group").arg(chat));
  // Compares the request as a whole, including the members, the archived flag, the avatar and the
  // source type set above.
  EXPECT_EQ(opened()->request(), request);
  EXPECT_EQ(opened()->controller()->chatId, chat);

  app->graph().appRouter().router().go(QStringLiteral("/"));
  ASSERT_TRUE(landsOn("/"));
  // Second pass, wide window: the same request now has to end up in the split view's pane.
  app->window()->resize(1280, 820);
  auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
  ASSERT_TRUE(main);
  // The layout may change some time after the resize, so the test waits for it; navigating earlier
  // could still take the narrow path.
  ASSERT_TRUE(waitUntil([&] { return main->isSplit() && main->splitView(); }, 10s));
  tamrix::NavigationIntentLayer::ChatOptions again;
  again.force = true;
  ASSERT_TRUE(tamrix::NavigationIntentLayer::navigateToChat(app->navigationContext(), request, again));
  ASSERT_TRUE(waitUntil([&] { return opened() && opened()->controller(); }, 10s))
      << app->currentLocation().toStdString();
  // Here the chat shows as the pane's selection, where the first pass looked at the router's
  // location.
  EXPECT_EQ(main->splitView()->controller().selectedChatId(), chat);
  EXPECT_EQ(opened()->request(), request);
}

TEST_F(FirstRunTest, AnOpenConversationEncryptsWithTheSlotsOneKeyStore) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  const int64_t chat = routes.chats->createChat(slot, {slot}, QStringLiteral("group"), QStringLiteral("Ключи"));
  app->graph().appRouter().router().go(QStringLiteral("/chat/%1").arg(chat));
  ASSERT_TRUE(landsOn(QStringLiteral("/chat/%1").arg(chat)));
  auto* open = app->pageHost()->currentPage()->findChild<tamrix::OpenConversation*>();
  ASSERT_NE(open, nullptr);
  ASSERT_NE(open->controller(), nullptr);
  tamrix::ChatController& conversation = *open->controller();
  // The conversation holds the slot's one key store: the process services' own.
  EXPECT_EQ(&conversation.encryptionService(), &services->encryption());

  // Runs the send to its end and asserts its result, so a refused message fails here.
  ASSERT_TRUE(tamrix::testing::runTask(conversation.sender().send(QStringLiteral("только для ключа"))));
  // A message without a positive id doesn't end the wait, even if the timeline already shows it.
  ASSERT_TRUE(waitUntil(
      [&] { return conversation.timeline().messages().size() == 1 && conversation.timeline().messages()[0].id > 0; },
      10s));
  // The server's own record of the message, which is what both the privacy check and the fresh
  // reader below work on.
  const tamrix::Json stored = routes.chats->chat(chat)->messages.back();
  // The default of false makes a record without the flag fail as well.
  EXPECT_EQ(stored.value("encrypted", tamrix::Json(false)), tamrix::Json(true)) << stored.dump();
  // Searches the whole record and not just its text field. `dump` writes UTF-8 unescaped, so the
  // Cyrillic words would be found if they were anywhere in it.
  EXPECT_EQ(stored.dump().find("только для ключа"), std::string::npos);

  // A reader built afresh over the slot's stored secrets opens what the conversation sent.
  tamrix::MessageEncryptionService reader(
      std::make_shared<tamrix::EncryptionService>(services->keyCacheScope(), services->e2eSecrets(),
                                                  &services->preferences()),
      tamrix::ContactKeysService(services->e2eSecrets()), services->deviceIds(), otherClock);
  const tamrix::Json opened =
      tamrix::testing::runTask(reader.decryptMessages(tamrix::Json::array({stored}), services->identity()));
  // Asserted before the index below, which needs an element to be there.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].value("text", tamrix::Json()), tamrix::Json("только для ключа")) << opened.dump();
}

TEST_F(FirstRunTest, TheChatInfoScreenIsPushedOverTheConversationAndClearsThatConversation) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  const int64_t chat = routes.chats->createChat(slot, {slot}, QStringLiteral("group"), QStringLiteral("Планы"));
  routes.chats->addMessage(chat, slot, tamrix::Json{{"text", "первое"}}, QStringLiteral("2025-01-01T00:01:00.000Z"));
  tamrix::Router& router = app->graph().appRouter().router();
  router.go(QStringLiteral("/chat/%1").arg(chat));
  ASSERT_TRUE(landsOn(QStringLiteral("/chat/%1").arg(chat)));
  // Kept for comparison at the end: the page stays alive under the pushed one, and the same
  // pointer has to come back on top.
  QWidget* conversation = app->pageHost()->currentPage();
  QPointer<tamrix::OpenConversation> open = conversation->findChild<tamrix::OpenConversation*>();
  ASSERT_FALSE(open.isNull());
  // One message has to be loaded first; otherwise the empty timeline checked after clearing would
  // prove nothing.
  ASSERT_TRUE(waitUntil([&] { return open && open->controller()->timeline().messages().size() == 1; }, 10s));
  // The page registered its controller as the open conversation of the window.
  EXPECT_EQ(app->graph().openConversation(), open->controller());

  // "Свойства чата" of the conversation (its group menu's entry) pushes the screen.
  auto* screen = conversation->findChild<tamrix::ChatConversationScreen*>();
  ASSERT_NE(screen, nullptr);
  // The port is a callable that could be unset, and calling an empty one would throw.
  ASSERT_TRUE(screen->state().ports().openChatInfo);
  screen->state().ports().openChatInfo(std::nullopt);
  // Ends the page animation at once, so the current page below is already the new one.
  app->pageHost()->finishTransition();
  ASSERT_FALSE(router.entries().empty());
  const QString key = router.entries().back().key;
  EXPECT_EQ(router.entries().back().name, tamrix::ChatInfoNavigation::kRouteName);
  auto* info = qobject_cast<tamrix::ChatInfoScreen*>(app->pageHost()->currentPage());
  ASSERT_NE(info, nullptr);
  // The info screen is pushed without a location of its own, so the window still reports the
  // conversation's.
  EXPECT_EQ(app->currentLocation(), QStringLiteral("/chat/%1").arg(chat));
  ASSERT_TRUE(waitUntil([&] { return info->state().members().size() == 1; }, 10s));
  EXPECT_EQ(info->state().title(), QStringLiteral("Планы"));

  // Clearing the history here empties the conversation below, which holds this very chat.
  tamrix::testing::runTask(info->state().clearHistory(QStringLiteral("self")));
  // No wait here: the timeline has to be empty by the time clearing has run to its end.
  EXPECT_TRUE(open->controller()->timeline().messages().isEmpty());

  // "Назад" takes the pushed page away; the conversation, kept all along, is on top again.
  info->backRequested();
  app->pageHost()->finishTransition();
  // The key taken after the push has to be gone from the host, so the page was removed and not
  // merely covered.
  EXPECT_FALSE(app->pageHost()->pageKeys().contains(key));
  // Pointer equality: the very widget from before, not a conversation built again for the same
  // chat.
  EXPECT_EQ(app->pageHost()->currentPage(), conversation);
}

TEST_F(FirstRunTest, TheSplitViewsDetailPaneShowsTheChatInfoEmbeddedAndItsBackClosesIt) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  app->window()->resize(1280, 820);
  auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
  ASSERT_TRUE(main);
  ASSERT_TRUE(waitUntil([&] { return main->isSplit() && main->splitView(); }, 10s));
  const int64_t chat = routes.chats->createChat(slot, {slot}, QStringLiteral("group"), QStringLiteral("Планы"));
  // The row is filled in by hand, so the test doesn't have to wait until the chat list has learned
  // of the new chat.
  tamrix::DesktopSplitViewController::ChatRow row;
  row.chatId = chat;
  row.title = QStringLiteral("Планы");
  row.type = QStringLiteral("group");
  // Calls the split view's handler directly; no row has to be found and clicked for it.
  main->splitView()->controller().onOpenChatInfo(row);
  auto* info = qobject_cast<tamrix::ChatInfoScreen*>(main->splitView()->detailContent());
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->state().args().embedded);
  EXPECT_EQ(info->state().args().initialTab, QStringLiteral("members"));
  // "members" is the first tab, so the name asked for above corresponds to index 0.
  EXPECT_EQ(info->currentTab(), 0);
  ASSERT_TRUE(waitUntil([&] { return info->state().members().size() == 1; }, 10s));
  // Lets pending layout and paint events run, so the picture shows the pane with its members.
  QApplication::processEvents();
  tamrix::testing::saveScreenshot(app->window(), QStringLiteral("chat_info_split_window"));
  // "Назад" closes the pane: the chat's conversation takes its place.
  info->backRequested();
  // Checked straight after the call: closing the pane takes effect at once.
  EXPECT_FALSE(main->splitView()->controller().chatInfoOpen());
  EXPECT_EQ(main->splitView()->controller().detail(), tamrix::DesktopSplitViewController::Detail::conversation);
}

TEST_F(FirstRunTest, TheChatListOfANewAccountStartsEmptyAndFollowsWhatAnotherAccountDoes) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  tamrix::SignedInChatList& chatList = app->graph().chatList();
  // There is no list controller until the session has made one, so it is waited for before it is
  // used.
  ASSERT_TRUE(waitUntil([&] { return chatList.controller() != nullptr; }, 10s));
  tamrix::ChatListController* list = chatList.controller();
  // Loaded alone isn't enough for what follows: the next wait also wants the request seen by the
  // server and no batch of changes in progress, so the items are read in a settled state.
  ASSERT_TRUE(waitUntil([&] { return list->status() == tamrix::ChatListStatus::loaded; }, 10s));
  ASSERT_TRUE(
      waitUntil([&] { return routes.chats->requestsTo("GET", "/chat") >= 1 && !list->isUiBatchActive(); }, 10s));
  // Nothing but the account's own notes chat, when the server made it already.
  EXPECT_TRUE(std::all_of(list->items().begin(), list->items().end(),
                          [](const tamrix::ChatListItemVM& item) { return item.type == "notes"; }));
  // The other account's chat is announced over this channel. Creating it before the connection is
  // up could test a later reload instead of the live event.
  ASSERT_TRUE(waitUntil([&] { return app->graph().chat().isWebSocketConnected(); }, 10s));

  // Another account starts a chat with the new one and writes in it; no restart in between.
  ASSERT_NE(routes.auth, nullptr);
  const QString other = routes.auth->addAccount(QByteArray(32, '\x02'));
  tamrix::SystemClock clock;
  tamrix::ApiService otherApi(
      tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(other), &clock});
  const tamrix::Json created = tamrix::testing::runTask(
      otherApi.post(QStringLiteral("/chat"),
                    tamrix::Json{{"type", "direct"}, {"member_slot_ids", tamrix::Json::array({slot.toStdString()})}}));
  const int64_t chatId = created.at("id").get<int64_t>();
  // Besides the new chat the list holds only the account's notes chat, which the server makes when
  // the notes service first asks for it.
  const auto onlyTheNewChatAndNotes = [&] {
    // False both while the new chat is missing and when a chat that is neither it nor a notes chat
    // is listed, so the wait ends only on exactly the expected contents, whether or not the notes
    // chat is there yet.
    bool found = false;
    for (const tamrix::ChatListItemVM& item : list->items()) {
      if (item.chatId == chatId)
        found = true;
      else if (item.type != "notes")
        return false;
    }
    return found;
  };
  ASSERT_TRUE(waitUntil(onlyTheNewChatAndNotes, 15s));
  // The new chat has to stand at the top, ahead of the notes chat if there is one.
  EXPECT_EQ(list->items()[0].chatId, chatId);
  tamrix::testing::runTask(
      otherApi.post(QStringLiteral("/chat/%1/messages").arg(chatId), tamrix::Json{{"text", "привет, это я"}}));
  // The empty check protects the index, since the list may change between two polls.
  EXPECT_TRUE(waitUntil([&] { return !list->items().empty() && list->items()[0].preview == "привет, это я"; }, 10s));

  // Signing out lets the list go, and the identity forgets the user.
  tamrix::testing::runTask(app->graph().auth().logout());
  // The controller goes with the session. `list` is a plain pointer to it, so nothing may use it
  // from here on.
  EXPECT_TRUE(waitUntil([&] { return chatList.controller() == nullptr; }, 10s));
  EXPECT_EQ(services->identity().currentUserId(), std::nullopt);
}

TEST_F(FirstRunTest, TheChatsTabTheConversationAndTheChatInfoReadTheSessionsOneList) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  tamrix::SignedInChatList& chatList = app->graph().chatList();
  tamrix::ChatScreen* chats = shownChats();
  ASSERT_NE(chats, nullptr);
  // A `QPointer`, because this test has to notice if the list is deleted along with a page that
  // uses it.
  QPointer<tamrix::ChatListController> list = chatList.controller();
  ASSERT_FALSE(list.isNull());
  // The addresses are compared here and further down: equal contents could also come from two
  // lists that each loaded the same chats.
  EXPECT_EQ(chats->controller().list(), list.data());
  ASSERT_TRUE(
      waitUntil([&] { return list->status() == tamrix::ChatListStatus::loaded && !list->isUiBatchActive(); }, 10s));
  // One first load per sign-in, and the tab's add button shows once that one list has loaded.
  EXPECT_EQ(routes.chats->requestsTo("GET", "/chat"), 1);
  ASSERT_TRUE(waitUntil([&] { return chats->addButton()->appearance() >= 1; }, 10s));

  const int64_t chatId = groupFromAnotherAccount(slot, "Соседи");
  ASSERT_TRUE(waitUntil([&] { return listsChat(chats, chatId); }, 15s));
  // Any reload started by the event has to finish before the count is taken, or it would be blamed
  // on the tab that is built later.
  ASSERT_TRUE(waitUntil([&] { return !list->isUiBatchActive(); }, 10s));
  // The new chat's event may reload the list; from here on nothing else loads it.
  const int loads = routes.chats->requestsTo("GET", "/chat");
  app->graph().appRouter().router().go(QStringLiteral("/chat/%1").arg(chatId));
  ASSERT_TRUE(landsOn(QStringLiteral("/chat/%1").arg(chatId)));
  tamrix::ChatConversationScreen* conversation = nullptr;
  // The assignment inside the condition keeps the screen that was found; it stays null until the
  // page has built one.
  ASSERT_TRUE(waitUntil(
      [&] { return (conversation = app->pageHost()->currentPage()->findChild<tamrix::ChatConversationScreen*>()); },
      10s));
  EXPECT_EQ(conversation->state().ports().chatList.data(), list.data());

  // The chats tab going with its page leaves the list to the session.
  app->graph().appRouter().router().go(QStringLiteral("/"));
  ASSERT_TRUE(landsOn("/"));
  // The old page is released with `deleteLater`. Delivering that now makes sure it is really gone
  // before the list is checked for having survived it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(list.isNull());
  // Two separate things: the object still exists, and nobody has shut it down.
  EXPECT_FALSE(list->isDisposed());
  EXPECT_EQ(chatList.controller(), list.data());
  // Asked for again, since the earlier tab belonged to a page that has been left.
  tamrix::ChatScreen* again = shownChats();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->controller().list(), list.data());
  EXPECT_TRUE(listsChat(again, chatId));
  EXPECT_TRUE(waitUntil([&] { return again->addButton()->appearance() >= 1; }, 10s));
  // The number of requests hasn't moved since before the conversation was opened, so the new tab
  // took its rows from the list already in memory.
  EXPECT_EQ(routes.chats->requestsTo("GET", "/chat"), loads) << "the tab built again loads nothing of its own";
}

TEST_F(FirstRunTest, TheRowsChatInfoEntryPushesTheChatInfoOverTheChatList) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
  ASSERT_TRUE(main);
  // The push is what is tested here, and it belongs to the single-pane layout; in the split layout
  // the info opens in the detail pane.
  ASSERT_FALSE(main->isSplit());
  tamrix::ChatScreen* chats = shownChats();
  ASSERT_NE(chats, nullptr);
  const int64_t chatId = groupFromAnotherAccount(slot, "Соседи");
  ASSERT_TRUE(waitUntil([&] { return listsChat(chats, chatId); }, 15s));

  // The rectangle only gives the menu a place to open at; the chat is named by its id, so it
  // needn't match the row's position.
  tamrix::ChatOptionsMenu* menu = chats->showChatOptionsMenu(chatId, QRect(40, 120, 1, 1));
  ASSERT_NE(menu, nullptr);
  // The entry is chosen once the menu has finished opening, not during its animation.
  ASSERT_TRUE(waitUntil([&] { return menu->state().phase() == tamrix::GlassContextMenuState::Phase::open; }, 5s));
  ASSERT_TRUE(menu->choose(QStringLiteral("Свойства чата")));
  tamrix::ChatInfoScreen* info = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        // Called in every poll because the push may come after any of them, and its animation has
        // to be ended before the current page is the info screen.
        app->pageHost()->finishTransition();
        return (info = qobject_cast<tamrix::ChatInfoScreen*>(app->pageHost()->currentPage())) != nullptr;
      },
      10s));
  const tamrix::Router& router = app->graph().appRouter().router();
  EXPECT_EQ(router.entries().back().name, tamrix::ChatInfoNavigation::kRouteName);
  // The pushed page doesn't change the location, so the chat list's own is still reported.
  EXPECT_EQ(app->currentLocation(), QStringLiteral("/"));
  EXPECT_EQ(info->state().args().chatId, chatId);
  EXPECT_EQ(info->state().title(), QStringLiteral("Соседи"));
}

TEST_F(FirstRunTest, TheAddMenusTasksEntryOpensTheTaskSheetWhoseSharedTaskOpensTheTasksChat) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  tamrix::ChatScreen* chats = shownChats();
  ASSERT_NE(chats, nullptr);
  // A group with another member, so the sheet has a chat to offer and somebody to give the task
  // to.
  const int64_t team = groupFromAnotherAccount(slot, "Команда");
  ASSERT_TRUE(waitUntil([&] { return listsChat(chats, team); }, 15s));

  chats->showCreateChatDialog();
  auto* entries = app->window()->findChild<tamrix::AddChatEntryContent*>();
  ASSERT_NE(entries, nullptr);
  // Sends the menu's signal directly, so the test doesn't depend on where the entry is drawn.
  Q_EMIT entries->actionSelected(tamrix::AddChatEntryAction::task);
  tamrix::CreateTaskChatSheet* sheet = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (sheet = app->window()->findChild<tamrix::CreateTaskChatSheet*>()); }, 10s));
  // The targets are the list's rows; the signed-in user is no assignee of their own task.
  ASSERT_EQ(sheet->state().chats().size(), 1u);
  EXPECT_EQ(sheet->state().chats()[0].id, team);
  sheet->titleField()->setText(QStringLiteral("Отчёт"));
  sheet->state().setMode(tamrix::CreateTaskMode::shared);
  // The chat is chosen before the assignees are read, since they are its members: the group has
  // two, its creator and the signed-in user, and leaving out the latter gives one.
  sheet->state().setSelectedChat(team);
  ASSERT_EQ(sheet->state().availableAssignees().size(), 1u);
  sheet->state().setSelectedAssigneeKeys({sheet->state().availableAssignees()[0].slotId});
  // Without this check a click on a button that can't be used would only show as a timeout in the
  // wait for the posted task.
  ASSERT_TRUE(sheet->footer()->canSubmit());
  // The button is an area within the footer and not a widget, so the click goes to the footer at
  // the centre of that area.
  const QPoint submit = sheet->footer()->submitRect().center().toPoint();
  QTest::mouseClick(sheet->footer(), Qt::LeftButton, {}, submit);

  ASSERT_TRUE(waitUntil([&] { return routes.tasks->tasksPosted().size() == 1; }, 10s));
  // The task belongs to the group it was shared to, while the chat that opens next is the
  // signed-in user's own tasks chat, a different one.
  EXPECT_EQ(routes.tasks->tasksPosted()[0]["chat_id"], team);
  const int64_t tasksChat = routes.tasks->tasksChatOf(slot);
  // The tasks chat opens over the list.
  EXPECT_TRUE(waitUntil(
      [&] {
        // The page and its conversation may be missing while pages change, so every step is
        // checked before the next is used.
        QWidget* page = app->pageHost()->currentPage();
        auto* open = page ? page->findChild<tamrix::OpenConversation*>() : nullptr;
        return open && open->controller() && open->controller()->chatId == tasksChat;
      },
      10s))
      << app->currentLocation().toStdString();
}

TEST_F(FirstRunTest, TheChatsTabShowsTheAccountsChatsWithTheirUnreadCountAndOpensOne) {
  launch();
  const QString slot = createAccount();
  ASSERT_FALSE(slot.isEmpty());
  ASSERT_TRUE(landsOn("/"));
  auto* main = qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
  ASSERT_TRUE(main);
  tamrix::ChatScreen* chats = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (tamrix::ChatScreen* screen : main->findChildren<tamrix::ChatScreen*>())
          if (screen->isVisibleTo(main)) chats = screen;
        return chats != nullptr;
      },
      10s));

  // Another account starts a chat with this one and writes twice.
  const QString other = routes.auth->addAccount(QByteArray(32, '\x03'));
  tamrix::SystemClock clock;
  tamrix::ApiService otherApi(
      tamrix::ApiServiceOptions{server.baseUrl(), nullptr, routes.auth->issueAccessToken(other), &clock});
  const tamrix::Json created = tamrix::testing::runTask(otherApi.post(
      QStringLiteral("/chat"),
      tamrix::Json{
          {"type", "group"}, {"title", "Соседи"}, {"member_slot_ids", tamrix::Json::array({slot.toStdString()})}}));
  const int64_t chatId = created.at("id").get<int64_t>();
  // Sent one after the other, each post finished before the next begins, so the messages arrive in
  // this order.
  for (const char* text : {"один", "два"})
    tamrix::testing::runTask(
        otherApi.post(QStringLiteral("/chat/%1/messages").arg(chatId), tamrix::Json{{"text", text}}));
  // Waits for a single row with at least one unread message: the two messages may be counted one
  // at a time, so the test doesn't insist on 2.
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto& rows = chats->rowsView()->rows();
        return rows && rows->size() == 1 && (*rows)[0].item.chatId == chatId && (*rows)[0].item.unreadCount >= 1;
      },
      20s));

  // A tap opens it: the conversation route, or the split view's detail pane.
  tamrix::ChatListRowsView* view = chats->rowsView();
  // The rows are drawn by one view, so the click is aimed at the middle of the first row's
  // rectangle in the view's own coordinates.
  QTest::mouseClick(view, Qt::LeftButton, {}, view->rowRect(0).center().toPoint());
  EXPECT_TRUE(waitUntil(
      [&] {
        // In the split layout the location doesn't tell which chat is open, so the pane's
        // selection is checked. Otherwise either the chat's location, with or without a query, or
        // a page other than the main screen ends the wait.
        if (main->isSplit() && main->splitView()) return main->splitView()->controller().selectedChatId() == chatId;
        return app->currentLocation().startsWith(QStringLiteral("/chat/%1").arg(chatId)) ||
               !qobject_cast<tamrix::MainScreen*>(app->pageHost()->currentPage());
      },
      10s))
      << app->currentLocation().toStdString();
}

}  // namespace
