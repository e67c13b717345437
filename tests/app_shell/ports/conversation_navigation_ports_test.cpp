// The conversation's ways out through the real navigation intents and router: the source chat,
// leaving, pushed routes, and calls handed to a registered call service.
#include "app_shell/ports/conversation_navigation_ports.h"

#include "features/conversation/screen_state/conversation_screen_state_fixture.h"
#include "support/fake_router_auth.h"
#include "support/navigation_fixture.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Fixture that puts a real Router under the conversation screen. The screen's ports come from
// ConversationNavigationPorts::fill and reach the router through context(), while calls go to a
// RecordingCallPort, so a test reads the outcome from the route stack and the recorded starts.
class ConversationNavigation : public ConversationStateTest {
protected:
  void SetUp() override {
    ConversationStateTest::SetUp();
    auth.set(FakeRouterAuth::signedIn());
    // The clock and the console output are set through static calls, so they would outlast this
    // test. TearDown clears both, or the layer would keep a pointer to a clock whose test is over.
    NavigationIntentLayer::setClock(&clock);
    NavigationIntentLayer::setConsoleOutput([](const QString&) {});
    router =
        std::make_unique<Router>(auth, QStringLiteral("/splash"), [this]() -> const CallRouteState* { return &calls; });
    // go() replaces the whole stack and push() adds to it, so a test starts with two entries: the
    // main screen and, above it, the conversation.
    router->go(QStringLiteral("/?tab=0"));
    router->push(QStringLiteral("/chat/%1").arg(chat));
  }
  void TearDown() override {
    // The screen goes first because its ports hold a lambda over this fixture and read the router
    // through it.
    state.reset();
    NavigationIntentLayer::setConsoleOutput({});
    NavigationIntentLayer::setClock(nullptr);
    ConversationStateTest::TearDown();
  }

  // The callService lambda reads callServiceRegistered when it is called, not when the context is
  // built, so flipping the flag also reaches a context handed out earlier.
  NavigationContext context() {
    NavigationContext c;
    c.router = router.get();
    c.windowSize = [] { return std::optional<QSizeF>(QSizeF(500, 800)); };
    c.callService = [this]() -> CallNavigationPort* { return callServiceRegistered ? &calls : nullptr; };
    return c;
  }

  // Builds a screen over the current route stack without changing that stack. The fixture owns the
  // result, and the next open() destroys it, so a reference from an earlier call must not be used
  // afterwards.
  ChatConversationScreenState& open(bool backToRoot = false) {
    ChatConversationScreenParams params;
    params.chatId = chat;
    params.title = QStringLiteral("Вера");
    params.backToRootOnPop = backToRoot;
    ChatConversationScreenPorts p{clock};
    p.numericUserId = a->userId;
    p.slotId = a->slot;
    p.server = std::make_shared<ConversationServer>(a->api.get());
    p.contactKeys = &a->contacts;
    ConversationNavigationPorts::fill(p, [this] { return context(); });
    state.reset();
    state = openSession(*a, params, std::move(p));
    return *state;
  }

  // Locations from the bottom of the stack to the top; the last one is the page on show.
  QStringList stack() const {
    QStringList out;
    for (const auto& entry : router->matches()) out << entry.location;
    return out;
  }

  FakeRouterAuth auth;
  RecordingCallPort calls;
  bool callServiceRegistered = true;
  // Declared after auth and calls, which it is built over, so it is destroyed before them.
  std::unique_ptr<Router> router;
};

TEST_F(ConversationNavigation, BackPopsUnlessOpenedToReturnToTheMainScreen) {
  a->openAndStart(chat);
  const QString here = QStringLiteral("/chat/%1").arg(chat);
  struct Case {
    const char* name;
    bool backToRoot;
    QStringList before;
    QStringList after;
  };
  // The first two cases end alike, so the last one tells the rules apart: a plain pop from
  // {"/settings/e2e", here} would leave "/settings/e2e", but backToRoot gives "/?tab=0".
  const Case cases[] = {
      {"a page below: popped", false, {"/?tab=0", here}, {"/?tab=0"}},
      {"opened to return home: home even with a page below", true, {"/?tab=0", here}, {"/?tab=0"}},
      {"nothing below: home", false, {here}, {"/?tab=0"}},
      {"settings below, opened to return home", true, {"/settings/e2e", here}, {"/?tab=0"}},
  };
  for (const Case& c : cases) {
    // go() drops what the previous case left. With a single entry in `before` the push loop does
    // not run, which gives the case with nothing below.
    router->go(c.before.front());
    for (qsizetype k = 1; k < c.before.size(); ++k) router->push(c.before[k]);
    ASSERT_EQ(stack(), c.before) << c.name;
    open(c.backToRoot).handleBackNavigation();
    EXPECT_EQ(stack(), c.after) << c.name;
  }
}

TEST_F(ConversationNavigation, TheTasksCalendarIsPushedAndTheSourceChatOpenedScrolled) {
  a->openAndStart(chat);
  auto& s = open();
  s.openTasksCalendar();
  EXPECT_EQ(router->top().location, QStringLiteral("/tasks/calendar"));
  // Takes the calendar off again, so that the count of 3 at the end means main screen,
  // conversation and source chat.
  router->pop();

  // The source chat's title request fails: the chat opens titled "Чат", at the trimmed message.
  Message forwarded;
  forwarded.id = 5;
  forwarded.forwardedFromChatId = 987654;
  forwarded.forwardedFromMessageId = QStringLiteral("  m-1 ");
  runTask(s.openForwardSourceChat(forwarded));
  EXPECT_EQ(router->top().location, QStringLiteral("/chat/987654?title=%D0%A7%D0%B0%D1%82&scrollTo=m-1"));
  EXPECT_EQ(stack().size(), 3);
}

TEST_F(ConversationNavigation, AChatOpenedWithItsTypeCarriesTheTypeAndTheExtras) {
  a->openAndStart(chat);
  auto& s = open();
  ASSERT_TRUE(s.ports().navigateToChat);
  const Json extra{{"source_type", "telegram"}, {"source_ref", "news"}};
  s.ports().navigateToChat(4242, QStringLiteral("Новости"), QStringLiteral("external_channel"), extra);
  EXPECT_EQ(router->top().location,
            QStringLiteral("/chat/4242?title=%D0%9D%D0%BE%D0%B2%D0%BE%D1%81%D1%82%D0%B8&type=external_channel"));
  // The source type and reference are absent from the location; they travel in the page's
  // arguments. The chat type is in both.
  const auto* request = router->top().page.argsAs<ChatOpenRequest>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sourceRef, "news");
  EXPECT_EQ(request->sourceType, "telegram");
  EXPECT_EQ(request->type, "external_channel");
}

TEST_F(ConversationNavigation, CallsGoToTheRegisteredCallServiceAndAreLeftOutWithoutOne) {
  a->openAndStart(chat);
  // Loads the members first, as the header's call is later compared with this list by size.
  runTask(a->controller->chatMembers().reload(true));
  callServiceRegistered = false;
  {
    // The block ends this reference's life before the second open() destroys the screen behind it.
    auto& s = open();
    EXPECT_FALSE(s.callsAvailable());
    EXPECT_EQ(s.headerActions(), std::vector<HeaderAction>{HeaderAction::search});
    const auto sheet = runTask(s.profileSheetFor(ProfileSource::participant, Json{{"user_id", 3}, {"slot_id", "S3"}}));
    // The profile sheet is still offered without a call service; only its call request is null.
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->callRequest.is_null());
  }

  callServiceRegistered = true;
  // Leaves the conversation as the sole entry, so the location checks below would notice a call
  // page opened over it.
  router->go(QStringLiteral("/chat/%1").arg(chat));
  auto& s = open();
  ASSERT_TRUE(s.callsAvailable());
  // The header's call: the whole chat, the conversation recorded as where the call returns to,
  // and no call screen for a voice call.
  runTask(s.startCall(false));
  ASSERT_EQ(calls.started.size(), 1u);
  EXPECT_EQ(calls.started[0].chatId, chat);
  // The chat's title as the conversation shows it (the server's, once its metadata was read).
  EXPECT_EQ(calls.started[0].title, s.title());
  EXPECT_EQ(calls.started[0].members.size(), a->controller->chatMembers().members().size());
  EXPECT_FALSE(calls.started[0].withVideo);
  EXPECT_EQ(calls.returnPaths, QStringList{QStringLiteral("/chat/%1").arg(chat)});
  EXPECT_EQ(router->location(), QStringLiteral("/chat/%1").arg(chat));

  // "Позвонить" of a profile: a voice call with that contact alone.
  const auto sheet = runTask(s.profileSheetFor(
      ProfileSource::participant, Json{{"user_id", 3}, {"slot_id", "S3"}, {"name", "Олег"}, {"avatar_url", "/a.png"}}));
  ASSERT_TRUE(sheet);
  s.startCallNavigation(sheet->callRequest);
  ASSERT_EQ(calls.started.size(), 2u);
  EXPECT_EQ(calls.started[1].chatId, chat);
  EXPECT_FALSE(calls.started[1].withVideo);
  // The same chat id as the header's call, but one member instead of the whole list.
  ASSERT_EQ(calls.started[1].members.size(), 1u);
  EXPECT_EQ(calls.started[1].members[0]["slot_id"], "S3");
  EXPECT_EQ(calls.started[1].members[0]["user_id"], 3);
  EXPECT_EQ(router->location(), QStringLiteral("/chat/%1").arg(chat));

  // The service went away after the screen opened: the start fails quietly, nothing is called.
  callServiceRegistered = false;
  // Uses the screen opened while the service was registered. The count stays at 2, and the
  // starting flag is down again once the task ends.
  runTask(s.startCall(true));
  EXPECT_EQ(calls.started.size(), 2u);
  EXPECT_FALSE(s.isStartingCall());
}

}  // namespace
