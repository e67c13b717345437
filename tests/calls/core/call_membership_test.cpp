/*
 * Checks who belongs to a call and what follows when that changes: the server's allowed list,
 * invitations, removals and the two waits for a missing party. CallMembershipTest works on one
 * CallMembership over a plain session state, with hooks that only count or collect, so the end of
 * a call shows up as a number or a recorded phase. CallMembershipServerTest takes the same rules
 * through a whole call service and the loopback server, mostly by feeding it signaling messages as
 * JSON. The waits of 25 s and 5 minutes run on the test clock and pass only when a test advances
 * it.
 */
#include "calls/core/call_membership.h"

#include "calls/core/call_placing_fixture.h"
#include "calls/core/call_service_router_port.h"
#include "calls/core/state/call_session_state.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// The comparison is exact, case included, so a slot stored in another spelling would not be found.
bool holds(const std::vector<QString>& members, const QString& slot) {
  return std::find(members.begin(), members.end(), slot) != members.end();
}

// `is_local` is what sets the own entry apart from a remote one; a removal has to tell whether any
// remote is still left.
Json local(int64_t id) { return Json{{"user_id", id}, {"is_local", true}}; }
Json remote(int64_t id) { return Json{{"user_id", id}, {"slot_id", "R" + std::to_string(id)}}; }

// The membership of one call state, its REST client on Anna's account, and hooks that count.
class CallMembershipTest : public CallCoreFixture {
protected:
  // Starts from a connected call with the id "c1". The hooks never touch `state`, so after a
  // recorded hang-up or cleanup the same call can serve for the next step of a test.
  void SetUp() override {
    CallCoreFixture::SetUp();
    anna = &addParty(0);
    caller = callerOf(*anna);
    state.callId = QStringLiteral("c1");
    state.phase = CallPhase::connected;
    CallMembership::Hooks hooks;
    // Read afresh each time, so a test can make the own id unknown and known again midway.
    hooks.currentUserId = [this] { return ownId; };
    hooks.hasActiveCall = [] { return true; };
    hooks.hangup = [this]() -> QCoro::Task<void> {
      ++hangups;
      co_return;
    };
    hooks.cleanup = [this](CallPhase to) -> QCoro::Task<void> {
      cleanups.push_back(to);
      co_return;
    };
    hooks.checkCallStatus = [this](QString) -> QCoro::Task<void> {
      ++statusChecks;
      co_return;
    };
    hooks.markGroupQuicPromotionPending = [this](QString reason) { promotions << reason; };
    hooks.dropPeerState = [this](int64_t peer) { dropped.push_back(peer); };
    // The membership works on `state`, the REST client, the log and the clock by reference. It is
    // declared last and reset first in TearDown so that none of them goes before it.
    membership = std::make_unique<CallMembership>(state, *caller.rest, *caller.log, clock, std::move(hooks));
  }
  void TearDown() override {
    membership.reset();
    CallCoreFixture::TearDown();
  }
  bool logged(const QString& part) const { return caller.log->lines().filter(part).size() > 0; }

  CallParty* anna = nullptr;
  Caller caller;
  CallSessionState state;
  std::optional<int64_t> ownId = 1;
  int hangups = 0;
  int statusChecks = 0;
  std::vector<CallPhase> cleanups;
  QStringList promotions;
  std::vector<int64_t> dropped;
  std::unique_ptr<CallMembership> membership;
};

TEST_F(CallMembershipTest, ACallIdFromOutsideStaysOneSegmentOfEveryMembershipPath) {
  // The id holds a slash, a parent-directory step, a question mark and something that already
  // looks like a percent escape. Each of them could change the path if pasted in raw.
  const QString odd = QStringLiteral("c/../1?x=%41");
  // The host of a group call, who may invite again and remove.
  state.isHost = true;
  state.isGroupCall = true;
  state.allowedParticipantIds = {7};
  service.clearRequests();
  // Each against the same call again: a refused request may end the call here.
  auto attempt = [&](QCoro::Task<void> task) {
    try {
      runTask(std::move(task));
    } catch (...) {
      // The loopback knows no such call; only the path it was asked by counts here.
    }
  };
  state.callId = odd;
  attempt(membership->refreshAllowedParticipantsFromServer());
  state.callId = odd;
  attempt(membership->inviteParticipantsToCall({8}));
  state.callId = odd;
  // The call returns a list, so a small coroutine wraps it to fit `attempt`. The membership comes
  // in as a parameter because a capture would die with the temporary lambda while the coroutine
  // might still be running.
  attempt([](CallMembership* m) -> QCoro::Task<void> {
    auto again = m->reinviteParticipantsInCall({7});
    co_await again;
  }(membership.get()));
  state.callId = odd;
  // The phase is set back as well as the id, since an earlier refusal may have ended the call and
  // a removal needs a running one.
  state.phase = CallPhase::connected;
  attempt(membership->removeParticipantFromCall(7));
  // The id "c/../1?x=%41" after escaping: "/" becomes %2F, "?" %3F, "=" %3D, and the "%" itself
  // %25, so "%41" turns into "%2541". The dots stay as they are.
  const QByteArray base = "/api/v1/webrtc/calls/c%2F..%2F1%3Fx%3D%2541";
  std::vector<QByteArray> targets;
  for (const RecordedRequest& r : service.requests())
    if (r.target.startsWith("/api/v1/webrtc/calls/")) targets.push_back(r.target);
  // Each of the four operations must have been sent at least once; the empty suffix is the
  // refresh, which asks for the call itself.
  for (const QByteArray& suffix : {QByteArray(), QByteArray("/invite"), QByteArray("/reinvite"), QByteArray("/remove")})
    EXPECT_NE(std::find(targets.begin(), targets.end(), base + suffix), targets.end()) << (base + suffix).toStdString();
  // The reverse check: no request under the calls path may go anywhere else. A raw id would give
  // "/calls/c/../1?x=%41", which does not begin with `base`.
  for (const QByteArray& target : targets) EXPECT_TRUE(target.startsWith(base)) << target.toStdString();
}

TEST_F(CallMembershipTest, AnAllowedListThatHoldsNoIdChangesNothingWhenTheOwnIdIsUnknown) {
  ownId = std::nullopt;
  state.allowedParticipantIds = {5, 6};
  // An empty list, two values that are no list, and a list whose text, null and fraction are not
  // ids. The "group" that comes along must be ignored too, so the type stays unresolved.
  for (const Json& value : {Json::array(), Json::object(), Json("7"), Json::array({"x", Json(), 1.5})}) {
    membership->setAllowedParticipantIdsFromServer(value, QStringLiteral("group"));
    EXPECT_EQ(state.allowedParticipantIds, (std::set<int64_t>{5, 6})) << value.dump();
    EXPECT_FALSE(state.isGroupCall) << value.dump();
    EXPECT_FALSE(membership->callTypeResolved()) << value.dump();
  }
  // Numeric texts count; the own id joins the list once known.
  ownId = 1;
  // The list replaces the old one: "7" and 8 are taken, 5 and 6 go, and the own id 1 is added,
  // which gives {1, 7, 8}. The type is recognised in spite of its capital letter and the spaces
  // around it.
  membership->setAllowedParticipantIdsFromServer(Json::array({"7", 8}), QStringLiteral(" Direct "));
  EXPECT_EQ(state.allowedParticipantIds, (std::set<int64_t>{1, 7, 8}));
  EXPECT_TRUE(membership->callTypeResolved());
  EXPECT_FALSE(state.isGroupCall);
}

TEST_F(CallMembershipTest, TheServerPromotesADirectCallToAGroupCallAndNeverBack) {
  // With the type already settled, a list that says "direct" changes nothing; the one that says
  // "group" is then a promotion, reported once through the hook.
  membership->settleCallType();
  membership->setAllowedParticipantIdsFromServer(Json::array({2}), QStringLiteral("direct"));
  EXPECT_FALSE(state.isGroupCall);
  membership->setAllowedParticipantIdsFromServer(Json::array({2, 3}), QStringLiteral("group"));
  EXPECT_TRUE(state.isGroupCall);
  EXPECT_EQ(promotions, QStringList({"promote_direct_to_group"}));
  EXPECT_TRUE(logged("📞 Тип звонка повышен сервером: direct -> group (serverType=group)"));
  // A shorter list and the type "direct" do not undo the promotion, and no second one is reported.
  membership->setAllowedParticipantIdsFromServer(Json::array({2}), QStringLiteral("direct"));
  EXPECT_TRUE(state.isGroupCall);
  EXPECT_EQ(promotions.size(), 1);
}

TEST_F(CallMembershipTest, RemovalsEndADirectCallAndLeaveAGroupCallWaitingForCompany) {
  state.participants = {{1, local(1)}, {2, remote(2)}};
  // Peer 2 was the only remote, so a direct call has nobody left and is cleaned up as ended. The
  // peer's own state is dropped as well.
  membership->removeRemoteParticipant(2, QStringLiteral("user_left_signal"));
  EXPECT_EQ(cleanups, std::vector<CallPhase>{CallPhase::ended});
  EXPECT_EQ(dropped, std::vector<int64_t>{2});

  state.isGroupCall = true;
  state.participants = {{1, local(1)}, {2, remote(2)}, {3, remote(3)}};
  // Peer 3 is still in the call, so nothing is armed yet; only the next removal leaves the local
  // user alone.
  membership->removeRemoteParticipant(2, QStringLiteral("host_remove"));
  EXPECT_FALSE(membership->groupSoloAutoLeaveArmed());
  membership->removeRemoteParticipant(3, QStringLiteral("participant_removed"));
  ASSERT_TRUE(membership->groupSoloAutoLeaveArmed());
  ASSERT_TRUE(waitForTimerArmedFor(clock, CallMembership::kGroupSoloAutoLeave));
  // Someone joins: the wait ends.
  membership->cancelGroupSoloAutoLeave();
  EXPECT_FALSE(membership->groupSoloAutoLeaveArmed());

  // Alone again, and the 5 minutes pass: the call is left; a later solo period waits anew.
  membership->scheduleGroupSoloAutoLeave();
  // The clock moves by the full wait once its timer is armed. The single hang-up also shows that
  // the wait cancelled above did not fire along with this one.
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallMembership::kGroupSoloAutoLeave));
  ASSERT_TRUE(waitUntil([&] { return hangups == 1; }));
  EXPECT_FALSE(membership->groupSoloAutoLeaveArmed());
  // Firing clears the armed state, so the wait can be started again instead of being taken for one
  // already running.
  membership->scheduleGroupSoloAutoLeave();
  EXPECT_TRUE(membership->groupSoloAutoLeaveArmed());
}

TEST_F(CallMembershipTest, TheDirectPeersGraceKeepsItsDeadlineAndEndsWhenThePeerSpeaks) {
  state.participants = {{1, local(1)}, {2, remote(2)}};
  membership->scheduleDirectPeerLeftGrace(2);
  ASSERT_TRUE(waitForTimerArmedFor(clock, CallMembership::kDirectPeerLeftGrace));
  // 20 of the 25 s are gone when the second user-left arrives, and the 5 s below then reach the
  // first deadline. Had the wait started over, 20 s would still be left and no hang-up would come.
  clock.advance(20s);
  // A second user-left of the same peer does not extend it.
  membership->scheduleDirectPeerLeftGrace(2);
  ASSERT_TRUE(advanceWhenArmed(clock, 5s));
  ASSERT_TRUE(waitUntil([&] { return hangups == 1; }));
  // The server is asked about the call once before it is left. The hook here only counts, so the
  // call still looks live and the hang-up follows.
  EXPECT_EQ(statusChecks, 1);
  EXPECT_TRUE(logged("📵 Direct-call: peer 2 не восстановился за 25s, завершаем звонок"));

  membership->scheduleDirectPeerLeftGrace(2);
  EXPECT_TRUE(membership->directPeerLeftGraceActive());
  // A user-left is itself the news that the peer is gone, so it does not count as a sign of life.
  // An ICE candidate does, and ends the wait.
  membership->noteSignalingFromPeer(2, QStringLiteral("user-left"));
  EXPECT_TRUE(membership->directPeerLeftGraceActive());
  membership->noteSignalingFromPeer(2, QStringLiteral("ice-candidate"));
  EXPECT_FALSE(membership->directPeerLeftGraceActive());
  EXPECT_TRUE(logged("🧯 Direct-call peer-left grace cancelled (reason=signal_ice-candidate)"));
  // Moves past the 25 s deadline; the count stays at the one hang-up from the first wait.
  clock.advance(30s);
  EXPECT_EQ(hangups, 1);

  // Not in a group call.
  state.isGroupCall = true;
  // A group call goes on without one of its peers, so the grace of a direct call is not started
  // there.
  membership->scheduleDirectPeerLeftGrace(2);
  EXPECT_FALSE(membership->directPeerLeftGraceActive());
}

// Anna's call service calls Boris; Carla is the third account.
class CallMembershipServerTest : public CallPlacingFixture {
protected:
  void SetUp() override {
    CallPlacingFixture::SetUp();
    carla = &addParty(2);
  }
  // Places the direct call to Boris. Carla has an account from SetUp but is not a member until a
  // test invites her.
  QString placeWithCarla() { return placeCall(directChat()); }
  CallParty* carla = nullptr;
};

TEST_F(CallMembershipServerTest, AnInvitedThirdMemberEntersTheCallAndMakesItAGroupCall) {
  const QString callId = placeWithCarla();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_FALSE(calls->state().isGroupCall);
  // Two spellings of Carla's slot, her id and the already allowed Boris.
  runTask(calls->inviteParticipantsToCall(
      {boris->userId, anna->userId},
      {QStringLiteral("  ") + carla->slot.toLower() + QStringLiteral(" "), carla->slot, anna->slot}));
  const std::vector<Json> bodies = bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls/%1/invite").arg(callId));
  ASSERT_EQ(bodies.size(), 1u);
  // Anna is the caller and Boris is already allowed, so no user id is left to send and the field
  // is missing altogether.
  EXPECT_FALSE(bodies[0].contains("participants"));
  // Of the three slots given, the padded lower-case one and the plain one are both Carla's and
  // merge into one, and Anna's own is dropped.
  EXPECT_EQ(bodies[0]["participant_slot_ids"], Json::array({toStd(carla->slot)}));
  const FakeCallState::Call* held = callsHere.call(callId);
  ASSERT_TRUE(held);
  // The server holds the slot in its original spelling, not the lower-case one that was passed in
  // first.
  EXPECT_TRUE(holds(held->members, carla->slot));
  EXPECT_EQ(held->type, QStringLiteral("group"));
  EXPECT_TRUE(calls->state().isGroupCall);
  EXPECT_TRUE(calls->state().allowedParticipantIds.count(carla->userId));

  // Nobody new: nothing is sent.
  runTask(calls->inviteParticipantsToCall({carla->userId}));
  // The count is still the one request from before, so the repeated invitation never left the
  // client.
  EXPECT_EQ(bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls/%1/invite").arg(callId)).size(), 1u);
  EXPECT_TRUE(logged("ℹ️ Никого нового приглашать не нужно"));

  // Re-inviting a user the call does not allow sends nothing; an allowed one rings again.
  EXPECT_TRUE(runTask(calls->reinviteParticipantsInCall({4242})).empty());
  EXPECT_TRUE(bodiesOf(service, QStringLiteral("/api/v1/webrtc/calls/%1/reinvite").arg(callId)).empty());
  // The ids come back in ascending order, whatever order they were asked in. Which account has the
  // lower id is not known here, hence the min and max.
  EXPECT_EQ(runTask(calls->reinviteParticipantsInCall({carla->userId, boris->userId})),
            (std::vector<int64_t>{std::min(carla->userId, boris->userId), std::max(carla->userId, boris->userId)}));

  // The host removes Carla: the server forgets her, and so does the call here.
  runTask(calls->removeParticipantFromCall(carla->userId));
  // The call is looked up again, so this reads the server's member list after the removal; the
  // next line checks the local one.
  EXPECT_FALSE(holds(callsHere.call(callId)->members, carla->slot));
  EXPECT_FALSE(calls->state().allowedParticipantIds.count(carla->userId));
}

}  // namespace

namespace {

TEST_F(CallMembershipServerTest, TheRelaysMembershipMessagesReachTheSoloWaitAndTheDirectPeersGrace) {
  const QString callId = placeWithCarla();
  ASSERT_FALSE(callId.isEmpty());
  // Boris answers: the call connects while his peer comes up.
  runTask(calls->handleSignalingMessage(Json{{"type", "user-joined"}, {"userId", boris->userId}}));
  // The peer joining moves the call to connecting only; it has to stay there through the drop and
  // return below.
  ASSERT_EQ(calls->state().phase, CallPhase::connecting);

  // He drops out: 25 s to come back, and any message of his ends the wait.
  runTask(calls->handleSignalingMessage(Json{{"type", "user-left"}, {"userId", boris->userId}}));
  EXPECT_TRUE(calls->membership().directPeerLeftGraceActive());
  EXPECT_EQ(calls->callStatus().detailStatus, std::optional<QString>(QStringLiteral("Собеседник возвращается...")));
  // Capabilities with an empty payload are enough: any message from Boris other than user-left
  // shows that he is back.
  runTask(calls->handleSignalingMessage(
      Json{{"type", "transport-capabilities"}, {"userId", boris->userId}, {"payload", Json::object()}}));
  EXPECT_FALSE(calls->membership().directPeerLeftGraceActive());
  EXPECT_EQ(calls->state().phase, CallPhase::connecting);

  // Carla is invited: a group call now; the host takes Boris out, Carla hangs up.
  runTask(calls->inviteParticipantsToCall({carla->userId}));
  ASSERT_TRUE(calls->state().isGroupCall);
  runTask(calls->handleSignalingMessage(Json{{"type", "user-joined"}, {"userId", carla->userId}}));
  // The one who is removed is named in the payload by `removed_user_id`, unlike the other messages
  // here, which name their sender in `userId`.
  runTask(calls->handleSignalingMessage(
      Json{{"type", "participant-removed"}, {"payload", Json{{"removed_user_id", boris->userId}}}}));
  // Carla is still in the call, so Boris leaving does not start the wait.
  EXPECT_FALSE(calls->membership().groupSoloAutoLeaveArmed());
  // In a group call a member's hang-up counts as that member leaving. Carla was the last remote,
  // so the 5 minute wait starts instead of the call ending.
  runTask(calls->handleSignalingMessage(Json{{"type", "hangup"}, {"userId", carla->userId}}));
  // Alone: the call waits 5 minutes; Carla coming back ends the wait.
  EXPECT_TRUE(calls->membership().groupSoloAutoLeaveArmed());
  EXPECT_TRUE(logged("👤 Групповой звонок: вы остались один — ждём, экран остаётся (таймаут 5 минут)"));
  runTask(calls->handleSignalingMessage(Json{{"type", "user-joined"}, {"userId", carla->userId}}));
  EXPECT_FALSE(calls->membership().groupSoloAutoLeaveArmed());
  // The call itself was never given up, neither when the user was left alone nor when the wait was
  // cancelled.
  EXPECT_TRUE(calls->hasActiveCall());
}

TEST_F(CallMembershipServerTest, TheLastRemoteLeavingEndsADirectCall) {
  const QString callId = placeWithCarla();
  runTask(calls->handleSignalingMessage(Json{{"type", "user-joined"}, {"userId", boris->userId}}));
  // Even as the last remote, Boris leaving does not end the direct call at once; it starts the 25
  // s grace.
  runTask(calls->handleSignalingMessage(Json{{"type", "user-left"}, {"userId", boris->userId}}));
  ASSERT_TRUE(calls->membership().directPeerLeftGraceActive());
  // The grace runs out: the status check finds the call live, so the call is left.
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallMembership::kDirectPeerLeftGrace));
  // Either phase is accepted, because the call may already have moved on from ended to idle by the
  // time the condition is checked.
  ASSERT_TRUE(
      waitUntil([&] { return calls->state().phase == CallPhase::ended || calls->state().phase == CallPhase::idle; }));
  EXPECT_TRUE(
      logged("📵 Direct-call: peer " + QString::number(boris->userId) + " не восстановился за 25s, завершаем звонок"));
  EXPECT_FALSE(calls->hasActiveCall());
  // The leaving reached the server too, which now holds the call as ended.
  EXPECT_EQ(callsHere.call(callId)->status, QStringLiteral("ended"));
}

}  // namespace

namespace {

TEST_F(CallMembershipServerTest, TheHostsMuteButtonsRunThroughTheCallsControls) {
  placeWithCarla();
  // The host's buttons reach the call through this port. The metrics at the end show that the
  // commands passed through the call's controls.
  CallServicePort& host = calls->routerPort();
  runTask(host.toggleMute());
  EXPECT_FALSE(calls->state().microphoneEnabled);
  // Checked first because `at` throws when the entry is missing.
  ASSERT_TRUE(calls->state().participants.count(anna->userId));
  // The default is true, so an entry without the field fails here as much as one still marked as
  // on.
  EXPECT_EQ(calls->state().participants.at(anna->userId).value("audio_on", true), false);
  runTask(host.setMicrophoneMuted(false));
  EXPECT_TRUE(calls->state().microphoneEnabled);
  EXPECT_EQ(calls->controls().metrics().at("toggle_audio").success, 1);
  // The set command is counted under a name that depends on its argument: `false` for muted goes
  // to "set_microphone_unmuted", apart from the toggle's own counter.
  EXPECT_EQ(calls->controls().metrics().at("set_microphone_unmuted").success, 1);
}

}  // namespace
