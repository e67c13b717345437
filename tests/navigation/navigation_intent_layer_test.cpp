#include "navigation/navigation_intent_layer.h"

#include "support/navigation_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace tamrix {
namespace {

using namespace std::chrono_literals;
using Options = NavigationIntentLayer::ChatOptions;

// Records what the root navigator is told, in order.
struct NavigatorLog : NavigatorObserver {
  QStringList events;
  void didPush(const NavigatorEntry& r) override { events << "push " + (r.pageless ? r.name : r.location); }
  void didPop(const NavigatorEntry& r) override { events << "pop " + (r.pageless ? r.name : r.location); }
};

class ChatNavigation : public testing::NavigationFixture {
protected:
  // The request the conversation page on top was built from.
  const ChatOpenRequest* opened() const { return top().page.argsAs<ChatOpenRequest>(); }
  bool openedBackToRoot() const { return opened() && opened()->backToRoot; }
};

TEST_F(ChatNavigation, RevealsAConversationBelowPushedPagesWithoutANewLocation) {
  router->push("/chat/7?title=Team");
  router->push("/settings/e2e");
  // A viewer without a location of its own sits on top as well.
  router->pushPageless("fullscreen-media");
  NavigatorLog log;
  router->addObserver(&log);

  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7));
  EXPECT_EQ(stack(), (QStringList{"/?tab=0", "/chat/7?title=Team"}));
  EXPECT_EQ(top().location, "/chat/7?title=Team");
  EXPECT_EQ(router->location(), "/?tab=0");
  EXPECT_EQ(log.events, (QStringList{"pop fullscreen-media", "pop /settings/e2e"}));

  // The reveal counts as a navigation: the same request right after is a duplicate.
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), 7));
  // The conversation on top already is the one asked for: nothing to pop, still a success.
  clock.advance(900ms);
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7));
  EXPECT_EQ(log.events.size(), 2);
}

// The page gets the request itself, not a reading of its location and a JSON copy of it; the
// location only says what the history shows, and a page left below and returned to keeps it.
TEST_F(ChatNavigation, StackedLocationAndTheRequestThePageGets) {
  struct Case {
    const char* name;
    ChatOpenRequest request;
    Options options;
    const char* location;
    ChatOpenRequest opened;
  };
  ChatOpenRequest everything = ChatOpenRequest::of(7, " Team chat ", "group");
  everything.scrollTo = " m 1/2 ";
  everything.sourceType = "share";
  everything.members = std::vector<Json>{Json{{"slot_id", "AB12"}}};
  everything.archived = true;
  everything.avatarUrl = "https://a/7.png";
  ChatOpenRequest everythingOpened = everything;
  everythingOpened.title = "Team chat";
  everythingOpened.scrollTo = "m 1/2";
  Options forced;
  forced.forceBackToRootOnPop = true;
  ChatOpenRequest forcedOpened = ChatOpenRequest::of(7, "Чат");
  forcedOpened.backToRoot = true;
  const Case cases[] = {
      // A chat without a title shows the general one.
      {"nothing", ChatOpenRequest::of(7), Options{}, "/chat/7", ChatOpenRequest::of(7, "Чат")},
      // The location shows the title, type and scroll-to, trimmed; the page gets all of it.
      {"all of the request", everything, Options{}, "/chat/7?title=Team+chat&type=group&scrollTo=m+1%2F2",
       everythingOpened},
      {"a blank title and type are none", ChatOpenRequest::of(7, "  ", " "), Options{}, "/chat/7",
       ChatOpenRequest::of(7, "Чат")},
      {"forced back-to-root flag", ChatOpenRequest::of(7), forced, "/chat/7", forcedOpened},
  };
  for (const auto& c : cases) {
    startAt("/?tab=0");
    clock.advance(1s);
    EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), c.request, c.options)) << c.name;
    EXPECT_EQ(stack(), (QStringList{"/?tab=0", c.location})) << c.name;
    ASSERT_TRUE(opened()) << c.name;
    EXPECT_EQ(*opened(), c.opened) << c.name;
    EXPECT_TRUE(top().extra.is_null()) << c.name;
    EXPECT_EQ(router->location(), "/?tab=0") << c.name;
    // Back from a page pushed over it, and after the session's redirects run again.
    router->push("/settings/e2e");
    ASSERT_TRUE(router->pop()) << c.name;
    router->refresh();
    ASSERT_TRUE(opened()) << c.name;
    EXPECT_EQ(*opened(), c.opened) << c.name;
  }
}

TEST_F(ChatNavigation, AutoModeReplacesOverChatLikeLocationsAndPushesElsewhere) {
  struct Case {
    const char* at;
    bool replaces;
  };
  const Case cases[] = {{"/notes", true},   {"/notes/local", true}, {"/chat/3", true},    {"/?chatId=3", true},
                        {"/?tab=0", false}, {"/contacts", false},   {"/?chatId=x", false}};
  for (const auto& c : cases) {
    startAt(c.at);
    router->push("/settings/e2e");
    NavigatorLog log;
    router->addObserver(&log);
    clock.advance(1s);
    ASSERT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7)) << c.at;
    if (c.replaces) {
      // Popped to the first route, then the router goes to the conversation.
      EXPECT_EQ(log.events, (QStringList{"pop /settings/e2e", "push /chat/7"})) << c.at;
      EXPECT_EQ(router->location(), "/chat/7") << c.at;
      EXPECT_TRUE(openedBackToRoot()) << c.at;
    } else {
      EXPECT_EQ(log.events, QStringList{"push /chat/7"}) << c.at;
      EXPECT_EQ(router->location(), RouteLocation::parse(c.at).toString()) << c.at;
      ASSERT_TRUE(opened()) << c.at;
      EXPECT_FALSE(opened()->backToRoot) << c.at;
    }
    router->removeObserver(&log);
  }
}

TEST_F(ChatNavigation, AutoModePushesOverTheChatsTabEvenWithAnotherConversationOnTop) {
  router->push("/chat/3");
  Options explicitReplace;
  explicitReplace.mode = NavigationIntentMode::replace;

  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7));
  EXPECT_EQ(stack(), (QStringList{"/?tab=0", "/chat/3", "/chat/7"}));

  clock.advance(1s);
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 8, explicitReplace));
  EXPECT_EQ(stack(), QStringList{"/chat/8"});
  EXPECT_EQ(router->location(), "/chat/8");
  EXPECT_TRUE(openedBackToRoot());
}

TEST_F(ChatNavigation, SkipsTheShownConversationAndRepeatsWithinTheWindow) {
  startAt("/chat/5?scrollTo=m1");
  ChatOpenRequest atMessage1 = ChatOpenRequest::of(5);
  atMessage1.scrollTo = "m1";
  ChatOpenRequest atMessage2 = ChatOpenRequest::of(7);
  atMessage2.scrollTo = "m2";
  ChatOpenRequest fiveAtMessage2 = ChatOpenRequest::of(5);
  fiveAtMessage2.scrollTo = "m2";
  Options stacked;
  stacked.mode = NavigationIntentMode::stack;

  // The current location shows chat 5 (and its message m1).
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), 5));
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), atMessage1));

  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7, stacked));
  EXPECT_EQ(stack(), (QStringList{"/chat/5?scrollTo=m1", "/chat/7"}));
  clock.advance(300ms);
  // A skipped request leaves the record of chat 7 alone...
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), 5));
  // ...so chat 7 is still a repeat, while another message of it is not (its page is on top).
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), 7));
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), atMessage2));
  EXPECT_EQ(stack(), (QStringList{"/chat/5?scrollTo=m1", "/chat/7"}));

  // Another message of the current conversation is no skip: its page is revealed below chat 7.
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), fiveAtMessage2));
  EXPECT_EQ(stack(), QStringList{"/chat/5?scrollTo=m1"});
}

TEST_F(ChatNavigation, ForceSkipsBothChecks) {
  startAt("/chat/7");
  Options forced;
  forced.force = true;
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7, forced));
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7, forced));
  EXPECT_EQ(router->location(), "/chat/7");
  EXPECT_TRUE(openedBackToRoot());
}

TEST_F(ChatNavigation, SplitLayoutGoesToTheShellLocationWithoutBackToRoot) {
  windowSize = kWide;
  router->push("/chat/7");
  Options team;
  team.mode = NavigationIntentMode::replace;
  team.forceBackToRootOnPop = true;

  // The pushed conversation is not revealed on a split layout: the shell shows the chat.
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), ChatOpenRequest::of(7, "Team"), team));
  EXPECT_EQ(router->location(), "/?chatId=7&title=Team");
  EXPECT_EQ(stack(), QStringList{"/?chatId=7&title=Team"});
  // The split view's pane gets the request, without the back-to-root of a stacked page.
  const auto shellChat = [this] {
    const auto* args = top().page.argsAs<MainScreenArgs>();
    return args ? args->chat : std::nullopt;
  };
  ASSERT_TRUE(shellChat());
  EXPECT_EQ(shellChat()->chatId, 7);
  EXPECT_EQ(shellChat()->title, "Team");
  EXPECT_FALSE(shellChat()->backToRoot);
  EXPECT_TRUE(top().extra.is_null());

  clock.advance(1s);
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), 7));
  ChatOpenRequest message = ChatOpenRequest::of(7);
  message.scrollTo = "m9";
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), message));
  EXPECT_EQ(router->location(), "/?chatId=7&scrollTo=m9");
  // The same chat and message moments later: a repeat even though the location moved on.
  router->go("/?tab=2");
  EXPECT_FALSE(NavigationIntentLayer::navigateToChat(context(), message));
  clock.advance(900ms);
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), message));
  ASSERT_TRUE(shellChat());
  EXPECT_EQ(shellChat()->scrollTo, "m9");
}

TEST_F(ChatNavigation, WithoutARootNavigatorReplaceStillGoes) {
  startAt("/notes");
  router->push("/contacts");
  EXPECT_TRUE(NavigationIntentLayer::navigateToChat(context(), 7));
  EXPECT_EQ(router->location(), "/chat/7");
}

TEST(NavigationIntentLayerLayout, SplitLayoutFollowsTheWindowSize) {
  struct Case {
    std::optional<QSizeF> size;
    bool split;
  };
  const Case cases[] = {{QSizeF(1000, 500), true}, {QSizeF(700, 650), true}, {QSizeF(899, 599), false},
                        {QSizeF(900, 300), true},  {std::nullopt, false},    {QSizeF(-1, -1), false}};
  for (const auto& c : cases) {
    NavigationContext context;
    context.windowSize = [size = c.size] { return size; };
    EXPECT_EQ(NavigationIntentLayer::isSplitLayout(context), c.split)
        << (c.size ? c.size->width() : -2) << "x" << (c.size ? c.size->height() : -2);
  }
  EXPECT_FALSE(NavigationIntentLayer::isSplitLayout(NavigationContext{}));
}

TEST(NavigationIntentLayerLayout, StoredCallReturnPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/?tab=0"},
      {"  /call  ", "/?tab=0"},
      {"/call?x=1", "/?tab=0"},
      {"/?chatId=5", "/?tab=0"},
      {"/home?chatId=5", "/?tab=0"},
      {"/?chatId=5&title=A", "/?chatId=5&title=A"},
      {"/?chatId=0", "/?chatId=0"},
      {" /chat/5 ", "/chat/5"},
      {"/calls", "/calls"},
  };
  for (const auto& [path, stored] : cases)
    EXPECT_EQ(NavigationIntentLayer::normalizeStoredCallReturnPath(path), stored) << path;
}

class PayloadNormalization : public testing::NavigationFixture {};

TEST_F(PayloadNormalization, CanonicalMaps) {
  struct Case {
    Json payload;
    const char* source;
    Json canonical;
  };
  const QString now = QString::number(clock.nowMs());
  auto built = [&](const char* prefix) { return (QString::fromUtf8(prefix) + now).toStdString(); };
  const Case cases[] = {
      {Json{{"chatId", "15"}, {"target", {{"messageId", "m9"}}}}, "",
       Json{{"type", "chat_open"},
            {"source", "unknown"},
            {"event_id", built("evt_unknown_none_15_")},
            {"target", {{"chatId", 15}, {"messageId", "m9"}}}}},
      {Json{{"route", "/call"}}, "notification",
       Json{{"type", "call_open"},
            {"source", "notification"},
            {"event_id", built("evt_notification__call_none_")},
            {"target", {{"route", "/call"}}}}},
      {Json{{"chatId", "0x1A"}}, " sse ",
       Json{{"type", "chat_open"},
            {"source", "sse"},
            {"event_id", built("evt_sse_none_26_")},
            {"target", {{"chatId", 26}}}}},
      // The first non-blank chat id decides, even when it is no id.
      {Json{{"chat_id", "abc"}, {"chatId", 5}}, "x", Json{{"source", "x"}, {"event_id", built("evt_x_none_none_")}}},
      {Json{{"chat_id", "  "}, {"target", {{"chat_id", 4.9}, {"route", " /chat/4 "}}}}, "x",
       Json{{"source", "x"}, {"event_id", built("evt_x__chat_4_none_")}, {"target", {{"route", "/chat/4"}}}}},
      // Own fields first; the recipient's slot and the scope's user id fill in for each other.
      {Json{{"type", " message "},
            {"eventId", "e1"},
            {"target", "not a map"},
            {"chat_id", 3},
            {"message_id", 77},
            {"recipient_slot_id", " ab12cd "},
            {"extra_key", true},
            {"accountScope", {{"userId", "9"}, {"slotId", "ZZ9999"}, {"deviceId", "d1"}}}},
       "notification",
       Json{{"type", "message"},
            {"source", "notification"},
            {"event_id", "e1"},
            {"target", {{"chatId", 3}, {"messageId", "77"}}},
            {"accountScope", {{"slotId", "AB12CD"}, {"userId", 9}}}}},
      {Json{{"target", {{"eventId", "nested"}, {"chatId", -4}}}, {"accountScope", "AB12CD"}, {"user_id", 0}}, "",
       Json{{"source", "unknown"}, {"event_id", "nested"}}},
      {Json("not a map"), "", Json{{"source", "unknown"}, {"event_id", built("evt_unknown_none_none_")}}},
  };
  for (const auto& c : cases) {
    // Compared as text: the key order is part of the canonical form.
    EXPECT_EQ(NavigationIntentLayer::normalizePayload(c.payload, c.source).dump(), c.canonical.dump())
        << c.payload.dump();
  }
}

TEST(NavigationIntentLayerResolvers, ReadSingleFields) {
  const Json nested{{"target", {{"chatId", "x"}, {"route", "  "}, {"message_id", " m2 "}}},
                    {"chat_id", "abc"},
                    {"chatId", "5"},
                    {"route", " /chat/5 "},
                    {"messageId", "top"},
                    {"eventId", " e9 "}};
  EXPECT_EQ(NavigationIntentLayer::resolveChatId(nested), 5);
  EXPECT_EQ(NavigationIntentLayer::resolveRoute(nested), "/chat/5");
  EXPECT_EQ(NavigationIntentLayer::resolveMessageId(nested), "m2");
  EXPECT_EQ(NavigationIntentLayer::resolveEventId(nested), "e9");

  const Json flat{{"target", {{"chatId", 12}}}, {"chat_id", 3}, {"message_id", "m1"}};
  EXPECT_EQ(NavigationIntentLayer::resolveChatId(flat), 12);
  // A target map answers for the message id even when it has none.
  EXPECT_EQ(NavigationIntentLayer::resolveMessageId(flat), std::nullopt);
  EXPECT_EQ(NavigationIntentLayer::resolveMessageId(Json{{"target", 1}, {"messageId", "m3"}}), "m3");
  EXPECT_EQ(NavigationIntentLayer::resolveChatId(Json{{"chat_id", "-3"}, {"chatId", 4.7}}), 4);
  EXPECT_EQ(NavigationIntentLayer::resolveChatId(Json::array()), std::nullopt);
  EXPECT_EQ(NavigationIntentLayer::resolveRoute(Json{{"target", {{"route", " /call "}}}, {"route", "/x"}}), "/call");

  // The account scope wins; the recipient fields answer for what it lacks.
  const Json scoped{{"accountScope", {{"user_id", 9}}}, {"recipient_user_id", 4}, {"slot_id", "ab12cd"}};
  EXPECT_EQ(NavigationIntentLayer::resolveRecipientUserId(scoped), 9);
  EXPECT_EQ(NavigationIntentLayer::resolveRecipientSlotId(scoped), "AB12CD");
  const Json unscoped{{"accountScope", "AB12CD"}, {"targetUserId", "7"}};
  EXPECT_EQ(NavigationIntentLayer::resolveRecipientUserId(unscoped), 7);
  EXPECT_EQ(NavigationIntentLayer::resolveRecipientSlotId(unscoped), std::nullopt);
}

}  // namespace
}  // namespace tamrix
