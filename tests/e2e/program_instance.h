#pragma once

#include "app_shell/open_conversation.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/main_screen.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/startup/window_arguments.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/message_list_view.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "platform/secure_store/memory_secure_store.h"
#include "router/app_router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/startup/login_screen.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "support/event_loop.h"
#include "support/open_requests.h"
#include "support/time_scale.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {

// Types `text` into `widget` key by key, Cyrillic included (QTest's key clicks take ASCII only).
inline void typeText(QWidget* widget, const QString& text) {
  for (const QChar ch : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

struct ProgramInstanceOptions {
  // The main window's services (the notification router of server events and what joins it) are
  // wired as in a real run; without them the instance hears of messages only through the open
  // conversation and the chat list.
  bool mainWindowWiring = true;
  // The window's launch argument (`--window-args`); empty for the main window.
  QString windowArgument;
  // The channel between the windows of one profile, as `main` claims it; none: the instance runs
  // its calls itself.
  platform::ProfileChannel* profileChannel = nullptr;
};

// One account's program instance in this process, started as `main` starts it, with its data in
// `root` and its secrets in memory. The program's process-wide services hold one account, so a
// second account needs a second process. Test mode keeps the native menu bar, the file dialogs and
// the start-up permission audit away.
class ProgramInstance {
public:
  explicit ProgramInstance(const QString& root, ProgramInstanceOptions instanceOptions = {})
      : ProgramInstance(inMemory(root), instanceOptions) {}
  // With the data and secrets `options` give (the program's own folders and secret store when
  // they give none, as `main` starts it).
  explicit ProgramInstance(ProcessServices::Options options, ProgramInstanceOptions instanceOptions = {}) {
    _services = std::make_unique<ProcessServices>(std::move(options));
    StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    StartupSequence sequence(*_services, instanceOptions.windowArgument, steps);
    StartupRoute route = runTask(sequence.run());
    if (instanceOptions.profileChannel)
      route = WindowArguments::forProfileRole(route, instanceOptions.profileChannel->role());
    TamrixApp::Options appOptions;
    appOptions.testMode = true;
    appOptions.keepMainWindowWiring = instanceOptions.mainWindowWiring;
    appOptions.profileChannel = instanceOptions.profileChannel;
    _app = std::make_unique<TamrixApp>(*_services, route, appOptions);
    _app->start();
    _app->window()->resize(520, 860);
    // The sanitized build runs the program several times slower than the media it carries: the
    // DTLS start alone may outlast the bound on a peer's first RTP, and the recovery it starts
    // (an ICE restart) is no part of what these calls test.
    if (kTimeScale > 1 && _app->graph().hasCallService())
      _app->graph().calls().webrtcPath().probe()->setNoRtpThreshold(scaled(CallStartupAudioProbe::kNoRtpThreshold));
  }

  ~ProgramInstance() {
    _app.reset();
    _services.reset();
    // The clients are gone with the services; what they left on the pools and queued to the loop
    // runs before the next instance or the process's end.
    EXPECT_TRUE(networkWorkEnded({}, nullptr));
  }

  TamrixApp& app() const { return *_app; }
  ServiceGraph& graph() const { return _app->graph(); }
  QWidget* page() const { return _app->pageHost()->currentPage(); }

  bool landsOn(const QString& location, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return waitUntil([&] { return _app->currentLocation() == location; }, timeout);
  }

  // Creates an account through the sign-in screen and the wizard, as a person does, and enters
  // the main screen; the new account's slot id, empty when a step did not come.
  QString createAccount() {
    using namespace std::chrono_literals;
    if (!landsOn("/login")) return fail("the sign-in screen");
    if (!clickOnLogin("Создать аккаунт")) return fail("\"Создать аккаунт\"");
    if (!click("English") || !click("Next") || !click("Create Account")) return fail("the wizard's buttons");
    if (!waitUntil([&] { return wizard() && wizard()->controller().slotId().has_value(); }, 30s)) {
      return fail("the new slot id: " + (wizard() ? wizard()->controller().errorText().value_or("") : QString()));
    }
    const QString slot = wizard()->controller().slotId().value_or("");
    if (!waitUntil([&] { return wizard()->idView()->isComplete(); }, 15s)) return fail("the slot id's animation");
    wizard()->finishAnimations();
    if (!click("Start Chatting")) return fail("\"Start Chatting\"");
    if (!landsOn("/")) return fail("the main screen");
    return slot;
  }

  // The chats tab's list, once the main screen shows it.
  ChatScreen* chatScreen() const {
    auto* main = qobject_cast<MainScreen*>(page());
    if (!main) return nullptr;
    for (ChatScreen* screen : main->findChildren<ChatScreen*>())
      if (screen->isVisibleTo(main)) return screen;
    return nullptr;
  }

  // The open conversation's page parts; null while no conversation is the current page.
  ChatConversationScreen* conversationScreen() const {
    QWidget* current = page();
    return current ? current->findChild<ChatConversationScreen*>() : nullptr;
  }
  ChatController* conversation() const {
    QWidget* current = page();
    OpenConversation* open = current ? current->findChild<OpenConversation*>() : nullptr;
    return open ? open->controller() : nullptr;
  }

  // Whether the conversation's list shows the message on screen, and on the user's own side.
  std::optional<bool> shownAsMine(const QString& stableId) const {
    ChatConversationScreen* screen = conversationScreen();
    if (!screen) return std::nullopt;
    for (const auto& row : screen->list().shownRows())
      if (row.id == stableId) return row.mine;
    return std::nullopt;
  }

  void go(const QString& location) const { _app->graph().appRouter().router().go(location); }

private:
  static ProcessServices::Options inMemory(const QString& root) {
    ProcessServices::Options options;
    options.secureStore = std::make_unique<platform::MemorySecureStore>();
    options.appSupportRoot = root;
    options.installRemoteLoggerContext = false;
    return options;
  }

  QString fail(const QString& what) {
    ADD_FAILURE() << "account creation stopped at " << what.toStdString() << " (at "
                  << _app->currentLocation().toStdString() << ")";
    return {};
  }

  OnboardingWizardScreen* wizard() const { return qobject_cast<OnboardingWizardScreen*>(page()); }

  bool clickOnLogin(const QString& text) {
    QAbstractButton* found = nullptr;
    const bool shown = waitUntil(
        [&] {
          auto* login = qobject_cast<LoginScreen*>(page());
          if (!login) return false;
          for (QAbstractButton* button : login->findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisibleTo(login) && button->isEnabled()) found = button;
          return found != nullptr;
        },
        std::chrono::seconds(20));
    if (shown) found->click();
    return shown;
  }

  bool click(const QString& text) {
    const bool shown = waitUntil([&] { return wizard() && wizard()->findButton(text); }, std::chrono::seconds(20));
    if (shown) wizard()->findButton(text)->click();
    return shown;
  }

  std::unique_ptr<ProcessServices> _services;
  std::unique_ptr<TamrixApp> _app;
};

}  // namespace tamrix::testing
