// What the call service writes into the call history as calls end, on the loopback call server:
// a call that connected and ended by the other party's hang-up, once however often it is cleaned
// up; an accepted call after it; an invite nobody answered. Each lands in the account's box and
// on the server's copy of the history.
#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/signaling/call_signaling_service.h"
#include "logging/remote_logger_service.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "support/fake_call_history_server.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Both sides run a full CallService on the loopback server, but history storage is attached to
// `anna` alone, so each check reads her list, her box or her items on the server. `boris` is there
// to take part and hang up.
class CallHistoryRecordingTest : public CallCoreFixture {
protected:
  struct Side {
    CallParty* party = nullptr;
    std::unique_ptr<CallSignalingService> channel;
    std::unique_ptr<CallService> calls;
  };

  // The history server installs its routes on `service` ahead of the base SetUp, as the base does
  // with its own. The pinning follows the base SetUp because that one configures ApiConfig.
  void SetUp() override {
    historyServer.install(service);
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna.party = &addParty(0);
    boris.party = &addParty(1);
    build(anna, false);
    build(boris, true);
    store = platform::BoxStore::open(dir.path());
    // The slot of the active account is in the store before the history is attached. The first
    // test expects the entries in a box named after this slot in upper case.
    ASSERT_TRUE(store->openBox("cache_meta")->put("active_user_id", Json(toStd(anna.party->slot))));
    platform::BoxStore* boxes = store.get();
    // The history borrows a raw pointer on request while `store` keeps ownership, so the store has
    // to outlive the call service. TearDown and the member order both see to that.
    anna.calls->attachHistoryStorage([boxes] { return boxes; }, nullptr);
    ASSERT_TRUE(anna.calls->history().isInitialized());
  }
  // Each call service goes before the channel it was built over, and both go before the base takes
  // its own state down.
  void TearDown() override {
    for (Side* side : {&anna, &boris}) {
      side->calls.reset();
      side->channel.reset();
    }
    CallCoreFixture::TearDown();
  }

  // `records` decides only whether the channel gets a message handler, one that drops what it is
  // given, before the call service is built on it. Where history is written is settled in SetUp.
  void build(Side& side, bool records) {
    CallParty* p = side.party;
    side.channel = std::make_unique<CallSignalingService>(*p->api, channelClock);
    if (records) {
      CallSignalingCallbacks callbacks;
      callbacks.onMessage = [](const Json&) {};
      side.channel->setCallbacks(callbacks);
    }
    ApiService* api = p->api.get();
    // The account and the token are handed over as functions, so they are read when asked for and
    // not frozen here. They capture plain pointers to the party, which must therefore outlive the
    // service.
    side.calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *side.channel,
                                   nullptr,
                                   &remoteLogger(),
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   CallMediaPorts{},
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   {},
                                   {}});
  }
  // Passing `caller` makes this an accepted call and leaving it out an outgoing one, which the
  // tests later see as direction incoming or outgoing. Token, join and signaling then run one
  // after another, each finished before the next starts.
  void enter(Side& side, const QString& id, int64_t chatId, std::optional<int64_t> caller = std::nullopt) {
    if (caller)
      side.calls->beginAcceptedCall(id, chatId, false, *caller);
    else
      side.calls->beginOutgoingCall(id, chatId, false);
    side.calls->setPhase(CallPhase::connecting);
    runTask(side.calls->joinFlow().issueCallToken());
    runTask(side.calls->joinFlow().joinCall());
    runTask(side.calls->connectSignaling());
  }
  // Connected for `length` of ticking call time.
  void talk(Side& side, std::chrono::seconds length) {
    side.calls->setPhase(CallPhase::connected);
    // The timer starts before the clock moves, so the whole advance counts: `talk(anna, 65s)` ends
    // up as a recorded duration of exactly 65 s.
    side.calls->phases().startDurationTimer();
    clock.advance(length);
  }
  const std::vector<calls::CallHistoryEntry>& history() { return anna.calls->history().history(); }
  std::vector<Json>& onServer() { return historyServer.itemsOf(anna.party->slot); }

  FakeCallHistoryServer historyServer{auth};
  // The signaling channels have a clock of their own that no test here advances, so the 65 s of
  // `talk` do not pass for them.
  ManualClock channelClock;
  TempDir dir;
  // Declared ahead of the sides, so it is destroyed after them even if TearDown did not reset the
  // services.
  std::unique_ptr<platform::BoxStore> store;
  Side anna;
  Side boris;
};

TEST_F(CallHistoryRecordingTest, AFinishedCallIsRecordedOnceAndReachesTheServer) {
  const int64_t chatId = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
  const QString callId = callsHere.startCall(anna.party->slot, chatId, Json::object());
  enter(anna, callId, chatId);
  enter(boris, callId, chatId, anna.party->userId);
  // The hang-up has to come from a peer Anna already knows as joined, so the test waits for Boris
  // to show up first.
  ASSERT_TRUE(waitUntil([&] { return anna.calls->state().joinedPeers.count(boris.party->userId) == 1; }));
  talk(anna, 65s);

  // Nothing is called on Anna's side from here: the relayed message alone has to end her call and
  // write the entry.
  boris.calls->signaling().sendSignalingMessage(Json{{"type", "hangup"}});
  ASSERT_TRUE(waitUntil([&] { return history().size() == 1; }));
  // This refers into Anna's live list, so the checks on it are finished before the second call
  // puts another entry in front.
  const calls::CallHistoryEntry& call = history().front();
  EXPECT_EQ(call.callId, callId);
  EXPECT_EQ(call.result, calls::CallResult::completed);
  EXPECT_EQ(call.direction, calls::CallDirection::outgoing);
  EXPECT_EQ(call.duration, 65s);
  EXPECT_EQ(call.chatId, chatId);
  EXPECT_EQ(call.resultDetail, std::nullopt) << "a call that lasted has no detail";
  EXPECT_TRUE(store->openBox("call_history_" + anna.party->slot.toUpper())->containsKey(callId));

  // The upload follows the local entry in its own time, so it gets a separate wait.
  ASSERT_TRUE(waitUntil([&] { return onServer().size() == 1; }));
  EXPECT_EQ(onServer().front().value("call_id", ""), toStd(callId));
  EXPECT_EQ(onServer().front().value("result", ""), "completed");

  // Cleaning the same call up again writes nothing more.
  runTask(anna.calls->cleanupInternal(CallPhase::ended));
  EXPECT_EQ(history().size(), 1u);

  // The next call, accepted here, is recorded afresh.
  const QString second = callsHere.startCall(boris.party->slot, chatId, Json::object());
  enter(anna, second, chatId, boris.party->userId);
  runTask(anna.calls->cleanupInternal(CallPhase::ended));
  ASSERT_TRUE(waitUntil([&] { return history().size() == 2; }));
  // The newest entry stands first in the local list, so the second call is now at the front.
  EXPECT_EQ(history().front().callId, second);
  EXPECT_EQ(history().front().direction, calls::CallDirection::incoming);
  ASSERT_TRUE(waitUntil([&] { return onServer().size() == 2; }));
}

TEST_F(CallHistoryRecordingTest, AnUnansweredInviteIsAMissedCallNamedByItsChatOrCaller) {
  struct Case {
    const char* callId;
    const char* type;
    const char* title;
  };
  // Both cases carry the same chat title and caller name and differ only in call id and type. A
  // direct call is therefore titled "Борис" after its caller, a group call "Команда" after its
  // chat.
  for (const Case c : {Case{"m-direct", "direct", "Борис"}, Case{"m-group", "group", "Команда"}}) {
    SCOPED_TRACE(c.type);
    CallInvite invite;
    invite.callId = c.callId;
    invite.chatId = 11;
    invite.chatTitle = QStringLiteral("Команда");
    invite.callerName = QStringLiteral("Борис");
    invite.callerUserId = boris.party->userId;
    invite.callType = c.type;
    anna.calls->recordMissedInvite(invite);
    // The wait compares the call id because in the second round the list already holds the first
    // case's entry; a check for a non-empty list would pass too early.
    ASSERT_TRUE(waitUntil([&] { return !history().empty() && history().front().callId == c.callId; }));
    EXPECT_EQ(history().front().title, QString::fromUtf8(c.title));
    EXPECT_EQ(history().front().result, calls::CallResult::missed);
    EXPECT_EQ(history().front().peerUserId, boris.party->userId);
  }
  // One missed call from each round, and nobody has viewed them.
  EXPECT_EQ(anna.calls->history().unviewedMissedCount(), 2);
  ASSERT_TRUE(waitUntil([&] { return onServer().size() == 2; }));
  EXPECT_EQ(onServer().back().value("result", ""), "missed");
}

}  // namespace
