// The router's handlers of host call events: events pushed by the fake host through the real
// bridge, the call service as a recording port, and the real router as the root navigator.

#include "host_call_events_fixture.h"

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

// The request's source and the port's state decide the outcome. Each case is written straight into
// the port's fields, one end request is pushed, and the recorded actions are compared exactly, so
// an extra call to the service fails the case as surely as a missing one.
TEST_F(HostCallEvents, EndRequestsDeclineTheRingingInviteHangUpOnlyForTheUserAndOtherwiseDoNothing) {
  struct Case {
    const char* name;
    const char* heldInvite;  // ringing invite's call id, or none
    CallPhase phase;
    const char* activeCallId;
    const char* requested;
    const char* source;
    QStringList actions;
  };
  // The second and fourth rows belong together. With c1 connected, a request naming c1 but no
  // source does nothing, while a request naming zz with source user_requested_hangup still hangs
  // up. The source therefore outweighs the call id once a call is connected.
  const std::vector<Case> cases = {
      {"ringing invite, any source", "c1", CallPhase::ringingIn, "c1", "c1", "system", {"declineInviteById:c1"}},
      {"connected, no source", nullptr, CallPhase::connected, "c1", "c1", "", {}},
      {"connected, the user's end of the active call",
       nullptr,
       CallPhase::connected,
       "c1",
       "c1",
       "user_requested_hangup",
       {"hangup"}},
      {"connected, the user's end of another call",
       nullptr,
       CallPhase::connected,
       "c1",
       "zz",
       "user_requested_hangup",
       {"hangup"}},
      {"nothing held", nullptr, CallPhase::idle, nullptr, "zz", "user_requested_hangup", {}},
      {"no call id", nullptr, CallPhase::connected, "c1", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port outlives the loop pass, so actions and the held invite from the previous case must
    // go first. Otherwise the invite c1 of the first row would still be ringing in the connected
    // rows.
    port.actions.clear();
    port.held.reset();
    if (c.heldInvite) {
      CallInvite invite;
      invite.callId = QString::fromLatin1(c.heldInvite);
      port.held = invite;
    }
    // A null id becomes an empty optional, not an empty string, so the idle row really has no
    // active call.
    port.currentCallId = c.activeCallId ? std::optional<QString>(QString::fromLatin1(c.activeCallId)) : std::nullopt;
    port.currentPhase = c.phase;
    // A ringing call counts as active here too: the first row (c1, ringingIn) gives true, and the
    // idle row without an id gives false.
    port.active = c.activeCallId != nullptr && c.phase != CallPhase::idle;
    QVariantMap extra;
    // An empty source is left out of the event altogether, so the rows without a source test a
    // missing key and not a blank value.
    if (*c.source) extra.insert("source", QString::fromLatin1(c.source));
    clock.advance(3s);  // past the bridge's repeat filter
    push(hostEvent("callkit_end_requested", QString::fromLatin1(c.requested), extra));
    // Several rows expect no action, and an empty list right after the push would prove nothing
    // because events are handled later. The round trip waits until the request has been judged and
    // removes its own toggleMute, leaving what the request caused.
    ASSERT_TRUE(hostRoundTrip());
    EXPECT_EQ(port.actions, c.actions);
  }
}

// Three requests run in sequence on the same call screen. The user's end hangs up at once, but
// leaving the screen is queued for after the next frame and decided again there, so a call that
// turns live in between keeps the screen open.
TEST_F(HostCallEvents, TheUsersEndLeavesTheCallScreenOnlyWhenNoLiveCallRemainsAfterTheNextFrame) {
  // Hanging up ends the call at once, as the call service does.
  port.onAction = [this](const QString& name) {
    // The state changes inside the hangup action itself, so the handler finds no live call when it
    // looks after hanging up. That is the condition under which it queues the post-frame work.
    if (name == QLatin1String("hangup")) port.set(QString(), CallPhase::ended, false);
  };
  onCallScreen(QStringLiteral("c1"), CallPhase::connected);
  port.returnPath = QStringLiteral("/chat/42?title=Team");
  // The id zz is not the active c1, which shows that leaving the screen does not depend on the
  // request naming the active call.
  push(hostEvent("callkit_end_requested", "zz", {{"source", "user_requested_hangup"}}));
  ASSERT_TRUE(hostRoundTrip());
  EXPECT_EQ(port.actions, QStringList{"hangup"});
  EXPECT_EQ(router->location(), QStringLiteral("/call")) << "left only after the next frame";
  // A new call became live before the frame: the screen stays.
  port.set(QStringLiteral("c2"), CallPhase::connecting, true);
  // This runs the queued check and also empties the scheduler, so the zero count expected further
  // down speaks for the second request alone.
  frame();
  EXPECT_EQ(router->location(), QStringLiteral("/call"));

  // While a call is live at the request already, nothing is scheduled.
  port.onAction = nullptr;
  // Without the onAction hook a hangup is recorded but ends nothing, so c2 is still live when the
  // handler looks at the state after it.
  port.set(QStringLiteral("c2"), CallPhase::connected, true);
  push(hostEvent("callkit_end_requested", "c1", {{"source", "user_requested_hangup"}}));
  ASSERT_TRUE(hostRoundTrip());
  EXPECT_EQ(FrameScheduler::instance().pendingCount(), 0);

  // The call has ended by the frame: the screen goes to the return path.
  port.onAction = [this](const QString& name) {
    if (name == QLatin1String("hangup")) port.set(QString(), CallPhase::ended, false);
  };
  // The path is set again so that this stage does not depend on what the two earlier requests left
  // in the port.
  port.returnPath = QStringLiteral("/chat/42?title=Team");
  push(hostEvent("callkit_end_requested", "c2", {{"source", "user_requested_hangup"}}));
  ASSERT_TRUE(hostRoundTrip());
  frame();
  EXPECT_EQ(router->location(), QStringLiteral("/chat/42?title=Team"));
}

// Each case ends a call on the call screen with a different stored return path and compares the
// resulting location exactly, query included.
TEST_F(HostCallEvents, ReturnPathsThatLeadBackToTheCallOrABareChatGoToTheFirstTab) {
  struct Case {
    std::optional<QString> stored;
    QString expected;
  };
  // Missing and blank paths, and /call with or without a query, fall back to /?tab=0. So does
  // /?chatId=7 without a title; title=%20 decodes to a single space and counts as no title.
  // /chat/7 and /?tab=2 are used as stored.
  const std::vector<Case> cases = {
      {std::nullopt, "/?tab=0"}, {"  ", "/?tab=0"},         {"/call", "/?tab=0"},
      {"/call?x=1", "/?tab=0"},  {"/?chatId=7", "/?tab=0"}, {"/?chatId=7&title=%20", "/?tab=0"},
      {"/chat/7", "/chat/7"},    {"/?tab=2", "/?tab=2"},
  };
  port.onAction = [this](const QString& name) {
    if (name == QLatin1String("hangup")) port.set(QString(), CallPhase::ended, false);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("none").toStdString());
    // The previous case ended the call and moved the router away, so both the live call and the
    // call screen have to be restored before the next request.
    onCallScreen(QStringLiteral("c1"), CallPhase::connected);
    port.returnPath = c.stored;
    // Every pass pushes the same event type with the same id c1. Without the pause the bridge's
    // repeat filter could swallow the second and later ones.
    clock.advance(3s);
    push(hostEvent("callkit_end_requested", "c1", {{"source", "user_requested_hangup"}}));
    ASSERT_TRUE(hostRoundTrip());
    // The navigation waits for a painted frame; without this step the location would still be
    // /call.
    frame();
    EXPECT_EQ(router->location(), c.expected);
  }
}

// The host's plain hangup event is mapped by phase: an outgoing call that is still ringing is
// cancelled, and a connected one is hung up.
TEST_F(HostCallEvents, HangUpCancelsTheUsersOwnRingingCallAndAFailureStaysInTheHandler) {
  port.set(QStringLiteral("c1"), CallPhase::ringingOut, true);
  port.isHost = true;
  push(hostEvent("hangup", "c1"));
  ASSERT_TRUE(waitUntil([&] { return !port.actions.isEmpty(); }));
  EXPECT_EQ(port.actions, QStringList{"cancelCall"});

  port.actions.clear();
  port.set(QStringLiteral("c1"), CallPhase::connected, true);
  // The port records an action even when it is told to fail it, so the list still shows hangup.
  // The logged error is the sign that the failure was caught in the handler.
  port.failing = QStringList{"hangup"};
  // The next event repeats the type and id of the first one, so it must fall outside the bridge's
  // repeat window.
  clock.advance(3s);
  push(hostEvent("hangup", "c1"));
  ASSERT_TRUE(waitUntil([&] { return !logs.errors().filter("❌ NativeCall: hangup failed").isEmpty(); }));
  EXPECT_EQ(port.actions, QStringList{"hangup"});
}

TEST_F(HostCallEvents, AnAnswerWithoutInviteFieldsAcceptsTheInviteTheCallServiceHolds) {
  CallInvite invite;
  invite.callId = QStringLiteral("c7");
  port.held = invite;
  // The event carries no callData, leaving the call id as the link to the invite held by the port.
  // withVideo true becomes the video suffix of the accept action.
  push(hostEvent("answered", "c7", {{"withVideo", true}}));
  ASSERT_TRUE(waitUntil([&] { return port.actions.contains("acceptInvite:c7:video"); }));
  ASSERT_EQ(port.received.size(), 1u);
  EXPECT_EQ(port.received[0].callId, QStringLiteral("c7"));
  ASSERT_TRUE(waitUntil([&] { return router->location() == QLatin1String("/call"); }));
  // SetUp put the router on /?tab=0, and that location is stored as the place to return to once
  // the call screen closes.
  EXPECT_EQ(port.returnPath, QStringLiteral("/?tab=0"));
  EXPECT_TRUE(port.actions.contains("setUserMinimizedCallScreen:false:native_call_answered"));

  // Nothing to build an invite from and nothing held: nothing is accepted.
  port.held.reset();
  port.actions.clear();
  clock.advance(3s);
  push(hostEvent("answered", "c8"));
  // Nothing else happens in this branch, so the warning is the proof that the answer was handled
  // before the empty action list is checked.
  ASSERT_TRUE(waitUntil([&] { return !logs.warningsWith("⚠️ NativeCall: cannot ACK CallKit answer").isEmpty(); }));
  EXPECT_TRUE(port.actions.isEmpty());
}

TEST_F(HostCallEvents, AnAnswerBeforeTheCallServiceIsAcceptedWhenItIsSet) {
  service->setCallService(nullptr);
  CallInvite invite;
  invite.callId = QStringLiteral("c9");
  port.held = invite;  // not reachable: no call service yet
  // The invite travels as JSON text inside the event's callData, so it can be rebuilt without
  // asking a call service.
  const Json payload{{"type", "call_invite"}, {"call_id", "c9"}, {"caller_id", 5},
                     {"caller_name", "Ира"},  {"chat_id", 12},   {"recipient_user_id", 7}};
  push(hostEvent("answered", "c9", {{"withVideo", false}, {"callData", QString::fromUtf8(dumpJson(payload))}}));
  ASSERT_TRUE(waitUntil([&] { return !logs.warningsWith("CallService not ready, buffering invite c9").isEmpty(); }));
  EXPECT_TRUE(port.actions.isEmpty());
  // No second host event is pushed: attaching the service is what accepts the buffered invite. The
  // stored withVideo false survives the wait and gives the audio suffix.
  service->setCallService(&port);
  ASSERT_TRUE(waitUntil([&] { return port.actions.contains("acceptInvite:c9:audio"); }));
  ASSERT_TRUE(waitUntil([&] { return router->location() == QLatin1String("/call"); }));
}

// A request for the active call opens the screen without the clock moving. In the other cases the
// handler first gives the call state 4 s to appear, then either proceeds or skips with a warning.
TEST_F(HostCallEvents, TheHostsOpenCallRequestOpensTheScreenForItsCallOnly) {
  // Waits out the 4 s the call service has to show the call, 200 ms at a time.
  const auto waitOutRestore = [this] {
    // 20 steps of 200 ms make the 4 s. Each step waits for an armed timer first, because the
    // handler sets its next timer only after the previous one has run; a single large jump could
    // miss the later ones.
    for (int step = 0; step < 20; ++step) ASSERT_TRUE(advanceWhenArmed(clock, 200ms));
  };
  struct Case {
    const char* name;
    const char* activeCall;  // none: no call state
    const char* requested;
    bool opens;
    const char* warning;
  };
  // With no call state after the wait, an id decides: c3 still opens the screen, an empty id does
  // not. A different active call, c2 against the requested c1, blocks it.
  const std::vector<Case> cases = {
      {"the active call", "c1", "c1", true, nullptr},
      {"another active call", "c2", "c1", false,
       "⚠️ Skip /call open from native intent: hasCallUiState=true, restoredState=false, activeCallId=c2, "
       "incomingCallId=c1"},
      {"no call state yet", nullptr, "c3", true,
       "⚠️ Proceed /call open without restored CallService state yet: incomingCallId=c3"},
      {"no call state, no id", nullptr, "", false, "⚠️ Skip /call open from native intent: hasCallUiState=false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case keeps a warning logged by an earlier case from satisfying the wait below.
    LogCapture seen;
    router->go(QStringLiteral("/?tab=0"));
    clock.advance(4s);  // past the repeat window of the previous case
    if (c.activeCall)
      port.set(QString::fromUtf8(c.activeCall), CallPhase::connected, true);
    else
      port.set(QString(), CallPhase::idle, false);
    push(hostEvent("open_call_screen", QString::fromUtf8(c.requested)));
    // QByteArray compares the text, not the pointers. The matching case leaves the loop here,
    // since waiting out the timers would stall when none is armed.
    if (c.activeCall && QByteArray(c.activeCall) == c.requested) {
      ASSERT_TRUE(waitUntil([&] { return router->location() == QLatin1String("/call"); }));
      continue;
    }
    waitOutRestore();
    // A failed ASSERT inside the lambda returns from the lambda alone, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitUntil([&] { return !seen.warningsWith(QString::fromUtf8(c.warning)).isEmpty(); }));
    if (c.opens) {
      ASSERT_TRUE(waitUntil([&] { return router->location() == QLatin1String("/call"); }));
    } else {
      // A screen that must stay closed gives nothing to wait for. The round trip gives a late
      // navigation the chance to show before the location is checked.
      ASSERT_TRUE(hostRoundTrip());
      EXPECT_EQ(router->location(), QStringLiteral("/?tab=0"));
    }
  }
}

// Five events give four actions. A mute request with an empty id applies to the active call, while
// one naming another call is refused with a warning. mute_toggled flips the state, whereas
// callkit_mute_requested sets the value it carries.
TEST_F(HostCallEvents, DeclineMuteSpeakerAndMuteRequestsReachTheCallService) {
  port.set(QStringLiteral("c1"), CallPhase::connected, true);
  push(hostEvent("declined", "c1"));
  push(hostEvent("mute_toggled", "c1"));
  push(hostEvent("speaker_toggled", "c1"));
  push(hostEvent("callkit_mute_requested", "", {{"muted", true}}));
  push(hostEvent("callkit_mute_requested", "other", {{"muted", false}}));
  ASSERT_TRUE(waitUntil([&] { return port.actions.size() == 4; }));
  EXPECT_EQ(port.actions,
            (QStringList{"declineInviteById:c1", "toggleMute", "toggleAudioOutput", "setMicrophoneMuted:true"}));
  ASSERT_TRUE(waitUntil([&] {
    return !logs.warningsWith("⚠️ NativeCall: CallKit mute ignored (callId=other activeCallId=c1)").isEmpty();
  }));
}

}  // namespace
}  // namespace tamrix::testing

namespace tamrix::testing {
namespace {

// Adds what calling back needs on top of the call events: a toast service installed as the global
// instance, and a count of the member list requests seen by the fake HTTP service.
class HostCallBack : public HostCallEvents {
protected:
  void SetUp() override {
    HostCallEvents::SetUp();
    AppNotificationService::setInstance(&toasts);
  }
  void TearDown() override {
    // toasts is a member of this fixture, so the global pointer has to be cleared before the
    // fixture is destroyed.
    AppNotificationService::setInstance(nullptr);
    HostCallEvents::TearDown();
  }

  // Counts by method and exact path, so repeated attempts for the same chat each add one.
  int memberRequests(int64_t chatId) const {
    int count = 0;
    for (const auto& request : http.requests())
      if (request.method == QLatin1String("GET") &&
          request.path == QStringLiteral("/api/v1/chat/%1/members").arg(chatId))
        ++count;
    return count;
  }

  AppNotificationService toasts{clock};
};

// Returns count maps with ids from 1 plus one plain string at the end. membersOf(2) thus has three
// elements, yet the tests expect a call with 2 members: entries that are not maps must not be
// counted.
Json membersOf(int count) {
  Json members = Json::array();
  for (int i = 1; i <= count; ++i) members.push_back(Json{{"user_id", i}, {"display_name", "m"}});
  members.push_back("not a member map");
  return members;
}

TEST_F(HostCallBack, ACallBackStartsADirectOrGroupCallToTheChatOfThePastCall) {
  struct Case {
    const char* name;
    QVariantMap event;
    int members;
    const char* started;
  };
  // Two members give a direct call and three a group call. The chat id is accepted as the number
  // 42 or the text "42", the text "yes" turns video on, and a blank caller name is replaced by
  // "Звонок".
  const std::vector<Case> cases = {
      {"two members", {{"chatId", 42}, {"callerName", "Ира"}}, 2, "startCallFromChat:42:Ира:2:audio:direct"},
      {"three members, with video",
       {{"chatId", "42"}, {"callerName", "Ира"}, {"withVideo", "yes"}},
       3,
       "startCallFromChat:42:Ира:3:video:group"},
      {"blank caller name", {{"chatId", 42}, {"callerName", "  "}}, 2, "startCallFromChat:42:Звонок:2:audio:direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.actions.clear();
    router->go(QStringLiteral("/?tab=0"));
    // The handler fetches the members before it starts the call, so each case installs its own
    // answer before pushing the event.
    http.onJson("GET", "/api/v1/chat/42/members", membersOf(c.members));
    clock.advance(3s);
    push(hostEvent("callback", "old-1", c.event));
    ASSERT_TRUE(waitUntil([&] { return port.actions.size() == 2; }));
    EXPECT_EQ(port.actions,
              (QStringList{QString::fromUtf8(c.started), "setUserMinimizedCallScreen:false:native_call_callback"}));
    EXPECT_EQ(router->location(), QStringLiteral("/call"));
  }
}

TEST_F(HostCallBack, ACallBackWithoutAChatStopsBeforeAnyRequest) {
  // Three kinds of unusable id: zero, absent and not a number. The invalid QVariant stands for
  // absent, because the key is then not inserted at all.
  for (const QVariant& chatId : {QVariant("0"), QVariant(), QVariant("abc")}) {
    SCOPED_TRACE(chatId.toString().toStdString());
    LogCapture seen;
    QVariantMap event{{"callerName", "Ира"}};
    if (chatId.isValid()) event.insert("chatId", chatId);
    clock.advance(3s);
    push(hostEvent("callback", "old-1", event));
    ASSERT_TRUE(waitUntil([&] { return !seen.warningsWith("⚠️ NativeCall callback: missing chatId").isEmpty(); }));
  }
  // Other requests may have been made, so only paths with /members are ruled out.
  for (const auto& request : http.requests()) EXPECT_FALSE(request.path.contains(QLatin1String("/members")));
  EXPECT_TRUE(port.actions.isEmpty());
}

TEST_F(HostCallBack, OfflineTheCallBackOffersARetryThatRedoesBothSteps) {
  http.on("GET", "/api/v1/chat/42/members", [](const RecordedRequest&) { return FakeResponse::dropped(); });
  push(hostEvent("callback", "old-1", {{"chatId", 42}, {"callerName", "Ира"}}));
  // The condition has a side effect: while a timer is pending, each poll moves the clock by 1 s.
  // It ends at a toast that carries an action label, so a toast without a button does not count.
  ASSERT_TRUE(waitUntil([&] {
    if (clock.activeTimerCount() > 0) clock.advance(1s);  // the client's own retry pauses
    return toasts.current() && toasts.current()->actionLabel;
  }));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз."));
  EXPECT_EQ(*toasts.current()->actionLabel, QStringLiteral("Повторить"));
  EXPECT_TRUE(port.actions.isEmpty());
  // Taken before the retry so that the later comparison can show that new requests were made.
  const int failedRequests = memberRequests(42);

  http.onJson("GET", "/api/v1/chat/42/members", membersOf(2));
  // Runs the toast's action as a tap on its button would. One tap must load the members again and
  // then start the call.
  toasts.current()->action();
  ASSERT_TRUE(waitUntil([&] { return port.actions.size() == 2; }));
  EXPECT_EQ(port.actions, (QStringList{"startCallFromChat:42:Ира:2:audio:direct",
                                       "setUserMinimizedCallScreen:false:native_call_callback"}));
  EXPECT_EQ(router->location(), QStringLiteral("/call"));
  // Asked again: the two members come from the answer after the retry. How many requests the
  // failed steps left is not counted exactly: the HTTP stack sends a request whose connection was
  // dropped once more by itself, and that copy may reach the service only after the toast.
  EXPECT_GT(memberRequests(42), failedRequests);
}

}  // namespace
}  // namespace tamrix::testing

namespace tamrix::testing {
namespace {

// Runs with the service fully started, so server events, held audio activations, pending invites
// and lifecycle changes are all processed.
class PendingHostCallWork : public HostCallEvents {
protected:
  void SetUp() override {
    HostCallEvents::SetUp();
    if (HasFatalFailure()) return;
    start();
  }
  // Keeps other recorded actions out of the audio checks.
  QStringList audioEvents() const { return port.actions.filter(QStringLiteral("audioSession:")); }
  // The pending invite the server sent while nothing could ring it yet.
  void keepPendingInvite(const QString& callId) {
    // Matches recipient_user_id in the payload below.
    port.userId = 7;
    // With no call service attached the invite cannot ring and is kept as the pending payload.
    // Tests then set the port's state and attach the port again, which is when the invite is
    // judged.
    service->setCallService(nullptr);
    pushSse(Json{{"type", "call_invite"},
                 {"call_id", toStd(callId)},
                 {"caller_id", 5},
                 {"caller_name", "Ира"},
                 {"chat_id", 12},
                 {"recipient_user_id", 7}});
    ASSERT_TRUE(waitUntil([&] {
      const auto pending = service->pendingInvitePayload();
      return pending && (*pending)["call_id"] == toStd(callId);
    }));
  }
};

TEST_F(PendingHostCallWork, ActivationsWaitForAnActiveCallOnePerCallIdAndAreReplayedOnce) {
  // The spaces around the id are trimmed: both events are logged as a1 and share one slot, where
  // the second replaces the first.
  push(hostEvent("audio_session_activated", " a1 ", {{"n", 1}}));
  push(hostEvent("audio_session_activated", "a1", {{"n", 2}}));
  ASSERT_TRUE(waitUntil([&] { return logs.warningsWith("buffered audio session activated callId=a1").size() == 2; }));
  EXPECT_TRUE(audioEvents().isEmpty());
  // Retried every 250 ms while no call is active.
  ASSERT_TRUE(advanceWhenArmed(clock, 250ms));
  // Waits for the next timer without advancing. A newly armed timer shows that the first retry has
  // run and found no active call, so the empty list below means something.
  ASSERT_TRUE(waitForArmedTimer(clock, 250ms));
  EXPECT_TRUE(audioEvents().isEmpty());
  port.set(QStringLiteral("a1"), CallPhase::connected, true);
  ASSERT_TRUE(advanceWhenArmed(clock, 250ms));
  ASSERT_TRUE(waitUntil([&] { return !audioEvents().isEmpty(); }));
  // The round trip also moves the clock by 3 s, twelve retry periods, in which a second replay
  // would show up.
  ASSERT_TRUE(hostRoundTrip());
  EXPECT_EQ(audioEvents(), QStringList{"audioSession:a1:activated"}) << "only the later one was held";

  // A deactivation is never held.
  port.set(QString(), CallPhase::idle, false);
  push(hostEvent("audio_session_deactivated", "a1"));
  ASSERT_TRUE(hostRoundTrip());
  EXPECT_EQ(audioEvents().back(), QStringLiteral("audioSession:a1:deactivated"));
}

TEST_F(PendingHostCallWork, HeldActivationsAreDroppedAfter15SecondsAndTheRetriesStop) {
  push(hostEvent("audio_session_activated", "a1"));
  ASSERT_TRUE(waitUntil([&] { return !logs.warningsWith("buffered audio session activated callId=a1").isEmpty(); }));
  // 15 s at 250 ms per retry is 60 steps; the limit of 64 leaves a little room and still ends the
  // loop if the warning never comes.
  for (int i = 0; i < 64 && logs.warningsWith("dropped stale pending audio session events: 1").isEmpty(); ++i)
    ASSERT_TRUE(advanceWhenArmed(clock, 250ms));
  EXPECT_EQ(logs.warningsWith("📞 NativeCall: dropped stale pending audio session events: 1").size(), 1);
  port.set(QStringLiteral("a1"), CallPhase::connected, true);
  // The call is now active and 1 s covers four retry periods, so an activation still held would be
  // delivered here.
  clock.advance(1s);
  ASSERT_TRUE(hostRoundTrip());
  EXPECT_TRUE(audioEvents().isEmpty());
}

TEST_F(PendingHostCallWork, APendingInviteRingsUnlessTheCallIsHeldOrAnotherIsActive) {
  // The call service already holds this very call: nothing happens and the payload stays.
  keepPendingInvite(QStringLiteral("c1"));
  CallInvite held;
  held.callId = QStringLiteral("c1");
  port.held = held;
  port.currentPhase = CallPhase::ringingIn;
  service->setCallService(&port);
  // Checked without waiting, because the pending invite is judged inside setCallService.
  EXPECT_TRUE(port.received.empty());
  EXPECT_TRUE(service->pendingInvitePayload().has_value());

  // Another call with an id is active: refused and cleared.
  port.held.reset();
  port.currentCallId = QStringLiteral("c1");
  port.currentPhase = CallPhase::connecting;
  port.active = true;
  keepPendingInvite(QStringLiteral("c2"));
  service->setCallService(&port);
  EXPECT_EQ(
      logs.warningsWith(
              "⚠️ Pending call_invite c2 отклонён: уже активен другой звонок (c1)")
          .size(),
      1);
  EXPECT_FALSE(service->pendingInvitePayload().has_value());
  EXPECT_TRUE(port.received.empty());

  // Nothing active: it rings, and the payload stays until the call connects.
  port.set(QString(), CallPhase::idle, false);
  keepPendingInvite(QStringLiteral("c3"));
  service->setCallService(&port);
  // received collects over the whole test, so a size of one also confirms that c1 and c2 were
  // never handed over.
  ASSERT_EQ(port.received.size(), 1u);
  EXPECT_EQ(port.received[0].callId, QStringLiteral("c3"));
  EXPECT_TRUE(service->pendingInvitePayload().has_value());
}

// The arbiter's mark that c1 was once connected serves as the probe: it stays until the service
// notices the end of the call, and here the re-check is what notices it.
TEST_F(PendingHostCallWork, LeavingTheForegroundDuringACallRechecksTheCallAfter700MsUnlessItCameBack) {
  port.set(QStringLiteral("c1"), CallPhase::connected, true);
  ASSERT_TRUE(service->terminalArbiter().wasEverConnected("c1"));
  // The call ends without a change notification: only the re-check can see it.
  const auto endSilently = [this] {
    port.active = false;
    port.currentPhase = CallPhase::ended;
  };

  AppLifecycle::instance().setState(AppLifecycleState::inactive);
  endSilently();
  clock.advance(300ms);
  port.active = true;  // the re-check is armed only while a call is active
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
  port.active = false;
  // 300 ms had already passed, so a re-check that survived the return would fire 400 ms into this
  // step and remove the mark.
  clock.advance(700ms);
  EXPECT_TRUE(service->terminalArbiter().wasEverConnected("c1")) << "back within 700 ms: no re-check";

  port.active = true;
  port.currentPhase = CallPhase::connected;
  AppLifecycle::instance().setState(AppLifecycleState::inactive);
  endSilently();
  // 699 ms and then 1 ms pin the delay to exactly 700 ms: the mark is still there just before and
  // gone at the limit.
  clock.advance(699ms);
  EXPECT_TRUE(service->terminalArbiter().wasEverConnected("c1"));
  clock.advance(1ms);
  EXPECT_FALSE(service->terminalArbiter().wasEverConnected("c1")) << "the re-check saw the ended call";
  // The lifecycle is a process-wide singleton, so it is put back to resumed for the tests that run
  // after this one.
  AppLifecycle::instance().setState(AppLifecycleState::resumed);
}

}  // namespace
}  // namespace tamrix::testing
