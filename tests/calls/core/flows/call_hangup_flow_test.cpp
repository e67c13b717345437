// Ending calls against the loopback call server: the hang-up, cancel and decline requests, the
// pending queue across restarts over the same preferences, and a call that lives on the other
// host, which only the owner it names can end.
#include "calls/core/call_placing_fixture.h"
#include "platform/preferences.h"

#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The queue's whole saved state lies under this one preference key. Tests read and plant records
// through it, and take its absence to mean that nothing is waiting.
const QString kKey = QString::fromLatin1(PendingHangupQueue::kPreferenceKey);

// Turns the end of a task into a flag that a waitUntil condition can poll. The flag is written
// only after the awaited task finishes, so the bool must outlive the coroutine. If the task
// throws, the flag stays false.
QCoro::Task<void> flagWhenDone(QCoro::Task<void> task, bool* done) {
  co_await task;
  *done = true;
}

class CallHangupFlowTest : public CallPlacingFixture {
protected:
  // An absent key gives a null Json, so a caller's is_array() check fails cleanly instead of
  // parsing text that isn't there. Text that is present but malformed makes parse throw.
  Json stored() const {
    const auto text = anna->prefs->getString(kKey);
    return text ? Json::parse(text->toStdString()) : Json();
  }
  void store(Json entries) { anna->prefs->setString(kKey, QString::fromStdString(entries.dump())); }
  // Builds a record in the saved form, dated ageSeconds before the fixture clock's present, so 120
  // means two minutes old. The time is written as local time and carries no zone suffix. Every
  // entry has the same client_hangup_id, so call_id is what tells entries apart.
  Json entry(const QString& callId, int ageSeconds, int attempts = 0) const {
    return Json{{"call_id", toStd(callId)},
                {"endpoint", toStd(QStringLiteral("/webrtc/calls/%1/hangup").arg(callId))},
                {"enqueued_at", toStd(clock.nowUtc().addSecs(-ageSeconds).toLocalTime().toString(Qt::ISODateWithMs))},
                {"client_hangup_id", "3f2c1a7e-0b4d-4c1e-9a2f-5d6e7f8a9b0c"},
                {"attempts", attempts}};
  }
  // Reads the status on callsHere and dereferences the result, so the call must exist there. A
  // call started on callsThere has to be read through that server instead.
  QString statusOf(const QString& callId) { return callsHere.call(callId)->status; }
  PendingHangupQueue& queue() { return calls->hangupQueue(); }
};

TEST_F(CallHangupFlowTest, AHangupOfflineEndsTheCallAtOnceAndOnTheServerWhenTheNetworkReturns) {
  const QString callId = placeCall(directChat());
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  // The fault is set after the call is placed and uses up one ending request: the first hang-up is
  // lost, while the repeat further down gets a normal answer.
  callsHere.failEndings(FakeResponse::dropped());
  runTask(calls->hangup(), 3s);
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Hangup: REST API ошибка (")));
  // Here the two sides disagree on purpose. The client has already ended the call, while the
  // server still has it ringing until the queued hang-up arrives.
  EXPECT_EQ(statusOf(callId), QStringLiteral("ringing"));

  const Json entries = stored();
  ASSERT_TRUE(entries.is_array() && entries.size() == 1) << entries.dump();
  QStringList keys;
  for (const auto& [key, value] : entries[0].items()) keys << QString::fromStdString(key);
  // The order of the keys is compared too, not just their presence. This order is not
  // alphabetical, so Json has to keep insertion order; a type that sorts its keys would fail here.
  EXPECT_EQ(keys, (QStringList{"call_id", "endpoint", "enqueued_at", "client_hangup_id", "attempts"}));
  EXPECT_EQ(entries[0]["call_id"], toStd(callId));
  EXPECT_EQ(entries[0]["endpoint"], toStd(QStringLiteral("/webrtc/calls/%1/hangup").arg(callId)));
  // The direct request that failed is not counted. The counter starts at 0 and covers only the
  // sends made from the queue.
  EXPECT_EQ(entries[0]["attempts"], 0);
  // Accepts a time with or without milliseconds, but nothing after it: a trailing Z or an offset
  // would not match, because the saved time is local.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3})?$"))
                  .match(QString::fromStdString(entries[0]["enqueued_at"]))
                  .hasMatch())
      << entries.dump();
  const std::string hangupId = entries[0]["client_hangup_id"];

  calls->onNetworkRestored();
  ASSERT_TRUE(waitUntil([&] { return queue().records().empty(); }));
  EXPECT_EQ(statusOf(callId), QStringLiteral("ended"));
  // Once the last record is delivered the key itself is removed, rather than an empty array being
  // saved.
  EXPECT_FALSE(anna->prefs->containsKey(kKey));
  const auto sent = bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls/%1/hangup").arg(callId));
  ASSERT_EQ(sent.size(), 2u);
  // The lost request and its repeat carry the id that was saved, so both can be recognised as one
  // hang-up.
  EXPECT_EQ(sent[0]["client_hangup_id"], hangupId);
  EXPECT_EQ(sent[1]["client_hangup_id"], hangupId);
}

// A server that does not answer holds the user's hang-up for the request's 3 s (on the REST
// client's clock), no longer; the hang-up then waits in the queue.
TEST_F(CallHangupFlowTest, ASlowServerHoldsTheCleanUpForThreeSecondsAtMost) {
  const QString callId = placeCall(directChat());
  const QString path = QStringLiteral("/api/v1/webrtc/calls/%1/hangup").arg(callId);
  // The answer is held far beyond the request's limit, so only the timeout can let the hang-up
  // finish.
  callsHere.failEndings(FakeResponse::json(Json::object()).after(60'000));
  bool done = false;
  QCoro::Task<void> watcher = flagWhenDone(calls->hangup(), &done);
  // Waits for the request to arrive and for a timer to be armed on the REST client's clock.
  // Advancing that clock before the timer exists would not make it fire, and the wait for done
  // would then fail.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("POST", path) == 1 && apiClock.activeTimerCount() > 0; }));
  EXPECT_FALSE(done);
  apiClock.advance(3s);
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  EXPECT_EQ(queue().records().size(), 1u);
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Hangup: REST API ошибка (")));
}

// The fault this guards against: a wrong-backend conflict read as delivered left the call open
// on its owner. The hang-up and its queued repeat follow the owner the conflict names.
TEST_F(CallHangupFlowTest, AHangupOfACallOnTheOtherHostReachesItsOwner) {
  const int64_t chatId = directChat();
  // The call is started only on the other server, then adopted locally by id, so the client's
  // usual host has no such call to end.
  const QString callId = callsThere.startCall(anna->slot, chatId);
  calls->beginOutgoingCall(callId, chatId, false);
  calls->setPhase(CallPhase::connecting);
  runTask(calls->hangup(), 3s);
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
  EXPECT_FALSE(logged(QStringLiteral("✅ Hangup: REST API успешно")));
  ASSERT_TRUE(waitUntil([&] { return callsThere.call(callId)->status == QLatin1String("ended"); }));
  ASSERT_TRUE(waitUntil([&] { return queue().records().empty(); }));
  // Counted after the queue has emptied, so it covers both the first hang-up and any queued
  // repeat: the owner receives exactly one.
  EXPECT_EQ(second.countOf("POST", QStringLiteral("/api/v1/webrtc/calls/%1/hangup").arg(callId)), 1);
}

TEST_F(CallHangupFlowTest, ARestartTakesUpRecentHangupsAndFollowsTheirOwner) {
  const int64_t chatId = directChat();
  const QString recent = callsHere.startCall(anna->slot, chatId);
  const QString elsewhere = callsThere.startCall(anna->slot, chatId);
  const QString stale = callsHere.startCall(anna->slot, chatId);
  // This record would be young enough at 10 seconds, but its time is replaced by text that cannot
  // be parsed. It names the same call as the 600-second record, so sending either of them would
  // end that call and fail the ringing check below.
  Json corrupt = entry(stale, 10);
  corrupt["enqueued_at"] = "yesterday";
  // The records must be saved before build(), which sets up the calls anew over the same
  // preferences and takes them from there. Ages of 120 and 60 seconds are still sent; 600 is
  // dropped without a request.
  store(Json::array({entry(recent, 120), entry(elsewhere, 60), entry(stale, 600), corrupt}));
  build();
  ASSERT_TRUE(waitUntil([&] { return queue().records().empty(); }));
  EXPECT_EQ(statusOf(recent), QStringLiteral("ended"));
  EXPECT_EQ(callsThere.call(elsewhere)->status, QStringLiteral("ended"));
  EXPECT_EQ(statusOf(stale), QStringLiteral("ringing"));
  EXPECT_FALSE(anna->prefs->containsKey(kKey));
}

TEST_F(CallHangupFlowTest, OnlyASuccessOrACallAlreadyOverDeliversAQueuedHangup) {
  struct Case {
    const char* name;
    int attempts;
    std::optional<FakeResponse> fault;
    bool endedBefore;
    // Records expected to remain after a single attempt: 0 when the hang-up counts as delivered or
    // is given up, 1 when it waits for another try.
    size_t left;
  };
  // A 503 or a 404 keeps the record, and a 409 is judged by its message. The last case starts at
  // 29 attempts, so its failure makes 30 and the record is dropped although the server never
  // accepted it.
  const Case cases[] = {
      {"answered", 0, std::nullopt, false, 0},
      {"already over", 0, std::nullopt, true, 0},
      {"5xx", 0, FakeResponse::json(Json{{"detail", "unavailable"}}, 503), false, 1},
      {"not found", 0, FakeResponse::json(Json{{"detail", "Not Found"}}, 404), false, 1},
      // The words that keep a first hang-up out of the queue deliver a queued one too.
      {"cancelled before", 0, FakeResponse::json(Json{{"error", {{"message", "Call already cancelled"}}}}, 409), false,
       0},
      {"a conflict that ends nothing", 0, FakeResponse::json(Json{{"error", {{"message", "Busy"}}}}, 409), false, 1},
      {"thirtieth failure", 29, FakeResponse::json(Json{{"detail", "unavailable"}}, 503), false, 0},
  };
  const int64_t chatId = directChat();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString callId = callsHere.startCall(anna->slot, chatId);
    if (c.endedBefore) callsHere.setStatus(callId, QStringLiteral("ended"));
    if (c.fault) callsHere.failEndings(*c.fault);
    store(Json::array({entry(callId, 5, c.attempts)}));
    // Cleared before build(), which starts the sending, so the count below belongs to this case
    // alone.
    service.clearRequests();
    build();
    const QString path = QStringLiteral("/api/v1/webrtc/calls/%1/hangup").arg(callId);
    // Handled: the record is gone, or it counts the failed attempt.
    ASSERT_TRUE(waitUntil([&] {
      // Size alone is not enough: a record just loaded already gives a size of 1 before anything
      // is sent. Waiting for attempts to rise by one, say from 0 to 1, proves that the attempt has
      // ended.
      const auto& left = queue().records();
      return left.size() == c.left && (left.empty() || left[0].attempts == c.attempts + 1);
    })) << queue().records().size()
        << " left";
    EXPECT_EQ(service.countOf("POST", path), 1);
    EXPECT_EQ(anna->prefs->containsKey(kKey), c.left > 0);
    // The retry timer runs only while a record is left; an empty queue has nothing to wake up for.
    EXPECT_EQ(queue().retryTimerActive(), c.left > 0);
    anna->prefs->remove(kKey);
  }
}

// enqueue returns the id that is in force, not necessarily the one passed in. The second call
// offers h2 for c1, gets h1 back and adds no record, so a caller must send the returned id.
// dropForCall returns how many records it removed.
TEST_F(CallHangupFlowTest, TheSameHangupQueuedTwiceKeepsItsFirstId) {
  const QString first = queue().enqueue(anna->api.get(), QStringLiteral("c1"), QStringLiteral("h1"),
                                        QStringLiteral("/webrtc/calls/c1/hangup"));
  const QString again = queue().enqueue(anna->api.get(), QStringLiteral("c1"), QStringLiteral("h2"),
                                        QStringLiteral("/webrtc/calls/c1/hangup"));
  EXPECT_EQ(first, QStringLiteral("h1"));
  EXPECT_EQ(again, QStringLiteral("h1"));
  EXPECT_EQ(queue().records().size(), 1u);
  EXPECT_EQ(queue().dropForCall(QStringLiteral("c1")), 1);
  EXPECT_FALSE(anna->prefs->containsKey(kKey));
}

TEST_F(CallHangupFlowTest, AGroupCallIsLeftWithoutASignalingHangup) {
  const int64_t group = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("group"));
  runTask(calls->starts().startCallFromChat(group, QStringLiteral("G"), Json::array({member(*boris)}), false,
                                            QStringLiteral("group")));
  const QString groupCall = calls->state().currentCallId();
  ASSERT_EQ(calls->state().phase, CallPhase::ringingOut);
  runTask(calls->hangup(), 3s);
  EXPECT_TRUE(logged(QStringLiteral("📞 Hangup(group): пропускаем signaling hangup, используем REST /leave")));
  // For a group the ending goes through the leave endpoint, and in this call that is enough for
  // the server to mark it ended.
  EXPECT_EQ(service.countOf("POST", QStringLiteral("/api/v1/webrtc/calls/%1/leave").arg(groupCall)), 1);
  EXPECT_EQ(statusOf(groupCall), QStringLiteral("ended"));
}

TEST_F(CallHangupFlowTest, ACancelWhileRingingWithdrawsTheCall) {
  const QString callId = placeCall(directChat());
  runTask(calls->cancelCall(), 3s);
  EXPECT_TRUE(logged(QStringLiteral("✅ Cancel: REST API успешно")));
  // A withdrawn call ends as cancelled on the server, unlike a hang-up, which leaves it ended.
  EXPECT_EQ(statusOf(callId), QStringLiteral("cancelled"));
  EXPECT_EQ(calls->state().phase, CallPhase::ended);
}

// The endings over a call state the test sets as the start or the invite intake leaves it.
class CallEndingTest : public CallCoreFixture {
protected:
  // Builds the flow alone, without the object that normally drives it. The hooks stand in for that
  // object: setPhase writes straight into state and notes the reason, and cleanup finishes at once
  // without touching anything. The queue must exist before the flow that is given it.
  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna = &addParty(0);
    boris = &addParty(1);
    caller = callerOf(*anna);
    queue = std::make_unique<PendingHangupQueue>(anna->prefs.get(), clock);
    CallHangupFlow::Hooks hooks;
    hooks.setPhase = [this](CallPhase to, QString reason) {
      state.phase = to;
      phases.push_back(reason);
    };
    hooks.currentUserId = [this] { return std::optional<int64_t>(anna->userId); };
    hooks.cleanup = [](CallPhase) -> QCoro::Task<void> { co_return; };
    flow =
        std::make_unique<CallHangupFlow>(state, *caller.rest, *anna->api, *queue, clock, *caller.log, std::move(hooks));
  }
  // Sets the phase directly rather than through the hook, so phases stays empty and later holds
  // only what the flow itself caused.
  void ring(const QString& callId, const QString& type) {
    CallInvite invite;
    invite.callId = callId;
    invite.callType = type;
    state.pendingInvite = invite;
    state.phase = CallPhase::ringingIn;
  }
  CallParty* anna = nullptr;
  CallParty* boris = nullptr;
  Caller caller;
  std::unique_ptr<PendingHangupQueue> queue;
  // Shared with flow, which sees whatever a test assigns here between calls. It is declared before
  // flow and so outlives it on destruction.
  CallSessionState state;
  std::unique_ptr<CallHangupFlow> flow;
  // Holds the reasons passed to setPhase, in order, not the phases themselves.
  QStringList phases;
};

TEST_F(CallEndingTest, ADeclineOfAnotherCallTellsTheServerAndKeepsTheInvite) {
  const int64_t chatId = chats.createChat(boris->slot, {anna->slot}, QStringLiteral("direct"));
  const QString ringing = callsHere.startCall(boris->slot, chatId);
  const QString other = callsHere.startCall(boris->slot, chatId);
  ring(ringing, QStringLiteral("direct"));
  // The id differs from the pending invite's, so only the server is told; the ringing invite and
  // the phase stay as they were.
  runTask(flow->declineInvite(other));
  EXPECT_EQ(callsHere.call(other)->status, QStringLiteral("declined"));
  ASSERT_TRUE(state.pendingInvite.has_value());
  EXPECT_EQ(state.phase, CallPhase::ringingIn);

  // With no id given, the decline applies to the pending invite, which is then cleared.
  runTask(flow->declineInvite());
  EXPECT_EQ(callsHere.call(ringing)->status, QStringLiteral("declined"));
  EXPECT_FALSE(state.pendingInvite.has_value());
  // A single reason after two declines shows that the first one never changed the phase.
  EXPECT_EQ(phases, QStringList{"invite_declined"});
  EXPECT_EQ(
      caller.log->linesWith(QStringLiteral("📵 Decline отправлен на сервер (call_id=%1, reason=declined)").arg(ringing)),
      1);
}

TEST_F(CallEndingTest, ACallIdFromOutsideStaysOneSegmentAndAnIdOfDotsTellsNoServer) {
  const QString odd = QStringLiteral("c/../1?x=%41");
  // Slashes, the question mark and the equals sign are escaped, and so is the percent sign: %41
  // becomes %2541, otherwise it would be read back as the letter A. Dots stay as they are, which
  // is why an id made only of dots cannot be kept as an ordinary segment by escaping and gets no
  // request.
  const QByteArray segment = "c%2F..%2F1%3Fx%3D%2541";
  struct Case {
    const char* name;
    QString callId;
    const char* action;
    std::optional<QByteArray> target;  // none: no request
  };
  const Case cases[] = {
      {"decline", odd, "decline", "/api/v1/webrtc/calls/" + segment + "/decline"},
      {"cancel", odd, "cancel", "/api/v1/webrtc/calls/" + segment + "/cancel"},
      {"hang-up", odd, "hangup", "/api/v1/webrtc/calls/" + segment + "/hangup"},
      {"hang-up of ..", QStringLiteral(".."), "hangup", std::nullopt},
      {"cancel of .", QStringLiteral("."), "cancel", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.clearRequests();
    state = CallSessionState{};
    state.callId = c.callId;
    state.isHost = true;
    // A hang-up is tried on a connected call, a cancel on one still ringing out. With only the
    // local participant present, nothing turns the cancel into a hang-up, so each case reaches its
    // own endpoint.
    state.phase = QLatin1String(c.action) == QLatin1String("hangup") ? CallPhase::connected : CallPhase::ringingOut;
    state.participants[anna->userId] = Json{{"user_id", anna->userId}, {"is_local", true}};
    if (QLatin1String(c.action) == QLatin1String("decline"))
      runTask(flow->declineInvite(c.callId), 3s);
    else if (QLatin1String(c.action) == QLatin1String("cancel"))
      runTask(flow->cancelCall(), 3s);
    else
      runTask(flow->hangup(), 3s);
    std::vector<QByteArray> targets;
    for (const RecordedRequest& r : service.requests())
      if (r.target.startsWith("/api/v1/webrtc/calls/")) targets.push_back(r.target);
    if (c.target) {
      ASSERT_FALSE(targets.empty());
      EXPECT_EQ(targets[0], *c.target);
    } else {
      EXPECT_TRUE(targets.empty()) << targets[0].toStdString();
    }
  }
}

TEST_F(CallEndingTest, AGroupInviteThatTimedOutIsNotToldAndDoesNotRingAgainForHalfAnHour) {
  ring(QStringLiteral("g1"), QStringLiteral("group"));
  // The second argument marks a timeout and the last one keeps the server from being told, hence
  // the invite_timeout reason and no decline request.
  runTask(flow->declineInvite(std::nullopt, true, QStringLiteral("declined"), false));
  EXPECT_EQ(service.countOf("POST", "/api/v1/webrtc/calls/g1/decline"), 0);
  EXPECT_EQ(phases, QStringList{"invite_timeout"});
  EXPECT_TRUE(flow->isGroupIncomingSuppressed(QStringLiteral("g1")));
  // 1799 seconds is just inside the half hour of 1800; two more make 1801, and the same call may
  // ring again.
  clock.advance(1799s);
  EXPECT_TRUE(flow->isGroupIncomingSuppressed(QStringLiteral("g1")));
  clock.advance(2s);
  EXPECT_FALSE(flow->isGroupIncomingSuppressed(QStringLiteral("g1")));
}

TEST_F(CallEndingTest, ACancelWithdrawsOnlyARingingCallOfItsHost) {
  struct Case {
    const char* name;
    bool host;
    // Three states: no entry for the callee, an entry that says not joined, and an entry that says
    // joined. Only the last turns a cancel into a hang-up.
    std::optional<bool> calleeJoined;  // the callee's participant entry and what it says
    const char* request;               // none: no request at all
    const char* status;
  };
  const Case cases[] = {
      {"ringing", true, std::nullopt, "cancel", "cancelled"},
      {"callee only invited", true, false, "cancel", "cancelled"},
      {"callee joined: a hang-up", true, true, "hangup", "ended"},
      {"not the host: signaling only", false, std::nullopt, nullptr, "ringing"},
  };
  const int64_t chatId = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("direct"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString callId = callsHere.startCall(anna->slot, chatId);
    state = CallSessionState{};
    state.callId = callId;
    state.phase = CallPhase::ringingOut;
    state.isHost = c.host;
    state.participants[anna->userId] = Json{{"user_id", anna->userId}, {"is_local", true}};
    if (c.calleeJoined)
      state.participants[boris->userId] = Json{{"user_id", boris->userId}, {"joined", *c.calleeJoined}};
    service.clearRequests();
    runTask(flow->cancelCall(), 3s);
    // Both endpoints are counted in every case, so a request to the wrong one fails as surely as a
    // missing one. When the caller is not the host, both counts must be 0.
    for (const char* action : {"cancel", "hangup"}) {
      const bool expected = c.request && QLatin1String(c.request) == QLatin1String(action);
      EXPECT_EQ(service.countOf("POST", QStringLiteral("/api/v1/webrtc/calls/%1/%2").arg(callId, action)),
                expected ? 1 : 0)
          << action;
    }
    EXPECT_EQ(callsHere.call(callId)->status, QLatin1String(c.status));
  }
  // One line over all four cases: only the joined callee causes the downgrade.
  EXPECT_EQ(
      caller.log->linesWith(QStringLiteral("🧷 Cancel downgraded to hangup: remote join evidence already present")),
      1);
}

// The form fixes the version digit 4 at the start of the third group and 8, 9, a or b at the start
// of the fourth. It also demands lower case and no surrounding braces.
TEST(ClientHangupId, IsAVersionFourIdentifierFreshEachTime) {
  const QRegularExpression form(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  const QString a = PendingHangupQueue::newClientHangupId();
  const QString b = PendingHangupQueue::newClientHangupId();
  EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
  EXPECT_NE(a, b);
}

}  // namespace
