/*
 * Checks how call navigation chooses between opening the call screen, revealing one that is
 * already there, leaving the call in the native panel and doing nothing. The tests drive
 * NavigationIntentLayer through a fixture with a router, a manual clock, a recorded call port and
 * a console log, then read back the page stack and the log lines. startCall also stores a return
 * path and may start the call itself before it picks a surface. Successful navigations and starts
 * leave a time record that makes a repeat within 1.2 seconds a skip, so tests move the clock
 * forward between independent cases. The last test covers where the user lands once the call ends.
 */
#include "navigation/navigation_intent_layer.h"
#include "support/navigation_fixture.h"

#include <gtest/gtest.h>

#include <optional>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

class CallNavigation : public testing::NavigationFixture {
protected:
  // Return paths go straight to the recording port through this callback, apart from the call
  // service lookup, so they can be checked even when that lookup fails.
  bool startCall(const Json& extra = Json(), NavigationIntentMode mode = NavigationIntentMode::replace) {
    return NavigationIntentLayer::startCall(
        context(), [this](const QString& path) { calls.setReturnPath(path); }, mode, extra);
  }
  bool lineShown(const QString& line) const { return console.contains(line); }
};

TEST_F(CallNavigation, PushesOnSplitLayoutsAndGoesOnlyOnNarrowReplace) {
  struct Case {
    QSizeF size;
    NavigationIntentMode mode;
    const char* line;
    QStringList stack;
  };
  // A split layout pushes even when replace is asked for, which keeps the chats page below the
  // call. On a narrow window replace drops that page and stack keeps it.
  const Case cases[] = {
      {kWide,
       NavigationIntentMode::replace,
       "NAV_CALL push currentPath=/ mode=replace isSplit=true",
       {"/?tab=0", "/call"}},
      {kWide, NavigationIntentMode::auto_, "NAV_CALL push currentPath=/ mode=auto isSplit=true", {"/?tab=0", "/call"}},
      {kNarrow, NavigationIntentMode::replace, "NAV_CALL go currentPath=/ mode=replace isSplit=false", {"/call"}},
      {kNarrow,
       NavigationIntentMode::stack,
       "NAV_CALL push currentPath=/ mode=stack isSplit=false",
       {"/?tab=0", "/call"}},
  };
  for (const auto& c : cases) {
    startAt("/?tab=0");
    windowSize = c.size;
    // Cleared so that the value checked below must come from this navigation and not from the case
    // before.
    calls.splitFlag.reset();
    // Moves past the repeat window, otherwise the navigation of the previous case would make this
    // one a skip.
    clock.advance(2s);
    EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context(), Json{{"withVideo", true}}, c.mode)) << c.line;
    EXPECT_EQ(console.last(), c.line);
    EXPECT_EQ(stack(), c.stack) << c.line;
    EXPECT_EQ(top().extra.dump(), Json({{"withVideo", true}}).dump()) << c.line;
    EXPECT_EQ(calls.splitFlag, c.size == kWide) << c.line;
  }
}

TEST_F(CallNavigation, SkipsTheShownCallAndRepeatsWithinOnePointTwoSeconds) {
  startAt("/call", Json{{"withVideo", true}});
  EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context()));
  EXPECT_EQ(console.last(), "NAV_CALL skip already-on-call currentPath=/call");

  startAt("/?tab=0");
  calls.activeCall = calls.videoCall = true;
  EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context()));
  // Leaves the call screen, so the next refusal comes from the time record and not from the check
  // for a call already shown.
  router->go("/?tab=1");
  clock.advance(1000ms);
  // Asking for another mode does not get around the window.
  EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context(), Json(), NavigationIntentMode::stack));
  EXPECT_EQ(console.last(), "NAV_CALL skip dedup-window currentPath=/ mode=stack");
  EXPECT_EQ(router->location(), "/?tab=1");
  // Now 1300 ms after the navigation that succeeded, which is past 1200. It also shows that the
  // skipped attempt did not renew the record, since that one is just 300 ms old.
  clock.advance(300ms);
  EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context()));
  EXPECT_EQ(router->location(), "/call");
}

TEST_F(CallNavigation, RevealsACallPageBelowAPushedPage) {
  // Pushed pages leave the router's own location at the chats tab, so the call page has to be
  // found in the stack and not by the current path.
  router->push("/call", Json{{"macosOpenExistingCall", true}});
  router->push("/settings/e2e");
  EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context()));
  EXPECT_EQ(stack(), (QStringList{"/?tab=0", "/call"}));
  EXPECT_EQ(console.last(), "NAV_CALL popUntil-existing currentPath=/");
  // Revealing an existing page records no layout; the split flag is set when a call screen is
  // opened or a call is started.
  EXPECT_FALSE(calls.splitFlag.has_value());
  // The reveal is remembered like any call navigation.
  router->pop();
  // The call page is gone from the stack and 1000 ms have passed, so the record alone causes this
  // refusal.
  clock.advance(1000ms);
  EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context()));
}

TEST_F(CallNavigation, OpensTheCallScreenWithoutACallService) {
  // The lookup may find nothing or throw. Both must still open the screen, merely without a split
  // flag, as there is no service to hold it.
  for (const bool throws : {false, true}) {
    startAt("/?tab=0");
    clock.advance(2s);
    callServiceRegistered = false;
    callServiceThrows = throws;
    EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context(), Json{{"isVideo", true}}));
    EXPECT_EQ(router->location(), "/call");
    EXPECT_FALSE(calls.splitFlag.has_value());
  }
}

TEST_F(CallNavigation, StartCallStoresWhereToReturnTo) {
  struct Case {
    const char* at;
    Json extra;
    std::optional<const char*> stored;
  };
  // A shell location with nothing but a chat id is stored as the chats tab, while one that also
  // has a type is kept whole. From the call screen itself nothing is stored, as returning there
  // would lead back into the call.
  const Case cases[] = {
      {"/chat/5?title=A", Json(), "/chat/5?title=A"},
      {"/?chatId=5", Json(), "/?tab=0"},
      {"/?chatId=5&type=group", Json(), "/?chatId=5&type=group"},
      {"/call?x=1", Json{{"video", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    startAt(c.at, c.extra);
    calls.returnPaths.clear();
    console.clear();
    clock.advance(2s);
    EXPECT_TRUE(startCall()) << c.at;
    if (c.stored) {
      EXPECT_EQ(calls.returnPaths, QStringList{*c.stored}) << c.at;
      EXPECT_TRUE(lineShown(QStringLiteral("CALL_RETURN_PATH store source=startCall raw=") + c.at +
                            QStringLiteral(" stored=") + *c.stored))
          << c.at;
    } else {
      EXPECT_TRUE(calls.returnPaths.isEmpty()) << c.at;
    }
  }
}

TEST_F(CallNavigation, AVoiceCallStaysInTheNativePanel) {
  startAt("/chat/12?title=Anna");
  // Several fields come in two spellings, with the first one blank or null: chatTitle gives way to
  // title, contactSlotId to slotId and contactUserId to userId. Ids given as text become numbers,
  // so "12" is chat 12 and "44" is user 44.
  const Json extra{{"action", "start_call"},   {"chatId", "12"},           {"chatTitle", "  "},
                   {"title", " Анна "},        {"contactSlotId", nullptr}, {"slotId", "AB12CD"},
                   {"contactUserId", nullptr}, {"userId", "44"},           {"avatar_url", "https://a.example/1.png"}};
  EXPECT_TRUE(startCall(extra));

  ASSERT_EQ(calls.started.size(), 1u);
  const auto& call = calls.started.front();
  EXPECT_EQ(call.chatId, 12);
  EXPECT_EQ(call.title, "Анна");
  EXPECT_FALSE(call.withVideo);
  EXPECT_EQ(call.chatType, "direct");
  // Compared as text, so the order of the member's keys counts too. The trimmed title doubles as
  // the member's display name and name.
  EXPECT_EQ(call.members.dump(), Json::array({{{"slot_id", "AB12CD"},
                                               {"user_id", 44},
                                               {"avatar_url", "https://a.example/1.png"},
                                               {"display_name", "Анна"},
                                               {"name", "Анна"}}})
                                     .dump());
  // The layout is recorded although no screen opens, and the page stack stays as it was.
  EXPECT_EQ(calls.splitFlag, false);
  EXPECT_EQ(stack(), QStringList{"/chat/12?title=Anna"});

  // The start counts as a call navigation: the call screen asked for right after is skipped.
  clock.advance(1000ms);
  EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context(), Json{{"withVideo", true}}));
  clock.advance(300ms);
  EXPECT_TRUE(NavigationIntentLayer::navigateToCall(context(), Json{{"withVideo", true}}));
}

// A press in the call panel right after a voice call started (add participants, open the call
// screen) is the user's own: it opens the call screen, once, and says it is shown when it already is.
TEST_F(CallNavigation, APanelPressOpensTheCallScreenEvenRightAfterTheStart) {
  startAt("/chat/12?title=Anna");
  EXPECT_TRUE(startCall(Json{{"action", "start_call"}, {"chatId", 12}, {"slotId", "AB12CD"}}));
  EXPECT_EQ(stack(), QStringList{"/chat/12?title=Anna"});
  // Well inside the repeat window, where navigateToCall would refuse; showCallOnRequest does not
  // consult the window.
  clock.advance(200ms);
  EXPECT_TRUE(NavigationIntentLayer::showCallOnRequest(context(), Json{{"macosOpenExistingCall", true}}));
  EXPECT_EQ(stack(), (QStringList{"/chat/12?title=Anna", "/call"}));
  // The call screen is on top already, so this succeeds without pushing a second one.
  EXPECT_TRUE(NavigationIntentLayer::showCallOnRequest(context()));
  EXPECT_EQ(stack(), (QStringList{"/chat/12?title=Anna", "/call"}));
  // The press renews the record: the call's own navigation moments later stays a repeat.
  router->push("/settings/e2e");
  // 1000 ms after the press but 1200 ms after the start of the call.
  clock.advance(1000ms);
  EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context()));
  // The same moment, asked for by the user: the settings page is popped and the call page below it
  // is revealed.
  EXPECT_TRUE(NavigationIntentLayer::showCallOnRequest(context()));
  EXPECT_EQ(stack(), (QStringList{"/chat/12?title=Anna", "/call"}));
}

TEST_F(CallNavigation, AVideoCallOpensTheCallScreenOfTheStartedCall) {
  windowSize = kWide;
  const Json extra{{"action", "start_call"}, {"chatId", 12}, {"contactSlotId", "AB12CD"},
                   {"contactUserId", "x"},   {"userId", 44}, {"withVideo", true}};
  EXPECT_TRUE(startCall(extra));
  ASSERT_EQ(calls.started.size(), 1u);
  EXPECT_TRUE(calls.started.front().withVideo);
  // No title was given, so the general one is used, also for the member's names below.
  EXPECT_EQ(calls.started.front().title, "Звонок");
  // A user id that is given but no id is not replaced by the other key.
  EXPECT_EQ(calls.started.front().members.dump(),
            Json::array({{{"slot_id", "AB12CD"}, {"display_name", "Звонок"}, {"name", "Звонок"}}}).dump());
  EXPECT_TRUE(lineShown("NAV_CALL macOS video surface -> /call"));
  EXPECT_EQ(stack(), (QStringList{"/?tab=0", "/call"}));
  // The screen is told to open the call that already exists. Handing it the original start_call
  // data would describe a call still to be started.
  EXPECT_EQ(top().extra.dump(), Json({{"macosOpenExistingCall", true}}).dump());
  EXPECT_EQ(calls.splitFlag, true);
}

TEST_F(CallNavigation, StartCallWithoutAChatOrWithoutACallServiceStillSucceeds) {
  // Chat id 0 does not name a chat, so nothing starts and no screen opens. The result is still
  // true: it does not tell the caller whether a call began.
  EXPECT_TRUE(startCall(Json{{"action", "start_call"}, {"chatId", "0"}, {"withVideo", "true"}}));
  EXPECT_TRUE(calls.started.empty());
  EXPECT_TRUE(lineShown("NAV_CALL macOS skip start: missing chatId"));
  EXPECT_EQ(stack(), QStringList{"/?tab=0"});

  struct Case {
    bool throws;
    const char* line;
  };
  for (const Case& c : {Case{false, "NAV_CALL macOS native start failed: CallService is not available"},
                        Case{true, "NAV_CALL macOS native start failed: registry is gone"}}) {
    startAt("/chat/5");
    calls.returnPaths.clear();
    clock.advance(2s);
    callServiceRegistered = false;
    callServiceThrows = c.throws;
    EXPECT_TRUE(startCall(Json{{"action", "start_call"}, {"chatId", 5}, {"withVideo", true}}));
    EXPECT_EQ(console.last(), c.line);
    // The return path is stored even though the start fails.
    EXPECT_EQ(calls.returnPaths, QStringList{"/chat/5"});
    // Video was asked for, yet a failed start opens no call screen, since there is no call for it
    // to show.
    EXPECT_EQ(stack(), QStringList{"/chat/5"});
    // The failed start still counts as a call navigation.
    EXPECT_FALSE(NavigationIntentLayer::navigateToCall(context(), Json{{"withVideo", true}}));
  }
}

TEST_F(CallNavigation, SurfaceOfARunningCall) {
  struct Case {
    const char* name;
    void (*arrange)(testing::RecordingCallPort&);
    bool opens;
  };
  // Any one of enabled video in an active call, a pending video invite or active QUIC video opens
  // the screen. The videoCall flag without an active call does not.
  const Case cases[] = {
      {"no call", [](testing::RecordingCallPort&) {}, false},
      {"voice call", [](testing::RecordingCallPort& p) { p.activeCall = true; }, false},
      {"video turned on", [](testing::RecordingCallPort& p) { p.activeCall = p.videoEnabled = true; }, true},
      {"video invite", [](testing::RecordingCallPort& p) { p.pendingVideoInvite = true; }, true},
      {"QUIC video", [](testing::RecordingCallPort& p) { p.quicVideoActive = true; }, true},
      {"video flag of an ended call", [](testing::RecordingCallPort& p) { p.videoCall = true; }, false},
  };
  for (const auto& c : cases) {
    startAt("/chat/5");
    // A fresh port drops the flags of the previous case; it has to come before arrange, which sets
    // those of this one.
    calls = testing::RecordingCallPort();
    c.arrange(calls);
    console.clear();
    clock.advance(2s);
    // Without a start_call action in the extra data no new call is started; the state of the port
    // alone picks the surface.
    EXPECT_TRUE(startCall()) << c.name;
    EXPECT_TRUE(calls.started.empty()) << c.name;
    if (c.opens) {
      EXPECT_TRUE(lineShown("NAV_CALL macOS active video surface -> /call")) << c.name;
      EXPECT_EQ(router->location(), "/call") << c.name;
      EXPECT_EQ(top().extra.dump(), Json({{"macosOpenExistingCall", true}}).dump()) << c.name;
    } else {
      EXPECT_EQ(console.last(), "NAV_CALL macOS native-panel surface, skip /call route") << c.name;
      EXPECT_EQ(router->location(), "/chat/5") << c.name;
    }
  }
}

TEST_F(CallNavigation, ReturnPathAfterTheCall) {
  struct Case {
    std::optional<QString> stored;
    std::optional<bool> wasSplit;
    QSizeF window;
    const char* result;
  };
  // The layout stored with the call wins over the present window, which decides when none was
  // stored. For a split call, /chat/5 becomes a shell location, but with no title or type it comes
  // down to the chats tab. Surrounding spaces are trimmed, a call path or a missing one gives the
  // chats tab, and /chat/abc has no valid id and stays as it is.
  const Case cases[] = {
      {"/chat/5?title=A&type=direct", true, kNarrow, "/?chatId=5&title=A&type=direct"},
      {"/chat/5", true, kNarrow, "/?tab=0"},
      {"/chat/5", false, kWide, "/chat/5"},
      {"/chat/5?scrollTo=m1&title=A", std::nullopt, kWide, "/?chatId=5&title=A&scrollTo=m1"},
      {"/chat/5?title=A", std::nullopt, kNarrow, "/chat/5?title=A"},
      {std::nullopt, true, kWide, "/?tab=0"},
      {std::nullopt, false, kNarrow, "/?tab=0"},
      {" /call ", false, kNarrow, "/?tab=0"},
      {"/call?x=1", true, kWide, "/?tab=0"},
      {"/?chatId=5", false, kNarrow, "/?tab=0"},
      {" /?tab=2 ", true, kWide, "/?tab=2"},
      {"/chat/abc", true, kWide, "/chat/abc"},
  };
  for (const auto& c : cases) {
    windowSize = c.window;
    EXPECT_EQ(NavigationIntentLayer::resolveReturnPathAfterCall(context(), c.stored, c.wasSplit), c.result)
        << c.stored.value_or("<none>").toStdString() << " split " << (c.wasSplit ? int(*c.wasSplit) : -1);
  }

  struct LayoutCase {
    const char* path;
    QSizeF window;
    const char* result;
  };
  // This conversion just fits a path to the window. Unlike the one above, it keeps a bare chat id
  // on a wide window, so /chat/5 gives /?chatId=5, and it leaves an empty path or chat 0
  // untouched.
  const LayoutCase layouts[] = {
      {"/chat/5?title=A", kWide, "/?chatId=5&title=A"},
      {"/chat/5", kWide, "/?chatId=5"},
      {"/chat/5?title=A", kNarrow, "/chat/5?title=A"},
      {"", kWide, ""},
      {"/chat/0", kWide, "/chat/0"},
      {"/contacts", kWide, "/contacts"},
  };
  for (const auto& c : layouts) {
    windowSize = c.window;
    EXPECT_EQ(NavigationIntentLayer::resolveReturnPathForLayout(context(), c.path), c.result) << c.path;
  }
}

}  // namespace
}  // namespace tamrix
