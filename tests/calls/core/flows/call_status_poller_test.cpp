/*
 * Checks how the status poll acts on the server's answers, its failures and the state of the
 * call's keys. The fixture joins the poller to one CallSessionState and to hooks that count their
 * calls or change that state, so a test sees each decision without a whole call service. A test
 * either awaits checkCallStatus for a single poll or starts the loop and moves the test clock by
 * kInterval. The call id or pending invite in the state decides whether an answer matters, so it
 * has to be set first.
 */
#include "calls/core/flows/call_status_poller.h"

#include "calls/core/call_core_fixture.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

class CallStatusPollerTest : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    anna = &addParty(0);
    boris = &addParty(1);
    chatId = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
    caller = callerOf(*anna);
    CallStatusPoller::Hooks hooks;
    // The hooks read the fixture's fields at each call, so a test can change secure or
    // fetchInFlight after the poller was built.
    hooks.encryptionSecure = [this] { return secure; };
    hooks.keyFetchInFlight = [this] { return fetchInFlight; };
    // Own keys never count as published, so a check of a connected, unsecured call is free to
    // publish them.
    hooks.ownKeysPublishedOrPublishing = [] { return false; };
    hooks.fetchPeerCallKeys = [this]() -> QCoro::Task<void> {
      ++fetches;
      co_return;
    };
    hooks.participantsToEncryptFor = [this] { return std::set<int64_t>{boris->userId}; };
    hooks.publishCallKeyBundle = [this](std::set<int64_t>) { ++publishes; };
    hooks.dropPendingInvite = [this] { state.pendingInvite.reset(); };
    hooks.notifyListeners = [this] { ++notified; };
    // Stands in for the real end of a call: it clears the id and sets the phase, so later checks
    // meet the state an ended call leaves.
    hooks.endCall = [this]() -> QCoro::Task<void> {
      ++ended;
      state.callId.reset();
      state.phase = CallPhase::ended;
      co_return;
    };
    poller = std::make_unique<CallStatusPoller>(state, *caller.rest, clock, *caller.log, hooks);
  }
  // Creates the call on the server as anna's and makes it the current one; without the id in the
  // state its answers would be ignored.
  QString holdCall(CallPhase phase) {
    const QString id = callsHere.startCall(anna->slot, chatId);
    state.callId = id;
    state.phase = phase;
    return id;
  }
  int statusRequests(const QString& id) { return service.countOf("GET", "/api/v1/webrtc/calls/" + id); }
  // One tick of the poll on the test clock, answered.
  void tick(const QString& id, int requestsBefore) {
    // The clock moves only once the loop's timer is armed; moved earlier, the step would pass
    // before there was a timer to fire.
    ASSERT_TRUE(advanceWhenArmed(clock, CallStatusPoller::kInterval));
    // Waits for the request to arrive, not for its answer to be handled; a test that needs the
    // latter waits on answersRead as well.
    ASSERT_TRUE(waitUntil([&] { return statusRequests(id) > requestsBefore; }));
  }

  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  int64_t chatId = 0;
  Caller caller;
  CallSessionState state;
  // Declared after the state and the caller it works on, so it is destroyed before them.
  std::unique_ptr<CallStatusPoller> poller;
  bool secure = false;
  bool fetchInFlight = false;
  int fetches = 0;
  int publishes = 0;
  int notified = 0;
  int ended = 0;
};

TEST_F(CallStatusPollerTest, AConnectedCallCompletesItsKeysAndASecureOneStopsWithoutARequest) {
  const QString id = holdCall(CallPhase::connected);
  // A fetch under way holds back a second fetch but not the publishing of the own keys. With the
  // flag cleared, the next check fetches.
  fetchInFlight = true;
  runTask(poller->checkCallStatus(id));
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(publishes, 1);
  fetchInFlight = false;
  runTask(poller->checkCallStatus(id));
  EXPECT_EQ(fetches, 1);

  secure = true;
  poller->start(id);
  ASSERT_TRUE(advanceWhenArmed(clock, CallStatusPoller::kInterval));
  ASSERT_TRUE(waitUntil([&] { return !poller->isRunning(); }));
  // The count covers the whole test: the two direct checks of the connected call sent no status
  // request either.
  EXPECT_EQ(statusRequests(id), 0);
}

TEST_F(CallStatusPollerTest, ACallIdFromOutsideStaysOneSegmentOfThePath) {
  // Unescaped, the slashes and dots would lead to another call's path and the question mark would
  // open a query. Each reserved character is encoded once, the percent sign too, so %41 becomes
  // %2541 and is not read as the letter A.
  const QString odd = QStringLiteral("c/../1?x=%41");
  state.callId = odd;
  state.phase = CallPhase::ringingOut;
  service.clearRequests();
  runTask(poller->checkCallStatus(odd));
  std::vector<QByteArray> targets;
  for (const RecordedRequest& r : service.requests())
    if (r.target.startsWith("/api/v1/webrtc/calls/")) targets.push_back(r.target);
  EXPECT_EQ(targets, std::vector<QByteArray>{"/api/v1/webrtc/calls/c%2F..%2F1%3Fx%3D%2541"});
}

TEST_F(CallStatusPollerTest, OnlyATerminalStatusOfTheCurrentCallEndsIt) {
  const QString id = holdCall(CallPhase::ringingOut);
  poller->start(id);
  tick(id, 0);
  // The tick's answer (still ringing) has been read and acted on.
  ASSERT_TRUE(waitUntil([&] { return poller->answersRead() == 1; }));
  EXPECT_EQ(ended, 0);

  // The user started another call meanwhile: the old call's answer is ignored.
  callsHere.setStatus(id, QStringLiteral("ended"));
  const QString newer = callsHere.startCall(anna->slot, chatId);
  state.callId = newer;
  runTask(poller->checkCallStatus(id));
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(state.callId, newer);

  callsHere.setStatus(newer, QStringLiteral("declined"));
  runTask(poller->checkCallStatus(newer));
  EXPECT_EQ(ended, 1);
  // The terminal answer also stops the loop started at the top of the test.
  EXPECT_FALSE(poller->isRunning());
  // Heard of by the poll alone, the peer's refusal still ends the call as one.
  EXPECT_EQ(state.endText, std::optional<QString>(QStringLiteral("Собеседник сбросил звонок")));
}

TEST(CallStatusPollerReason, TheAnswersReasonElseWhatItsStatusSays) {
  struct Case {
    Json answer;
    const char* status;
    const char* reason;
  };
  // end_reason or reason is used where it holds text. Without one, declined serves as its own
  // reason, while cancelled and ended give an empty one, and so does an empty end_reason.
  const Case cases[] = {
      {Json{{"status", "declined"}}, "declined", "declined"},
      {Json{{"status", "ended"}, {"end_reason", "no_answer"}}, "ended", "no_answer"},
      {Json{{"status", "ended"}, {"reason", "busy"}}, "ended", "busy"},
      {Json{{"status", "cancelled"}}, "cancelled", ""},
      {Json{{"status", "ended"}, {"end_reason", ""}}, "ended", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CallStatusPoller::terminalReasonOf(c.answer, QString::fromLatin1(c.status)),
              QString::fromLatin1(c.reason))
        << c.answer.dump();
}

TEST_F(CallStatusPollerTest, FailuresEndTheCallByTheirBracketedStatusNotByDigitsInTheText) {
  struct Case {
    int status;
    const char* detail;
    bool ends;
  };
  // 403, 409 and 410 end the call and a 500 does not. The fourth case carries 404 and 409 inside
  // its text: a search for digits in the message would end a call that merely met a slow server.
  for (const Case c : {Case{409, "conflict", true}, Case{403, "denied", true}, Case{500, "boom", false},
                       Case{500, "worker 404 timed out after 4090 ms", false}, Case{410, "gone", true}}) {
    SCOPED_TRACE(c.detail);
    ended = 0;
    // Each case takes a new call, because the end hook cleared the id of the one before and the
    // handler below is bound to one call's path.
    const QString id = holdCall(CallPhase::ringingOut);
    service.on("GET", "/api/v1/webrtc/calls/" + id, [c](const RecordedRequest&) {
      return FakeResponse::json(Json{{"detail", c.detail}}, c.status);
    });
    runTask(poller->checkCallStatus(id));
    EXPECT_EQ(ended, c.ends ? 1 : 0);
  }
}

TEST_F(CallStatusPollerTest, AnEndedCallOfThePendingInviteIsRememberedFor600Seconds) {
  // The call is boris's and no current call is set, so the terminal answer can concern only the
  // pending invite.
  const QString id = callsHere.startCall(boris->slot, chatId);
  CallInvite invite;
  invite.callId = id;
  invite.chatId = chatId;
  state.pendingInvite = invite;
  callsHere.setStatus(id, QStringLiteral("cancelled"));
  runTask(poller->checkCallStatus(id));
  EXPECT_FALSE(state.pendingInvite);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(caller.log->linesWith(QStringLiteral("🧯 Suppress stale incoming invite for terminal call (call_id=%1, "
                                                 "reason=status_poll_terminal, ttl=600s)")
                                      .arg(id)),
            1);

  // A second mark extends the entry; 601 s after it, it is gone.
  clock.advance(std::chrono::seconds(100));
  // The blanks around the id are trimmed, so the mark renews the existing entry and adds no second
  // one.
  poller->markIncomingCallTerminalSuppressed(" " + id + " ", QStringLiteral("remote_cancel"));
  EXPECT_EQ(poller->suppressedUntilMs().size(), 1u);
  // Now 699 s after the first mark and 599 s after the second: the call is still suppressed only
  // because the second mark moved the end. Two seconds more make 601.
  clock.advance(std::chrono::seconds(599));
  EXPECT_TRUE(poller->isIncomingCallSuppressed(id));
  clock.advance(std::chrono::seconds(2));
  EXPECT_FALSE(poller->isIncomingCallSuppressed(id));
}

}  // namespace
