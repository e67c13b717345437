// Incoming invites on Boris's call service: the gates in their order against replays the server
// really sends (twice, late, from the own account), the 60 s ring and its missed call, the
// presentation, the account an accept needs, and the server's ends, cancels and answers on
// another device.
#include "calls/core/call_incoming_fixture.h"
#include "core/one_shot_latch.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Adds nothing of its own: the clock the tests move by hand, the two parties, and helpers such as
// bs() and buildBoris come from the shared fixture.
class CallIncomingFlowTest : public CallIncomingFixture {};

// A repeat must act as an update, so each thing a fresh ring would do again is measured before and
// after it: the microphone probe, the remaining ring time and the phase entry.
TEST_F(CallIncomingFlowTest, TheSameInviteTwiceRefreshesItWithoutRestartingTheRingOrThePreWarms) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  EXPECT_EQ(bs().callTitle, QStringLiteral("Anna"));
  const int probes = microphoneProbes;
  EXPECT_EQ(probes, 1);
  clock.advance(20s);

  // Same call id with another caller name: the new title proves the repeat was taken in, not
  // merely dropped as a duplicate.
  CallInvite again = inviteOf(callId, invite.chatId, Json{{"caller_name", "Anna K"}});
  borisCalls->receiveIncomingInvite(again);
  EXPECT_TRUE(borisLogged(QStringLiteral("🔁 Incoming invite updated (call_id=%1)").arg(callId)));
  EXPECT_EQ(bs().callTitle, QStringLiteral("Anna K"));
  // The ring began with 60 s and 20 s have passed, so 40 s must be left. A restarted ring would
  // read 60 s here.
  EXPECT_EQ(borisCalls->incoming().ringRemaining(), 40s);
  EXPECT_EQ(microphoneProbes, probes);
  EXPECT_EQ(std::count(borisPhases.begin(), borisPhases.end(), CallPhase::ringingIn), 1);
}

TEST_F(CallIncomingFlowTest, AnInviteAfterAnEndedCallGoesThroughIdleToRinging) {
  borisCalls->setPhase(CallPhase::ended, QStringLiteral("test"));
  // Drops the ended entry just recorded, so the comparison below sees only the phases the invite
  // causes, in their order.
  borisPhases.clear();
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  EXPECT_EQ(borisPhases, (std::vector<CallPhase>{CallPhase::idle, CallPhase::ringingIn}));
}

// A failed start's clean-up waits on the overlay as a stuck platform call would; Anna's invite
// rings meanwhile. The clean-up's end is the old call's: the invite keeps ringing, with its state
// and its ring time, and the old call still leaves its record.
TEST_F(CallIncomingFlowTest, AnInviteThatRingsDuringAFailedStartsCleanupStillRingsWhenItEnds) {
  // Shared, because both this test and the suspended coroutine hold the latch; the test releases
  // it when the invite is already ringing.
  auto overlay = std::make_shared<OneShotLatch<>>();
  int overlayWaits = 0;
  // Replaced before buildBoris, so the service built below has the waiting overlay from its start.
  borisMedia.hideOverlay = [overlay, &overlayWaits]() -> QCoro::Task<void> {
    ++overlayWaits;
    // A lambda's captures live in the closure, not in the coroutine frame. This local copy keeps
    // the latch alive across the suspension even if the closure goes away meanwhile.
    std::shared_ptr<OneShotLatch<>> held = overlay;
    co_await held->wait();
  };
  buildBoris();
  borisCalls->beginOutgoingCall(QStringLiteral("failed-start"), directChat(), false);
  borisCalls->setPhase(CallPhase::failed, QStringLiteral("start_failed"));
  // The task is kept instead of run to its end, because it cannot finish until the latch is
  // released.
  QCoro::Task<void> cleanup = borisCalls->cleanupInternal(CallPhase::failed);
  // Proves the clean-up is really parked inside the overlay call. Without this wait the invite
  // could arrive before the overlap that the test is about.
  ASSERT_TRUE(waitUntil([&] { return overlayWaits == 1; }));

  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  // Five seconds of ringing make a lost or restarted ring visible: 60 − 5 must give the 55 s
  // expected after the clean-up ends.
  clock.advance(5s);
  overlay->release();
  runTask(std::move(cleanup));

  EXPECT_EQ(bs().phase, CallPhase::ringingIn);
  ASSERT_TRUE(bs().pendingInvite);
  EXPECT_EQ(bs().pendingInvite->callId, callId);
  // The current call id has to be the invite's as well. A clean-up that reset the session by habit
  // would clear it along with the failed call's state.
  EXPECT_EQ(bs().currentCallId(), callId);
  EXPECT_EQ(bs().callTitle, QStringLiteral("Anna"));
  EXPECT_EQ(borisCalls->incoming().ringRemaining(), 55s);
  EXPECT_TRUE(waitUntil([&] {
    const auto& history = borisCalls->callHistory();
    return history.size() == 1 && history.front().callId == QLatin1String("failed-start");
  }));
  EXPECT_TRUE(borisLogged(QStringLiteral("🧯 cleanup of failed-start: a newer call began, its objects stay")));
}

// Two memories are probed on both sides of their limits: 5 and 11 minutes around the 10 minutes of
// a finished call, 29 and 31 around the 30 minutes of a declined group call. A manual re-invite
// passes the second one early, after a single minute.
TEST_F(CallIncomingFlowTest, ReplaysOfCallsKnownToBeOverRingOnlyOnceTheirMemoryHasPassed) {
  struct Case {
    const char* name;
    bool group;
    Json extra;
    // Time between the end of the call and its replay; the clock is moved by this much.
    std::chrono::minutes after;
    bool rings;
  };
  const std::vector<Case> cases{
      {"terminal 5 min ago", false, Json::object(), 5min, false},
      {"terminal 11 min ago", false, Json::object(), 11min, true},
      {"group declined 29 min ago", true, Json::object(), 29min, false},
      {"group declined, manual re-invite", true, Json{{"manual_reinvite", "1"}}, 1min, true},
      {"group declined 31 min ago", true, Json::object(), 31min, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildBoris();
    // Name length plus minutes gives each row its own id: 18 + 5 = 23 for the first, 19 + 11 = 30
    // for the second, then 54, 33 and 56. A new row has to keep the sums distinct, or two rows
    // share a call id.
    const QString callId = QStringLiteral("replay-%1").arg(QString::fromLatin1(c.name).length() + c.after.count());
    Json extra = c.extra;
    if (c.group) extra["call_type"] = "group";
    if (c.group) {
      // The first invite carries the group type alone. The row's extra keys, such as
      // manual_reinvite, go only into the replay, where they have to make the difference.
      borisCalls->receiveIncomingInvite(inviteOf(callId, 7, Json{{"call_type", "group"}}));
      ASSERT_EQ(bs().phase, CallPhase::ringingIn);
      runTask(borisCalls->declineInvite(callId, false, QStringLiteral("declined"), false));
    } else {
      // A direct call's end is entered straight into the poller's memory, while a group call gets
      // there through a real ring and decline.
      borisCalls->statusPoller().markIncomingCallTerminalSuppressed(callId, QStringLiteral("test"));
    }
    // Needed for the rows that expect silence: if the first call were still under way, the replay
    // would be refused for that reason and the row would pass without testing the memory.
    ASSERT_EQ(bs().phase, CallPhase::idle);
    clock.advance(c.after);
    borisCalls->receiveIncomingInvite(inviteOf(callId, 7, extra));
    EXPECT_EQ(bs().phase == CallPhase::ringingIn, c.rings);
  }
}

TEST_F(CallIncomingFlowTest, AnInviteFromTheOwnAccountOrDuringAnotherCallDoesNotRing) {
  // The slot is sent in lower case, so the own account has to be recognised whatever the letter
  // case of the slot.
  CallInvite own =
      inviteOf(QStringLiteral("own"), 7, Json{{"caller_id", 4242}, {"caller_slot_id", toStd(boris->slot.toLower())}});
  borisCalls->receiveIncomingInvite(own);
  EXPECT_EQ(bs().phase, CallPhase::idle);
  EXPECT_TRUE(borisLogged(QStringLiteral("🛑 receiveIncomingInvite: self-account invite suppressed (call_id=own)")));

  // The suppressed invite left the phase at idle, so this one rings. The next names another call
  // in another chat and must neither ring nor replace the pending invite.
  borisCalls->receiveIncomingInvite(inviteOf(QStringLiteral("first"), 7));
  borisCalls->receiveIncomingInvite(inviteOf(QStringLiteral("second"), 8));
  EXPECT_EQ(bs().pendingInvite->callId, QStringLiteral("first"));
  EXPECT_EQ(bs().currentCallId(), QStringLiteral("first"));
}

TEST_F(CallIncomingFlowTest, SixtySecondsUnansweredIsAMissedCallWithNothingSentAndAGroupCallSuppressed) {
  // The chat has a third member, and the call is started on the server, so a decline sent by
  // mistake would have a real call to reach.
  const int64_t chat = chats.createChat(anna->slot, {boris->slot, QStringLiteral("THIRD")}, QStringLiteral("group"));
  const QString callId = callsHere.startCall(anna->slot, chat);
  borisCalls->receiveIncomingInvite(inviteOf(callId, chat, Json{{"call_type", "group"}, {"chat_title", "Team"}}));
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingFlow::kRingTimeout));
  // The timeout's work ends some time after its timer fires, so idle is waited for rather than
  // read at once.
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::idle; }));
  EXPECT_EQ(bs().lastPhaseReason, QStringLiteral("invite_timeout"));
  EXPECT_FALSE(bs().pendingInvite);
  EXPECT_TRUE(bs().currentCallId().isEmpty());
  EXPECT_TRUE(waitUntil([&] { return borisLogged(QStringLiteral("📵 Пропущенный вызов записан: Team")); }));
  // Not answering is not declining: the ring ends on this device and the server hears nothing from
  // it.
  EXPECT_EQ(requestsTo(QStringLiteral("/api/v1/webrtc/calls/%1/decline").arg(callId)), 0);
  // 1800 s are the 30 minutes that the declined group calls are also remembered for, here entered
  // with the timeout as the reason.
  EXPECT_TRUE(
      borisLogged(QStringLiteral("🧯 Suppress repeated group incoming invite (call_id=%1, reason=invite_timeout, "
                                 "ttl=1800s)")
                      .arg(callId)));
  // Repeated at once, well within the 1800 s, so it must stay silent.
  borisCalls->receiveIncomingInvite(inviteOf(callId, chat, Json{{"call_type", "group"}}));
  EXPECT_EQ(bs().phase, CallPhase::idle);
}

// A direct invite that rang out never rings again, though the server, not yet told by the caller,
// still lists it.
TEST_F(CallIncomingFlowTest, ADirectInviteThatRangOutDoesNotRingAgainWhileTheServerStillListsIt) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  // Set before the invite arrives, so its ring is timed with 20 s instead of the default 60 s.
  borisCalls->setRingTimeout(std::chrono::seconds(20));
  // Collects the call id of each chat sync event. Comparing the whole list later also catches an
  // event sent twice or for another call.
  std::vector<QString> rowCleared;
  QObject::connect(&borisCalls->chatSyncEvents(), &ChatListCallState::callChatSync, borisCalls.get(),
                   [&rowCleared](const CallChatSyncEvent& event) { rowCleared.push_back(event.callId); });
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::seconds(20)));
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::idle; }));
  EXPECT_EQ(bs().lastPhaseReason, QStringLiteral("invite_timeout"));
  // The chat row's join pill goes with the call.
  EXPECT_EQ(rowCleared, std::vector<QString>{callId});
  // The very same invite again, as the server's list would give it. It is stopped by the memory of
  // finished calls, which the log line below confirms.
  borisCalls->receiveIncomingInvite(invite);
  EXPECT_EQ(bs().phase, CallPhase::idle);
  EXPECT_TRUE(borisLogged(
      QStringLiteral("🧯 receiveIncomingInvite: suppressed terminal call replay (call_id=%1)").arg(callId)));
  // Counted over the whole test, so a ring that began and stopped again during the replay would
  // show as well.
  EXPECT_EQ(std::count(borisPhases.begin(), borisPhases.end(), CallPhase::ringingIn), 1);
}

TEST_F(CallIncomingFlowTest, AStatusCheckThatFindsTheInvitesCallOverAlsoStopsItsRing) {
  const auto [callId, invite] = annaCallsBoris(directChat());
  borisCalls->receiveIncomingInvite(invite);
  // Checked first, so that the false at the end means the ring was stopped and not that it never
  // began.
  ASSERT_TRUE(borisCalls->incoming().ringing());
  // Changes the server's record only. Boris is told nothing, which leaves the status check as his
  // one way to find out.
  callsHere.setStatus(callId, QStringLiteral("cancelled"));
  runTask(borisCalls->statusPoller().checkCallStatus(callId));
  EXPECT_FALSE(bs().pendingInvite);
  // The ring is checked apart from the invite: clearing the invite alone would leave a ring
  // running for a call that is no longer there.
  EXPECT_FALSE(borisCalls->incoming().ringing());
}

TEST_F(CallIncomingFlowTest, AGenericCallerNameGivesWayToTheContactsButARealOneStays) {
  CallIncomingFlow& flow = borisCalls->incoming();
  struct Case {
    const char* name;
    bool generic;
  };
  // Surrounding blanks and letter case do not count, and an empty name is generic. So is "user"
  // followed by separators and digits, as in "User - 7", but the letter after the digits makes
  // "user12a" a real name.
  for (const Case& c : std::vector<Case>{{"", true},
                                         {"Пользователь", true},
                                         {"  UNKNOWN ", true},
                                         {"user_12", true},
                                         {"User - 7", true},
                                         {"user12a", false},
                                         {"Anna", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CallIncomingFlow::isGenericIncomingCallerName(QString::fromUtf8(c.name)), c.generic);
  }
  // Without a contacts index only the avatar can be filled, from the local cache of the slot.
  EXPECT_FALSE(flow.enrichIncomingInviteFromContacts(inviteOf(QStringLiteral("c"), 7)));
  // The new name goes both into the typed field and into the raw payload, where host_name and
  // avatarUrl are set too, so readers of either see the same caller.
  const CallInvite copy = CallIncomingFlow::copyInviteWithPresentation(
      inviteOf(QStringLiteral("c"), 7), QStringLiteral("Анна"), QStringLiteral("https://a/p.png"));
  EXPECT_EQ(copy.callerName, QStringLiteral("Анна"));
  EXPECT_EQ(copy.rawPayload["host_name"], "Анна");
  EXPECT_EQ(copy.rawPayload["avatarUrl"], "https://a/p.png");
}

// A ringing group call names who calls and the group: the invite's chat title, else the chat list's
// name of the group; a call grown from a direct chat the callee is not in names its caller alone.
TEST_F(CallIncomingFlowTest, AGroupInviteRingsUnderItsCallerAndItsGroup) {
  const int64_t chat = 77;
  // payload is laid over a plain group invite and stored is the chat list's row, if there is one.
  // title is what the call shows, caller and group together; chatTitle is the group part, which
  // falls back to "Звонок".
  const struct {
    const char* what;
    Json payload;
    std::optional<Json> stored;
    const char* title;
    const char* chatTitle;
  } cases[] = {
      {"the invite names the group", Json{{"chat_title", "Команда"}}, std::nullopt, "Anna · Команда", "Команда"},
      {"the chat list names it", Json::object(),
       Json{{"id", chat}, {"type", "group"}, {"title", "Команда"}, {"avatar_url", "https://a.example/g.png"}},
       "Anna · Команда", "Команда"},
      {"an untitled group of the list names its members", Json{{"chat_title", ""}},
       Json{{"id", chat}, {"type", "group"}, {"members", Json::array({Json{{"display_name", "Вера"}}})}}, "Anna · Вера",
       "Вера"},
      {"a direct chat of the list is no group's name", Json::object(),
       Json{{"id", chat}, {"type", "direct"}, {"title", "Anna"}}, "Anna", "Звонок"},
      {"a chat the callee is not in", Json::object(), std::nullopt, "Anna", "Звонок"},
      {"nobody named", Json{{"caller_name", "User 5"}}, std::nullopt, "Групповой звонок", "Звонок"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from an empty list, because all of them use chat 77 and a group left by the
    // row before would name this one too.
    borisChatList.clear();
    if (c.stored) borisChatList[chat] = *c.stored;
    buildBoris();
    Json payload{{"call_type", "group"}};
    for (const auto& [key, value] : c.payload.items()) payload[key] = value;
    // Null is written explicitly so that a row without a title really sends none, whatever
    // inviteOf fills in. The untitled row keeps its empty string, which has to count as no name as
    // well.
    if (!payload.contains("chat_title")) payload["chat_title"] = nullptr;
    borisCalls->receiveIncomingInvite(inviteOf(QStringLiteral("g%1").arg(++n), chat, payload));
    ASSERT_EQ(bs().phase, CallPhase::ringingIn);
    const QString title = QString::fromUtf8(c.title);
    // The title may settle only after the ring has begun, so it is waited for. In the last row
    // "User 5" is generic and no group is known, which leaves "Групповой звонок".
    EXPECT_TRUE(waitUntil([&] { return bs().callTitle == title; })) << bs().callTitle.value_or("none").toStdString();
    EXPECT_EQ(bs().pendingInvite->chatTitle, QString::fromUtf8(c.chatTitle));
    // The panel has to show the same composed title as the session state, not the caller's name
    // alone.
    EXPECT_EQ(borisCalls->panel().buildPayload(CallPhase::ringingIn, QStringLiteral("ringing_in"))["contactName"],
              title.toStdString());
  }
  // Boris is still the one of the last row, whose chat was in no list, so there is no picture.
  // With the stored row of cases[1] the group's own avatar must appear.
  EXPECT_EQ(bs().peerAvatarUrl, std::nullopt);
  borisChatList[chat] = *cases[1].stored;
  buildBoris();
  borisCalls->receiveIncomingInvite(inviteOf(QStringLiteral("g-avatar"), chat, Json{{"call_type", "group"}}));
  EXPECT_TRUE(waitUntil([&] { return bs().peerAvatarUrl == QStringLiteral("https://a.example/g.png"); }));
}

// A switch that reports success is not enough: the user it lands on is compared with the invite's
// recipient, so 78 in place of 77 refuses the accept.
TEST_F(CallIncomingFlowTest, TheAccountOfAnInviteIsSwitchedToAndAWrongLandingRefusesTheAccept) {
  struct Case {
    const char* name;
    Json recipient;
    // The account the fake switch ends on; empty where no switch is expected or where it fails.
    std::optional<std::pair<QString, int64_t>> landsOn;
    bool succeeds;
    bool allowed;
    int switches;
    // Log line the row must leave; an empty string skips the check.
    const char* line;
  };
  const std::vector<Case> cases{
      {"no recipient", Json::object(), std::nullopt, true, true, 0, ""},
      {"the active account", Json{{"recipient_slot_id", "B-SLOT"}, {"recipient_user_id", 0}}, std::nullopt, true, true,
       0, ""},
      {"switch lands on the right user", Json{{"recipient_slot_id", "OTHER"}, {"recipient_user_id", 77}},
       std::pair<QString, int64_t>{QStringLiteral("OTHER"), 77}, true, true, 1, "✅ Аккаунт звонка активирован: OTHER"},
      {"switch lands on the wrong user", Json{{"recipient_slot_id", "OTHER"}, {"recipient_user_id", 77}},
       std::pair<QString, int64_t>{QStringLiteral("OTHER"), 78}, true, false, 1,
       "❌ После account switch активирован не тот linked user: expected=77 actual=78"},
      {"switch fails", Json{{"recipient_slot_id", "OTHER"}, {"recipient_user_id", 77}}, std::nullopt, false, false, 1,
       "❌ Не удалось переключить аккаунт для звонка (target_slot=OTHER)"},
      {"a user without a slot of ours", Json{{"recipient_user_id", 77}}, std::nullopt, true, false, 0,
       "❌ Нельзя продолжить accept-flow без корректного recipient slot (expected_user=77, current_user="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A switch in the row before may have left Boris on another account, so slot, user and counter
    // are set anew for each row.
    borisSlot = QStringLiteral("B-SLOT");
    borisUser = boris->userId;
    switches = 0;
    switchLandsOn = c.landsOn;
    switchSucceeds = c.succeeds;
    Json recipient = c.recipient;
    // The table writes 0 for Boris's own user id, which is known only at run time, and it is
    // filled in here.
    if (recipient.contains("recipient_user_id") && recipient["recipient_user_id"] == 0)
      recipient["recipient_user_id"] = boris->userId;
    const bool allowed =
        runTask(borisCalls->incoming().ensureInviteAccountContext(inviteOf(QStringLiteral("acc"), 7, recipient)));
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(switches, c.switches);
    if (*c.line) {
      // The last row's text stops at "current_user=" because the id after it differs from run to
      // run; the lookup accepts a part of a line.
      EXPECT_TRUE(borisLogged(QString::fromUtf8(c.line)));
    }
  }
}

// The server's free-text reason is searched regardless of case: "User BUSY now" becomes
// remote_busy. "timeout" remains a remote_cancel and changes only the text shown to the user.
TEST_F(CallIncomingFlowTest, TheServersEndsOfARingingInviteSayWhyAndOnlyACancelIsAMissedCall) {
  struct Case {
    const char* name;
    bool answeredElsewhere;
    std::optional<QString> reason;
    const char* phaseReason;
    std::optional<QString> endText;
    bool missed;
  };
  const std::vector<Case> cases{
      {"ended, busy", false, QStringLiteral("User BUSY now"), "remote_busy", QStringLiteral("Собеседник занят"), true},
      {"cancel, timeout", false, QStringLiteral("timeout"), "remote_cancel", QStringLiteral("Собеседник не ответил"),
       true},
      {"answered elsewhere", true, std::nullopt, "answered_elsewhere", std::nullopt, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    buildBoris();
    const QString callId = QStringLiteral("end-%1").arg(++n);
    // The row's name serves as the caller's name, so the missed-call line looked for below can
    // only belong to this row.
    borisCalls->receiveIncomingInvite(inviteOf(callId, 7, Json{{"caller_name", toStd(QString::fromLatin1(c.name))}}));
    ASSERT_EQ(bs().phase, CallPhase::ringingIn);
    if (c.answeredElsewhere)
      runTask(borisCalls->handleAnsweredElsewhere(callId));
    else
      runTask(borisCalls->handleRemoteCancel(callId, c.reason));
    EXPECT_EQ(bs().phase, CallPhase::idle);
    EXPECT_EQ(bs().lastPhaseReason, QString::fromLatin1(c.phaseReason));
    EXPECT_EQ(bs().endText, c.endText);
    EXPECT_FALSE(borisCalls->incoming().ringing());
    // The missed call is written when the end is handled, or from a call it queued.
    ASSERT_TRUE(waitForQueuedCalls());
    EXPECT_EQ(borisLogged(QStringLiteral("📵 Пропущенный вызов записан: ") + QString::fromLatin1(c.name)), c.missed);
    // A late invite of the same call no longer rings.
    borisCalls->receiveIncomingInvite(inviteOf(callId, 7));
    EXPECT_EQ(bs().phase, CallPhase::idle);
  }
}

// A realtime `call_updated` says what its writer chose: of the current call it only makes the
// call ask the server, whose answer alone gives the members and the type; one naming another call
// asks nothing.
TEST_F(CallIncomingFlowTest, ACallUpdateOfTheCurrentCallIsTakenFromTheServersAnswerAndOthersAreIgnored) {
  const auto [callId, invite] = annaCallsBoris(chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct")));
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  const QString path = QStringLiteral("/api/v1/webrtc/calls/") + callId;
  const std::set<int64_t> pair{anna->userId, boris->userId};
  // Claims a group call with members 3 and 5, neither of which the server holds, so any value
  // taken from the update itself would show in the state.
  const Json madeUp{
      {"data",
       Json{{"call_id", toStd(callId)}, {"call_type", "group"}, {"allowed_participants", Json::array({3, 5})}}}};

  // The server still holds a direct call of two.
  int asked = service.countOf("GET", path);
  borisCalls->handleCallUpdatedPayload(madeUp);
  EXPECT_TRUE(borisLogged(QStringLiteral("📞 call_updated(ws): type=group, reason=n/a")));
  // Both conditions matter: one more request proves the server was asked, and the pair proves that
  // its answer was used in place of 3 and 5.
  ASSERT_TRUE(
      waitUntil([&] { return service.countOf("GET", path) == asked + 1 && bs().allowedParticipantIds == pair; }));
  EXPECT_FALSE(bs().isGroupCall);

  // The server made it a group call of three: the same update is followed, the next second.
  callsHere.call(callId)->type = QStringLiteral("group");
  // Now the server's record has changed while the update stays word for word the same, so the new
  // type and members can only come from the answer.
  callsHere.call(callId)->extra["allowed_participants"] = Json::array({anna->userId, boris->userId, 4242});
  asked = service.countOf("GET", path);
  borisCalls->handleCallUpdatedPayload(madeUp);
  // A second update so soon after a confirmed one is not asked about at once. The question waits
  // for the reuse window to pass, and moving the clock lets it go out.
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallSignalingDispatcher::kConfirmationReuse));
  ASSERT_TRUE(waitUntil([&] { return bs().isGroupCall; }));
  EXPECT_EQ(service.countOf("GET", path), asked + 1);
  EXPECT_EQ(bs().allowedParticipantIds, (std::set<int64_t>{anna->userId, boris->userId, 4242}));

  asked = service.countOf("GET", path);
  // Moves past the reuse window first, so the silence that follows comes from the foreign call id
  // and not from a question merely put off. The last check rules out one still waiting on a timer.
  clock.advance(CallSignalingDispatcher::kConfirmationReuse);
  borisCalls->handleCallUpdatedPayload(Json{{"call_id", "other"}, {"allowed_participants", Json::array({9})}});
  EXPECT_EQ(service.countOf("GET", path), asked);
  EXPECT_FALSE(borisCalls->dispatcher().followUpQuestionArmed());
}

}  // namespace
