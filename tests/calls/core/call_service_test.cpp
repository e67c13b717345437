/*
 * Checks how a call service moves its phase, members and settings in answer to relay messages,
 * stored preferences and a clock moved by hand. A test builds Anna's service with `build` and puts
 * it in a call either through `enter`, which gets a token, joins and opens the relay, or through
 * `beginOutgoingCall` alone where no relay is needed. Messages come through the relay from another
 * member's service, or are handed straight to `handleSignalingMessage`, where the test chooses the
 * sender. Outcomes are read from the service's state, its call log and the loopback server's
 * records.
 */
#include "calls/core/call_service.h"

#include "calls/core/call_core_fixture.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_signaling_dispatcher.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/transport/call_transport.h"
#include "config/quic_routing_config.h"
#include "core/frame_scheduler.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "support/log_capture.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// The call service of an account in a call of the loopback service, beside the other members'
// services, whose channels only record what the relay hands them: what reaches the account's
// service is what another account really sent through the relay.
class CallServiceTest : public CallCoreFixture {
protected:
  // One account's end of a call. `channel` is declared before `calls` because the service is built
  // over a reference to it and must be destroyed first. `received` fills up when the side was
  // built with `records`.
  struct Side {
    CallParty* party = nullptr;
    std::unique_ptr<CallSignalingService> channel;
    std::unique_ptr<CallService> calls;
    std::vector<Json> received;
  };

  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    anna.party = &addParty(0);
    boris.party = &addParty(1);
    vera.party = &addParty(2);
    // Anna's service is left out here: the tests build it themselves, after setting the
    // preferences or deployment settings it is to load.
    for (Side* side : {&boris, &vera}) build(*side, true);
  }
  void TearDown() override {
    // Each service goes before its channel, and all of them before the base fixture tears down the
    // parties whose api and preferences they use.
    for (Side* side : {&anna, &boris, &vera}) {
      side->calls.reset();
      side->channel.reset();
    }
    CallCoreFixture::TearDown();
  }

  // `records`: the channel keeps what arrives for the test; otherwise the service's dispatcher
  // takes it.
  void build(Side& side, bool records, bool sealed = false) {
    // Also serves to rebuild a side in the middle of a test, as after a restart: the party with
    // its stored preferences stays, the channel and the service are new, and so is the call log.
    // With `sealed` the service also gets the party's `manager`, which the test of sealed messages
    // needs on both sides.
    CallParty* p = side.party;
    // The old service has to go before the next line destroys the channel it refers to.
    side.calls.reset();
    side.channel = std::make_unique<CallSignalingService>(*p->api, channelClock);
    if (records) {
      CallSignalingCallbacks callbacks;
      // Capturing the side by reference holds because the sides passed in are members of the
      // fixture and outlive their channels.
      callbacks.onMessage = [&side](const Json& message) { side.received.push_back(message); };
      side.channel->setCallbacks(callbacks);
    }
    ApiService* api = p->api.get();
    CallMediaPorts media;
    // A peer without an entry yields an empty state. The `count` check comes first because
    // `operator[]` on a map would insert an entry for a peer that was merely asked about.
    media.peerIceState = [this](int64_t peer) { return iceStates.count(peer) ? iceStates[peer] : QString(); };
    side.calls = std::make_unique<CallService>(
        CallService::Collaborators{*p->api,
                                   *p->deviceIds,
                                   probe,
                                   clock,
                                   *side.channel,
                                   sealed ? p->manager.get() : nullptr,
                                   &remoteLogger(),
                                   CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                         [p] { return std::optional<QString>(p->slot); }},
                                   [api] { return api->token(); },
                                   media,
                                   CallSignalingSender::Transport{},
                                   {},
                                   {},
                                   p->prefs.get(),
                                   {},
                                   {}});
  }
  // A call of `chatId` started by Anna.
  QString startCall(int64_t chatId, Json fields = Json::object()) {
    return callsHere.startCall(anna.party->slot, chatId, std::move(fields));
  }
  // Token, join and the relay, as the start and the accept do them; `caller` accepts an invite
  // of that account, none starts the call.
  void enter(Side& side, const QString& callId, int64_t chatId, bool group = false,
             std::optional<int64_t> caller = std::nullopt) {
    // The two ways in differ in who counts as the other side: an accepted call is told its caller,
    // an outgoing one starts without knowing a peer and learns of him when he joins the relay.
    if (caller)
      side.calls->beginAcceptedCall(callId, chatId, group, *caller);
    else
      side.calls->beginOutgoingCall(callId, chatId, group);
    // The phase is set by hand since the start and accept flows, which would do it, are bypassed.
    // A side therefore leaves `enter` in `connecting`, with that phase's watchdog running.
    side.calls->setPhase(CallPhase::connecting);
    // Each step is run to its end before the next one starts, so on return the side has its token,
    // is joined on the server and has been through the relay connect.
    runTask(side.calls->joinFlow().issueCallToken());
    runTask(side.calls->joinFlow().joinCall());
    runTask(side.calls->connectSignaling());
  }
  int64_t directCall() {
    const int64_t chatId = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
    // The third account may reach the call's relay, yet the server allows the call to two.
    callId = startCall(chatId, Json{{"allowed_participants", Json::array({anna.party->userId, boris.party->userId})}});
    // Added after the start, so the member list that lets her onto the relay has three accounts
    // while `allowed_participants` still names two. Tests use the gap to have her speak in a call
    // she does not belong to.
    callsHere.call(callId)->members.push_back(vera.party->slot);
    return chatId;
  }
  // Boris's group call with Anna and Vera, Anna's service in it as an invitee.
  void enterGroupCallOfBoris() {
    const int64_t chatId =
        chats.createChat(boris.party->slot, {anna.party->slot, vera.party->slot}, QStringLiteral("group"));
    callId = callsHere.startCall(boris.party->slot, chatId);
    // Boris and Vera do not enter the relay here; the tests that use this call hand their messages
    // to Anna's service directly.
    build(anna, false);
    // Naming Boris as the caller is what makes him the host in Anna's state, which decides whose
    // hangup, decline or removal counts for the whole call.
    enter(anna, callId, chatId, true, boris.party->userId);
  }
  // The message goes out through the sender's own service and needs no `userId`: the relay stamps
  // the sender on it.
  void send(Side& from, Json message) { from.calls->signaling().sendSignalingMessage(std::move(message)); }
  bool annaLogged(const QString& part) const { return anna.calls->log().linesWith(part) > 0; }

  ManualClock channelClock;
  // ICE state by user id, as the media would report it; read by the port set up in `build`.
  std::map<int64_t, QString> iceStates;
  // Set by `directCall` and `enterGroupCallOfBoris`; a test that calls neither has to supply its
  // own id.
  QString callId;
  Side anna;
  Side boris;
  Side vera;
};

// The other party's hangup through the relay ends the call here; a third account's, which the
// relay carries just the same, does not.
TEST_F(CallServiceTest, OnlyTheOtherPartysHangupEndsADirectCall) {
  const int64_t chatId = directCall();
  build(anna, false);
  enter(anna, callId, chatId);
  enter(boris, callId, chatId, false, anna.party->userId);
  enter(vera, callId, chatId, false, anna.party->userId);
  // Vera is on the relay, not in the call the server holds: her join is not taken.
  ASSERT_TRUE(waitUntil([&] {
    return anna.calls->state().joinedPeers.count(boris.party->userId) &&
           annaLogged(
               QStringLiteral("⚠️ user-joined от user %1 проигнорирован").arg(vera.party->userId));
  }));
  EXPECT_EQ(anna.calls->state().joinedPeers.count(vera.party->userId), 0u);
  // The direct peer is settled by the join that was accepted, and Vera's attempt has not replaced
  // him.
  EXPECT_EQ(anna.calls->state().directPeerUserId, boris.party->userId);

  send(vera, Json{{"type", "hangup"}});
  // Sent behind the hangup on the same channel. Once the refusal of this decline is in the log,
  // the hangup has been judged as well, so the phase checked below is the one left by both.
  send(vera, Json{{"type", "decline"}, {"reason", "busy"}});
  ASSERT_TRUE(waitUntil([&] {
    return annaLogged(QStringLiteral("⚠️ decline ignored: user %1 is not the other party").arg(vera.party->userId));
  }));
  EXPECT_TRUE(
      annaLogged(QStringLiteral("⚠️ hangup ignored: user %1 is not the other party").arg(vera.party->userId)));
  EXPECT_EQ(anna.calls->state().phase, CallPhase::connecting);

  send(boris, Json{{"type", "hangup"}});
  ASSERT_TRUE(waitUntil([&] { return anna.calls->state().phase == CallPhase::ended; }));
  // The emptiness is checked first, so the optional is not dereferenced when no id is left; either
  // form counts as no current call.
  EXPECT_TRUE(anna.calls->state().callId == std::nullopt || anna.calls->state().callId->isEmpty());
}

// Terminal messages of a group call, as the channel hands them (sender stamped or missing).
TEST_F(CallServiceTest, InAGroupCallTheHostEndsItAndAMemberOnlyLeaves) {
  enterGroupCallOfBoris();
  ASSERT_EQ(anna.calls->state().hostUserId, boris.party->userId);
  CallService& calls = *anna.calls;
  // Bypasses the relay, which would stamp a real sender, so a message can lack one or name a
  // stranger. The task is run to its end, so the checks after a delivery need no waiting.
  const auto deliver = [&](Json message) { runTask(calls.handleSignalingMessage(std::move(message))); };
  // Vera has to be in `joinedPeers` first, or her removal further down would show nothing.
  deliver(Json{{"type", "user-joined"}, {"userId", vera.party->userId}});
  ASSERT_EQ(calls.state().joinedPeers.count(vera.party->userId), 1u);

  // Three terminal messages that must not end the call: one without a sender, one naming Anna
  // herself and one from a user who is not in the call.
  deliver(Json{{"type", "hangup"}});
  deliver(Json{{"type", "decline"}, {"userId", anna.party->userId}});
  deliver(Json{{"type", "hangup"}, {"userId", 424242}});
  EXPECT_EQ(calls.state().phase, CallPhase::connecting);
  EXPECT_TRUE(annaLogged("⚠️ hangup ignored: no sender"));
  EXPECT_TRUE(annaLogged("⚠️ hangup ignored: user 424242 is not in this call"));

  // The sender is given as text this time, which counts the same as a number: Vera is recognised
  // and taken out while the call goes on.
  deliver(Json{{"type", "hangup"}, {"userId", QString::number(vera.party->userId).toStdString()}});
  EXPECT_EQ(calls.state().phase, CallPhase::connecting);
  EXPECT_EQ(calls.state().joinedPeers.count(vera.party->userId), 0u);
  EXPECT_TRUE(annaLogged(QStringLiteral("👋 Участник %1 покинул звонок (hangup)").arg(vera.party->userId)));

  // The same message type as Vera's, but from the host, so it ends the call for Anna instead of
  // taking out one member.
  deliver(Json{{"type", "hangup"}, {"userId", boris.party->userId}});
  EXPECT_EQ(calls.state().phase, CallPhase::ended);
}

// A decline in a group call speaks as the sender's hangup would: a member's takes only that member
// out, the host's ends the call.
TEST_F(CallServiceTest, AGroupHostsDeclineEndsTheCallAsItsHangupDoes) {
  enterGroupCallOfBoris();
  CallService& calls = *anna.calls;
  const auto deliver = [&](Json message) { runTask(calls.handleSignalingMessage(std::move(message))); };
  deliver(Json{{"type", "user-joined"}, {"userId", vera.party->userId}});
  ASSERT_EQ(calls.state().joinedPeers.count(vera.party->userId), 1u);

  // The reason "busy" does not matter for the outcome; what counts is that the sender is a member
  // and not the host.
  deliver(Json{{"type", "decline"}, {"userId", vera.party->userId}, {"reason", "busy"}});
  EXPECT_EQ(calls.state().phase, CallPhase::connecting);
  EXPECT_EQ(calls.state().joinedPeers.count(vera.party->userId), 0u);

  deliver(Json{{"type", "decline"}, {"userId", boris.party->userId}, {"reason", "declined"}});
  EXPECT_EQ(calls.state().phase, CallPhase::ended);
  EXPECT_TRUE(annaLogged(QStringLiteral("📵 Организатор %1 отклонил звонок").arg(boris.party->userId)));
}

// The other party of a connected direct call going from the relay is a connection to restore,
// not the end of the call; before the call connected it is a member who left.
TEST_F(CallServiceTest, ThePeerLeavingAConnectedDirectCallIsWaitedFor) {
  struct Case {
    CallPhase before;
    CallPhase after;
  };
  // Both passes run in one test, each with a new call and rebuilt services. The fresh log is why
  // exactly one `CALL_PARTICIPANT_LEFT` can be expected each time.
  for (const Case c :
       {Case{CallPhase::connected, CallPhase::reconnecting}, Case{CallPhase::preparing, CallPhase::preparing}}) {
    SCOPED_TRACE(callPhaseName(c.before).toStdString());
    const int64_t chatId = directCall();
    build(anna, false);
    build(boris, true);
    enter(anna, callId, chatId);
    enter(boris, callId, chatId, false, anna.party->userId);
    ASSERT_TRUE(waitUntil([&] { return anna.calls->state().joinedPeers.count(boris.party->userId) == 1; }));
    if (c.before == CallPhase::connected)
      anna.calls->setPhase(CallPhase::connected);
    else {
      // Goes through `ended` because ended to preparing is an allowed change, then begins the same
      // call again. Setting the phase does not close the relay connection, so Boris's departure
      // still reaches Anna afterwards.
      anna.calls->setPhase(CallPhase::ended);
      anna.calls->beginOutgoingCall(callId, chatId, false);
      anna.calls->setPhase(CallPhase::preparing);
    }
    // Cleaning up Boris's service takes him off the relay, and the server tells Anna that he left;
    // no hangup is sent to her by the test.
    runTask(boris.calls->cleanupInternal(CallPhase::ended));
    ASSERT_TRUE(waitUntil([&] { return anna.calls->log().eventsNamed("CALL_PARTICIPANT_LEFT") == 1; }));
    EXPECT_EQ(anna.calls->state().phase, c.after);
    const bool waited = c.after == CallPhase::reconnecting;
    // A peer who is waited for stays in `joinedPeers`, one who left before the call connected is
    // taken out.
    EXPECT_EQ(anna.calls->state().joinedPeers.count(boris.party->userId), waited ? 1u : 0u);
    EXPECT_EQ(annaLogged(QStringLiteral("📡 Собеседник %1 временно недоступен").arg(boris.party->userId)), waited);
  }
}

TEST_F(CallServiceTest, TheEnvelopeSenderIsANumberOrNumericTextAndNothingElse) {
  struct Case {
    Json message;
    std::optional<int64_t> sender;
  };
  const std::vector<Case> cases{
      {Json{{"type", "x"}, {"userId", "5"}}, 5},
      {Json{{"type", "x"}, {"userId", 5}}, 5},
      {Json{{"type", "x"}, {"userId", "x"}}, std::nullopt},
      {Json{{"type", "x"}, {"payload", {{"userId", 7}}}}, 7},
      {Json{{"type", "x"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dumpJson(c.message).toStdString());
    // Messages come with a nested `payload` or with their fields at the top level; in the second
    // case the message serves as its own payload. For {"payload": {"userId": 7}} the envelope has
    // no id and the answer is 7, while the text "x" gives no sender at all.
    const Json& payload = c.message.contains("payload") ? c.message["payload"] : c.message;
    EXPECT_EQ(CallSignalingDispatcher::senderOf(c.message, payload), c.sender);
  }
}

// A sender that is there but no user id is nobody the server listed: every branch that takes a
// message without a sender as the server's word drops it, and asks the server nothing.
TEST_F(CallServiceTest, ASenderThatIsNoUserIdSpeaksForNobody) {
  const int64_t chatId = directCall();
  build(anna, false);
  enter(anna, callId, chatId);
  enter(boris, callId, chatId, false, anna.party->userId);
  CallService& calls = *anna.calls;
  ASSERT_TRUE(waitUntil([&] { return calls.state().joinedPeers.count(boris.party->userId) == 1; }));
  calls.setPhase(CallPhase::connected);
  // Moves past the time in which an earlier answer of the server may be reused. Without this, an
  // unchanged request count could just mean that a check was answered from that earlier reply.
  clock.advance(CallSignalingDispatcher::kConfirmationReuse);
  const int64_t a = anna.party->userId, b = boris.party->userId, v = vera.party->userId;
  const QString path = QStringLiteral("/api/v1/webrtc/calls/") + callId;
  const int asked = service.countOf("GET", path);
  // This and `participants` below are copies taken before the messages, so they can be compared
  // with the state after each one.
  const std::set<int64_t> allowed = calls.state().allowedParticipantIds;
  ASSERT_EQ(allowed, (std::set<int64_t>{a, b}));
  const auto participants = calls.state().participants;
  // Each message would do something if its sender were ignored: the first would turn the call into
  // a group and admit Vera, the `user-left` names Boris in its payload, and the removal names Anna
  // herself. All carry the sender "x", which is present but is no id.
  const std::vector<Json> unknown{
      Json{{"type", "call_updated"},
           {"userId", "x"},
           {"payload", {{"call_type", "group"}, {"allowed_participants", Json::array({a, b, v})}}}},
      Json{{"type", "participants-list"}, {"userId", "x"}, {"participants", Json::array({a, b, v})}},
      Json{{"type", "user-joined"}, {"userId", "x"}, {"displayName", "Vera"}},
      Json{{"type", "user-left"}, {"userId", "x"}, {"payload", {{"userId", b}}}},
      Json{{"type", "participant-removed"}, {"userId", "x"}, {"payload", {{"removed_user_id", a}}}},
      Json{{"type", "transport-capabilities"}, {"userId", "x"}, {"supports_quic", true}},
  };
  for (const Json& message : unknown) {
    SCOPED_TRACE(dumpJson(message).toStdString());
    const int refused = calls.dispatcher().refusedMessages();
    runTask(calls.handleSignalingMessage(message));
    // One refusal per message shows that the dispatcher itself turned it down; an unchanged state
    // alone could also come from a message that had no effect.
    EXPECT_EQ(calls.dispatcher().refusedMessages(), refused + 1);
    EXPECT_EQ(calls.state().phase, CallPhase::connected);
    EXPECT_FALSE(calls.state().isGroupCall);
    EXPECT_EQ(calls.state().allowedParticipantIds, allowed);
    EXPECT_EQ(calls.state().participants, participants);
    EXPECT_EQ(calls.state().joinedPeers, std::set<int64_t>{b});
    // Taking the `user-left` at its word would have begun the grace period for a direct peer who
    // left.
    EXPECT_FALSE(calls.membership().directPeerLeftGraceActive());
    EXPECT_EQ(service.countOf("GET", path), asked);
    // No request now, and none put off until later either.
    EXPECT_FALSE(calls.dispatcher().followUpQuestionArmed());
  }
  EXPECT_TRUE(annaLogged(QStringLiteral(
      "⚠️ participant_removed от неизвестного отправителя проигнорирован")));
}

// A removal named by someone who is neither the server, the host nor the removed user is first
// checked against the call the server holds.
TEST_F(CallServiceTest, ARemovalByAnotherMemberIsConfirmedWithTheServer) {
  enterGroupCallOfBoris();
  CallService& calls = *anna.calls;
  const QString path = QStringLiteral("/api/v1/webrtc/calls/") + callId;
  const int before = service.countOf("GET", path);
  // Vera is a member but not the host, and the user she names is not herself, so her word alone is
  // not enough.
  const Json byVera{{"type", "participant-removed"},
                    {"userId", vera.party->userId},
                    {"payload", {{"removed_user_id", boris.party->userId}}}};

  // The server still lists Boris, so the message costs one request and changes nothing.
  runTask(calls.handleSignalingMessage(byVera));
  EXPECT_EQ(service.countOf("GET", path), before + 1);
  EXPECT_TRUE(calls.state().allowedParticipantIds.count(boris.party->userId));
  EXPECT_TRUE(annaLogged("⚠️ participant_removed ignored"));

  // Once the server no longer lists him, the same word is acted on; within a second of the last
  // answer it would be judged by that answer again.
  callsHere.call(callId)->extra["allowed_participants"] = Json::array({anna.party->userId, vera.party->userId});
  // The server's list was changed on the line above; the clock has to pass the reuse time for the
  // service to ask again and see it.
  clock.advance(CallSignalingDispatcher::kConfirmationReuse);
  runTask(calls.handleSignalingMessage(byVera));
  EXPECT_FALSE(calls.state().allowedParticipantIds.count(boris.party->userId));

  // The host's word needs no check; naming the own user ends the call.
  const int checks = service.countOf("GET", path);
  // Boris is off the allowed list by now, yet he is still the host, so his word counts without a
  // request. The type is spelled with an underscore here and is taken the same as the hyphenated
  // form above.
  runTask(calls.handleSignalingMessage(Json{{"type", "participant_removed"},
                                            {"userId", boris.party->userId},
                                            {"payload", {{"removed_user_id", anna.party->userId}}}}));
  EXPECT_EQ(service.countOf("GET", path), checks);
  EXPECT_TRUE(annaLogged("🚪 Вас отключили от группового звонка"));
  EXPECT_EQ(calls.state().phase, CallPhase::ended);
}

// A peer's quality policy is not taken from the peer: it only makes the service ask the server.
TEST_F(CallServiceTest, AQosPolicyUpdateOnlyAsksTheServerAndCriticalPeerEventsAreReported) {
  const int64_t chatId = directCall();
  build(anna, false);
  enter(anna, callId, chatId);
  const QString path = QStringLiteral("/api/v1/webrtc/calls/%1/qos-policy").arg(callId);
  // Boris is not on the relay in this test; the message merely names him. Its absurdly high
  // revision would be visible below if it had been adopted, but the policy ends up with the
  // server's revision 1.
  runTask(anna.calls->handleSignalingMessage(
      Json{{"type", "qos-policy-update"}, {"userId", boris.party->userId}, {"payload", {{"revision", 999999999}}}}));
  EXPECT_EQ(service.countOf("GET", path), 1);
  // What is applied is the server's policy, under the source "signaling".
  ASSERT_TRUE(anna.calls->qos().policy());
  EXPECT_EQ(anna.calls->qos().policy()->revision, 1);
  EXPECT_TRUE(annaLogged("📶 QoS policy[signaling]: profile=balanced, routing=mesh, relay=false, rev=1"));

  // A peer's critical security event goes to the server as the peer's, other severities do not.
  for (const char* severity : {"warning", "CRITICAL"})
    runTask(anna.calls->handleSignalingMessage(Json{{"type", "security-event"},
                                                    {"userId", boris.party->userId},
                                                    {"payload", {{"event", "key_mismatch"}, {"severity", severity}}}}));
  // The report is sent in the background, so it has to be waited for. Had the "warning" event been
  // reported as well, it would have come first, and the checks on entry 0 would show it.
  ASSERT_TRUE(waitUntil([&] { return callsHere.call(callId)->securityEvents.size() == 1; }));
  const Json& reported = callsHere.call(callId)->securityEvents[0];
  EXPECT_EQ(reported["event"], "remote_critical_security_event");
  // The peer wrote "CRITICAL": the severity is matched without regard to case and passed on in
  // lower case.
  EXPECT_EQ(reported["severity"], "critical");
  // The peer's event name is moved into the details next to his id, so the server can tell a
  // relayed report from an event of Anna's own device.
  EXPECT_EQ(reported["details"], (Json{{"from_user_id", boris.party->userId}, {"remote_event", "key_mismatch"}}));
  EXPECT_TRUE(reported.contains("device_id"));
}

// While an accepted call's media is prepared an `e2e_signaling` waits; replayed after the flush,
// its inner message speaks with the sender the relay stamped on the envelope, whatever it claims.
TEST_F(CallServiceTest, HeldE2eSignalingIsReplayedWithTheOuterSender) {
  const int64_t chatId = directCall();
  build(anna, false, true);
  build(boris, true, true);
  // The roles are turned round locally: Anna's side accepts and Boris's starts, although the
  // server has the call as hers. Holding messages back belongs to an accepted call, and it is
  // Anna's service that holds them.
  enter(anna, callId, chatId, false, boris.party->userId);
  enter(boris, callId, chatId);
  // The hold has to be in place before the message is sent, or it would be handled on arrival.
  anna.calls->dispatcher().holdIncomingMediaSignaling(true);

  // Sealed as the channel seals anything for one participant.
  runTask(boris.channel->sendE2E(Json{{"type", "hangup"}, {"userId", 999}}, anna.party->userId));
  ASSERT_TRUE(waitUntil([&] { return anna.calls->dispatcher().pendingIncomingMediaSignaling().size() == 1; }));
  EXPECT_TRUE(annaLogged("📨 Incoming signaling queued until media ready: type=e2e_signaling"));
  EXPECT_EQ(anna.calls->state().phase, CallPhase::connecting);

  // The hold is lifted first and the queue is replayed after it.
  anna.calls->dispatcher().holdIncomingMediaSignaling(false);
  runTask(anna.calls->dispatcher().flushPendingIncomingMediaSignaling());
  EXPECT_TRUE(annaLogged("📨 Flushing pending incoming signaling: 1 item(s), reason=accept_media_ready"));
  EXPECT_TRUE(annaLogged("🔓 E2E Signaling: внутренний тип=hangup"));
  // The inner message claims user 999, who is not the other party, and a stranger's hangup is
  // ignored in a direct call. That the call ended shows the hangup was judged as coming from
  // Boris.
  EXPECT_EQ(anna.calls->state().phase, CallPhase::ended);
}

TEST_F(CallServiceTest, ThePendingQueueKeepsTwentyFourAndDropsStaleOnes) {
  build(anna, false);
  CallSignalingDispatcher& dispatcher = anna.calls->dispatcher();
  dispatcher.holdIncomingMediaSignaling(true);
  // The message with n = 0 waits from second 0; the loop below adds n = 1 to 24 at second 1. That
  // makes 25 for a queue of 24, so n = 0 is pushed out and n = 1 is at the front.
  runTask(anna.calls->handleSignalingMessage(Json{{"type", "offer"}, {"n", 0}}));
  clock.advance(std::chrono::seconds(1));
  for (int n = 1; n <= CallSignalingDispatcher::kPendingCapacity; ++n)
    runTask(anna.calls->handleSignalingMessage(Json{{"type", "ice-candidate"}, {"n", n}}));
  ASSERT_EQ(dispatcher.pendingIncomingMediaSignaling().size(), 24u);
  EXPECT_EQ(dispatcher.pendingIncomingMediaSignaling().front().message["n"], 1) << "the oldest went";
  // Not media signaling: never held.
  runTask(anna.calls->handleSignalingMessage(Json{{"type", "routing-preference"}, {"mode", "relay"}}));
  EXPECT_EQ(dispatcher.pendingIncomingMediaSignaling().size(), 24u);

  // Once the media is ready, what waited more than twenty seconds goes unplayed: the 23 held since
  // the first second, 21 s old by then, not the one held 6 s before.
  clock.advance(std::chrono::seconds(15));
  // Added at second 16 to a full queue, it pushes out n = 1. The queue now holds 23 messages from
  // second 1 (n = 2 to 24) and this one.
  runTask(anna.calls->handleSignalingMessage(Json{{"type", "offer"}, {"n", 25}}));
  ASSERT_EQ(dispatcher.pendingIncomingMediaSignaling().front().message["n"], 2);
  // The clock reaches second 22: the 23 older messages have waited 21 s and are dropped, the last
  // has waited 6 s and is replayed.
  clock.advance(std::chrono::seconds(6));
  dispatcher.holdIncomingMediaSignaling(false);
  runTask(dispatcher.flushPendingIncomingMediaSignaling());
  EXPECT_TRUE(dispatcher.pendingIncomingMediaSignaling().empty());
  EXPECT_TRUE(annaLogged("🧹 Pending incoming signaling drop stale: 23"));
  EXPECT_TRUE(annaLogged("📨 Flushing pending incoming signaling: 1 item(s)"));

  // Ending the call drops what waits, unplayed.
  dispatcher.holdIncomingMediaSignaling(true);
  runTask(anna.calls->handleSignalingMessage(Json{{"type", "answer"}}));
  ASSERT_EQ(dispatcher.pendingIncomingMediaSignaling().size(), 1u);
  // Clears the queue directly, while the hold is still on and with no replay.
  dispatcher.dropPendingIncomingMediaSignaling();
  EXPECT_TRUE(dispatcher.pendingIncomingMediaSignaling().empty());
}

// --- phase rules ---------------------------------------------------------------------------------

TEST_F(CallServiceTest, TheTransitionTable) {
  struct Case {
    CallPhase from;
    CallPhase to;
    bool allowed;
  };
  using P = CallPhase;
  // Staying in the same phase is not an allowed change either. A finished call, ended or failed,
  // can go on to `preparing`, as a new call does, but not straight to `connecting` or from failed
  // to ended.
  for (const Case& c : std::vector<Case>{{P::idle, P::connected, false},
                                         {P::ended, P::connecting, false},
                                         {P::failed, P::ended, false},
                                         {P::connected, P::connected, false},
                                         {P::ended, P::preparing, true},
                                         {P::failed, P::preparing, true},
                                         {P::ringingIn, P::preparing, true},
                                         {P::connected, P::reconnecting, true},
                                         {P::reconnecting, P::connecting, false}}) {
    SCOPED_TRACE((callPhaseName(c.from) + " -> " + callPhaseName(c.to)).toStdString());
    EXPECT_EQ(CallStateMachineShadow::isTransitionAllowed(c.from, c.to), c.allowed);
  }
}

TEST_F(CallServiceTest, ForbiddenChangesAreWarnedOrRefusedByMode) {
  struct Case {
    bool enforce;
    bool strict;
    bool allowListed;
    CallPhase after;
    const char* level;  // where the violation goes
  };
  for (const Case& c : std::vector<Case>{{true, false, false, CallPhase::connecting, "warning"},
                                         {false, false, false, CallPhase::connecting, "warning"},
                                         {true, true, true, CallPhase::connected, "error"}}) {
    SCOPED_TRACE(std::string(c.level) + (c.strict ? " strict" : ""));
    DeploymentSettings deployment;
    // The slot is listed in lower case to show that the allow-list match ignores case; the
    // assertion after the build would fail if strict mode had been switched off.
    if (c.allowListed) deployment.strictStateMachineSlotIds = {anna.party->slot.toLower()};
    DeploymentSettings::apply(deployment);
    anna.party->prefs->setBool(QStringLiteral("calls_enforce_state_machine"), c.enforce);
    anna.party->prefs->setBool(QStringLiteral("calls_enforce_state_machine_strict"), c.strict);
    // Built after the deployment and the preferences are in place, because the service loads them
    // as it is constructed.
    build(anna, false);
    ASSERT_EQ(anna.calls->securityPrefs().enforceStateMachineStrict(), c.strict);
    anna.calls->beginOutgoingCall(QStringLiteral("c1"), 7, false);
    anna.calls->setPhase(CallPhase::preparing);
    anna.calls->setPhase(CallPhase::connecting);
    // The reason goes into a log line of key=value pairs, so runs of whitespace become one
    // underscore: two spaces and a tab turn this text into "media_ready_now".
    anna.calls->setPhase(CallPhase::connected, QStringLiteral("media  ready\tnow"));
    // Capturing starts after the permitted changes, so the counts below belong to the forbidden
    // one alone.
    LogCapture log;
    const int violations = anna.calls->phaseGuard().violationCount();
    // Connected back to connecting is forbidden. In the first two cases it is counted and warned
    // about but still made; under strict enforcement the phase stays `connected` and the violation
    // is logged as an error.
    anna.calls->setPhase(CallPhase::connecting, QStringLiteral("flap"));
    EXPECT_EQ(anna.calls->state().phase, c.after);
    EXPECT_EQ(anna.calls->phaseGuard().violationCount(), violations + 1);
    const QStringList& violationsLogged = std::string(c.level) == "error" ? log.errors() : log.warnings();
    EXPECT_EQ(
        violationsLogged.filter("CALL_PHASE_VIOLATION call_id=c1 from=connected to=connecting reason=flap").size(), 1);
    EXPECT_EQ(log.errors().filter("CALL_PHASE_ENFORCE_BLOCKED call_id=c1 from=connected to=connecting").size(),
              c.strict ? 1 : 0);
    EXPECT_TRUE(annaLogged("CALL_PHASE_TRANSITION call_id=c1 from=connecting to=connected reason=media_ready_now"));
    // A refused change leaves no transition line, as the phase did not move.
    EXPECT_EQ(anna.calls->log().linesWith("CALL_PHASE_TRANSITION call_id=c1 from=connected to=connecting"),
              c.strict ? 0 : 1);
  }
}

TEST_F(CallServiceTest, AChangeFromAnUnexpectedPhaseIsNeverRefused) {
  DeploymentSettings deployment;
  deployment.strictStateMachineSlotIds = {anna.party->slot};
  DeploymentSettings::apply(deployment);
  anna.party->prefs->setBool(QStringLiteral("calls_enforce_state_machine"), true);
  anna.party->prefs->setBool(QStringLiteral("calls_enforce_state_machine_strict"), true);
  build(anna, false);
  CallService& calls = *anna.calls;
  calls.beginOutgoingCall(QStringLiteral("c1"), 7, false);
  // A change started from inside the effects of another, before the shadow followed the outer one.
  bool nested = false;
  // The signal is emitted from inside `setPhase`, so the handler's own `setPhase` runs before the
  // outer one has finished. The flag makes it do so once.
  QObject::connect(&calls, &CallService::statusChanged, [&](const CallStatusUi& status) {
    if (status.phase == CallPhase::connected && !nested) {
      nested = true;
      calls.setPhase(CallPhase::connecting, QStringLiteral("nested"));
    }
  });
  calls.setPhase(CallPhase::preparing);
  LogCapture log;
  // The state already says `connected` when the handler asks for `connecting`, while the shadow
  // still stands at `preparing`. With the two disagreeing, the service logs the mismatch and lets
  // the change through, even though strict mode is on and the slot is allow-listed.
  calls.setPhase(CallPhase::connected);
  EXPECT_EQ(calls.state().phase, CallPhase::connecting);
  EXPECT_EQ(log.warnings()
                .filter("CALL_PHASE_SHADOW_MISMATCH call_id=c1 expected=preparing from=connected to=connecting")
                .size(),
            1);
  // The change is still reported as a violation, at the error level of strict mode; what is
  // missing is the block.
  EXPECT_EQ(log.errors().filter("CALL_PHASE_VIOLATION call_id=c1 from=connected to=connecting").size(), 1);
  EXPECT_TRUE(log.errors().filter("CALL_PHASE_ENFORCE_BLOCKED").isEmpty());
}

TEST_F(CallServiceTest, TheTransitionLineIsWrittenOncePerQuarterSecondAndPair) {
  build(anna, false);
  CallService& calls = *anna.calls;
  calls.beginOutgoingCall(QStringLiteral("c1"), 7, false);
  calls.setPhase(CallPhase::connected);
  calls.setPhase(CallPhase::reconnecting);
  // The same pair comes again 100 ms after its line was written, inside the quarter second, so the
  // phase changes but no second line appears. After another 300 ms the interval has passed and the
  // count becomes 2.
  clock.advance(std::chrono::milliseconds(100));
  calls.setPhase(CallPhase::connected);
  calls.setPhase(CallPhase::reconnecting);
  EXPECT_EQ(calls.log().linesWith("CALL_PHASE_TRANSITION call_id=c1 from=connected to=reconnecting"), 1);
  clock.advance(std::chrono::milliseconds(300));
  calls.setPhase(CallPhase::connected);
  calls.setPhase(CallPhase::reconnecting);
  EXPECT_EQ(calls.log().linesWith("CALL_PHASE_TRANSITION call_id=c1 from=connected to=reconnecting"), 2);
}

// --- preferences -----------------------------------------------------------------------------------

TEST_F(CallServiceTest, PolicyModesForceOnlyInTheirExactSpelling) {
  struct Case {
    const char* mode;
    bool local;
    bool effective;
    CallConstraintPolicyMode parsed;
  };
  // Spaces around the mode are trimmed, but the letters must match exactly: " forceEnabled " turns
  // the protection on over a local false, while "ForceEnabled" is unknown and leaves the local
  // false standing.
  for (const Case& c : std::vector<Case>{{" forceEnabled ", false, true, CallConstraintPolicyMode::forceEnabled},
                                         {"ForceEnabled", false, false, CallConstraintPolicyMode::useLocal},
                                         // Nothing stored switches a protection off.
                                         {"forceDisabled", true, true, CallConstraintPolicyMode::useLocal},
                                         {"whatever", true, true, CallConstraintPolicyMode::useLocal}}) {
    SCOPED_TRACE(c.mode);
    anna.party->prefs->setBool(QStringLiteral("calls_enable_pfs"), c.local);
    // The mode lives under the setting's own key with "_policy_mode" appended, beside the local
    // value that applies when nothing is forced.
    anna.party->prefs->setString(QStringLiteral("calls_enable_pfs_policy_mode"), QString::fromUtf8(c.mode));
    build(anna, false);
    EXPECT_EQ(anna.calls->effectiveValue(CallProtection::pfs), c.effective);
    EXPECT_EQ(anna.calls->policyMode(CallProtection::pfs), c.parsed);
  }
}

TEST_F(CallServiceTest, StrictEnforcementOutsideTheAllowListIsSwitchedOffAndStored) {
  DeploymentSettings deployment;
  // A slot other than Anna's makes the allow list non-empty without including her.
  deployment.strictStateMachineSlotIds = {QStringLiteral("ZZ99ZZ")};
  DeploymentSettings::apply(deployment);
  anna.party->prefs->setBool(QStringLiteral("calls_enforce_state_machine_strict"), true);
  build(anna, false);
  EXPECT_FALSE(anna.calls->canUseStrictCallStateMachine());
  EXPECT_FALSE(anna.calls->securityPrefs().enforceStateMachineStrict());
  // The stored true is overwritten as well, so the next build of the service reads the setting as
  // off.
  EXPECT_EQ(anna.party->prefs->getBool(QStringLiteral("calls_enforce_state_machine_strict")), false);
  EXPECT_TRUE(annaLogged(
      "ℹ️ Enforce state machine (строгий) отключён: устройство не в allowlist"));
}

TEST_F(CallServiceTest, APolicyReloadWaitsForTheCallToEnd) {
  build(anna, false);
  CallService& calls = *anna.calls;
  calls.beginOutgoingCall(QStringLiteral("c1"), 7, false);
  calls.setPhase(CallPhase::connected);
  anna.party->prefs->setString(QStringLiteral("calls_strict_e2ee_policy_mode"), QStringLiteral("forceEnabled"));
  // The false says the reload was put off because a call is running. The stored mode has changed,
  // but the effective value stays as it was for this call.
  EXPECT_FALSE(runTask(calls.reloadTransportPrefsFromPolicy(QStringLiteral("policy_push"))));
  EXPECT_FALSE(calls.effectiveValue(CallProtection::strictE2eeCalls));
  EXPECT_TRUE(annaLogged(
      "ℹ️ Remote network policy будет применена к следующему звонку (policy_push)"));
  // Once the call has been cleaned up, the same request is carried out and the forced mode takes
  // effect.
  runTask(calls.cleanupInternal(CallPhase::ended));
  EXPECT_TRUE(runTask(calls.reloadTransportPrefsFromPolicy(QStringLiteral("call_finished"))));
  EXPECT_TRUE(calls.effectiveValue(CallProtection::strictE2eeCalls));
}

// The QUIC permission and the capability probe read the settings as last loaded: a change in the
// settings screen, or the network policy's reload between calls, steers the next decision.
TEST_F(CallServiceTest, TheQuicSwitchesAndProbeTimeoutsFollowEachReload) {
  build(anna, false);
  CallService& calls = *anna.calls;
  platform::Preferences& prefs = *anna.party->prefs;
  // This reference is kept across both reloads: they change what the same object answers and do
  // not replace it.
  CallQuicPermission& permission = calls.transport().permission();
  calls.beginOutgoingCall(QStringLiteral("g1"), 7, true);
  EXPECT_FALSE(permission.isQuicAllowedForCurrentCall()) << "a group call is refused by default";
  EXPECT_EQ(calls.transport().negotiator().directProbeTimeout(), std::chrono::milliseconds(3000));

  prefs.setBool(QStringLiteral("calls_media_direct_audio_only"), false);
  prefs.setBool(QStringLiteral("calls_disable_quic_for_group_calls"), false);
  prefs.setInt(QStringLiteral("calls_quic_capability_probe_timeout_ms"), 4500);
  // The first route for a change: a plain reload, which is applied even though the group call "g1"
  // is still active.
  calls.reloadCallSecurityPrefs();
  EXPECT_TRUE(permission.isQuicAllowedForCurrentCall());
  EXPECT_EQ(calls.transport().negotiator().directProbeTimeout(), std::chrono::milliseconds(4500));

  // The second route, the policy reload, is put off during a call, so the call has to be over
  // before it can return true.
  runTask(calls.cleanupInternal(CallPhase::ended));
  prefs.setBool(QStringLiteral("calls_disable_quic_for_group_calls"), true);
  EXPECT_TRUE(runTask(calls.reloadTransportPrefsFromPolicy(QStringLiteral("policy_push"))));
  calls.beginOutgoingCall(QStringLiteral("g2"), 7, true);
  EXPECT_FALSE(permission.isQuicAllowedForCurrentCall());
  EXPECT_EQ(permission.quicTransportRestrictionReasonForCurrentCall(),
            QStringLiteral("QUIC для групповых звонков отключён remote policy."));
}

// A load of the settings says nothing of what calls run on: the channel and the media pipeline
// report that themselves, and a fallback they reported stays.
TEST_F(CallServiceTest, LoadingTheSettingsLeavesTheReportedTransportAlone) {
  // The fallback is reported before the service exists, so an overwrite either by the load during
  // construction or by the explicit reload would show in the status read afterwards.
  QuicRuntimeStatus::Changes fallback;
  fallback.fallbackTransport = QuicTransportKind::legacy;
  for (QuicServiceKind kind : {QuicServiceKind::callsSignaling, QuicServiceKind::callsMedia})
    QuicRoutingConfig::reportRuntimeStatus(kind, QuicTransportKind::legacy,
                                           QStringLiteral("QUIC fallback: WebSocket active"), fallback);
  build(anna, false);
  anna.calls->reloadCallSecurityPrefs();
  for (QuicServiceKind kind : {QuicServiceKind::callsSignaling, QuicServiceKind::callsMedia}) {
    const QuicRuntimeStatus status = QuicRoutingConfig::runtimeStatus(kind);
    EXPECT_EQ(status.transport, QuicTransportKind::legacy);
    EXPECT_EQ(status.fallbackTransport, QuicTransportKind::legacy);
    EXPECT_EQ(status.label, QStringLiteral("QUIC fallback: WebSocket active"));
  }
}

// --- watchdogs and status ---------------------------------------------------------------------------

// Nobody answered in the ring time: the call is withdrawn on the server (the callee's devices stop
// ringing) and ends as unanswered, not as a failure.
TEST_F(CallServiceTest, ARingingCallNobodyAnswersIsWithdrawnOnTheServerAfterAMinute) {
  const int64_t chatId = directCall();
  build(anna, false);
  // The relay is not entered: the call exists on the server through `directCall`, which is enough
  // for the cancellation to be seen there.
  anna.calls->beginOutgoingCall(callId, chatId, false);
  anna.calls->setPhase(CallPhase::ringingOut);
  EXPECT_EQ(anna.calls->callStatus().compactLabel(), QStringLiteral("Звоним..."));
  EXPECT_TRUE(annaLogged("🧯 Watchdog phase armed: phase=ringingOut, timeout=60s"));
  // A repeated sync does not restart the minute.
  clock.advance(std::chrono::seconds(30));
  // At 30 s the watchdog is told of the phase it is already timing. If that restarted the 60 s,
  // another 30 s would not be enough and the wait below would fail.
  anna.calls->watchdog().sync(CallPhase::ringingOut);
  ASSERT_TRUE(advanceWhenArmed(clock, std::chrono::seconds(30)));
  ASSERT_TRUE(waitUntil([&] { return anna.calls->state().phase == CallPhase::ended; }));
  EXPECT_TRUE(annaLogged("🧯 Watchdog phase timeout: phase=ringingOut, elapsed=60s"));
  EXPECT_TRUE(
      annaLogged("🧯 Watchdog: нет ответа за 60s, отменяем звонок на сервере"));
  // An unanswered call takes its own way out, without the forced cleanup.
  EXPECT_FALSE(annaLogged("forced cleanup"));
  EXPECT_EQ(callsHere.call(callId)->status, QStringLiteral("cancelled"));
  EXPECT_EQ(anna.calls->state().endedDetail, std::optional<QString>(QStringLiteral("no_answer")));
}

TEST_F(CallServiceTest, AConnectingCallWithLiveMediaIsConnectedByItsWatchdog) {
  const int64_t chatId = directCall();
  build(anna, false);
  enter(anna, callId, chatId);
  enter(boris, callId, chatId, false, anna.party->userId);
  ASSERT_TRUE(waitUntil([&] { return anna.calls->state().joinedPeers.count(boris.party->userId) > 0; }));
  // Live media is claimed by this text alone, which the service gets through the `peerIceState`
  // port; the phase is still `connecting` from `enter`.
  iceStates[boris.party->userId] = QStringLiteral("RTCIceConnectionState.RTCIceConnectionStateConnected");
  ASSERT_TRUE(advanceWhenArmed(clock, std::chrono::seconds(70)));
  ASSERT_TRUE(waitUntil([&] { return anna.calls->state().phase == CallPhase::connected; }));
  // The reason records that it was the watchdog, not an event of the media, that moved the call
  // on. It then stands down, as there is no connecting phase left to guard.
  EXPECT_EQ(anna.calls->state().lastPhaseReason, QStringLiteral("connecting_watchdog_media_ready"));
  EXPECT_FALSE(annaLogged("выполняем forced cleanup"));
  EXPECT_FALSE(anna.calls->watchdog().isArmed());
}

// A stay in reconnecting without healthy media escalates: after 30 s to the first stage (network
// recovery), 30 s later to the second (every peer handled as failed), and 60 s after that the call
// fails; each escalation is counted and reported.
TEST_F(CallServiceTest, AReconnectingCallEscalatesTwiceAndFailsAfterTwoMinutes) {
  const int64_t chatId = directCall();
  build(anna, false);
  // Built without any ICE state for Boris, so the service finds no healthy media at any stage and
  // keeps escalating instead of returning to `connected`.
  enter(anna, callId, chatId);
  enter(boris, callId, chatId, false, anna.party->userId);
  CallService& calls = *anna.calls;
  ASSERT_TRUE(waitUntil([&] { return calls.state().joinedPeers.count(boris.party->userId) > 0; }));
  calls.setPhase(CallPhase::connected);
  calls.setPhase(CallPhase::reconnecting);
  LogCapture remote;
  struct Stage {
    std::chrono::seconds after;
    int stage;
    const char* line;
  };
  // Each delay counts from the stage before it: the first comes at 30 s and the second at 60 s.
  // With the last wait of 60 s the call fails after 120 s in all.
  const Stage stages[] = {
      {30s, 1, "🧯 Reconnect watchdog stage1: расширяем окно восстановления"},
      {30s, 2, "🧯 Reconnect watchdog stage2: эскалация в forced relay recovery"},
  };
  for (const Stage& s : stages) {
    SCOPED_TRACE(s.stage);
    ASSERT_TRUE(advanceWhenArmedFor(clock, s.after));
    // The stage number is set once the escalation has run, so waiting for it orders the checks
    // below and the next advance of the clock.
    ASSERT_TRUE(waitUntil([&] { return calls.state().reconnectWatchdogStage == s.stage; }));
    EXPECT_EQ(calls.state().phase, CallPhase::reconnecting);
    EXPECT_EQ(calls.state().extendedReconnectEscalations, s.stage);
    EXPECT_TRUE(annaLogged(QString::fromUtf8(s.line)));
    EXPECT_EQ(remote.warningsWith(QStringLiteral("Reconnect watchdog escalated to stage%1").arg(s.stage)).size(), 1);
  }
  // Still armed for the same phase after the second stage; without that the last wait would have
  // nothing to fire.
  EXPECT_EQ(calls.watchdog().armedPhase(), std::optional<CallPhase>(CallPhase::reconnecting));
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallPhaseWatchdog::kReconnectingLast));
  ASSERT_TRUE(waitUntil([&] { return calls.state().phase == CallPhase::failed; }));
  EXPECT_TRUE(annaLogged("🧯 Reconnect watchdog stage3: восстановить связь не удалось"));
  // The final failure is no escalation, so the number of reports stays at one for each of the two
  // stages.
  EXPECT_EQ(remote.warningsWith(QStringLiteral("Reconnect watchdog escalated")).size(), 2);
}

TEST_F(CallServiceTest, StatusLabelsAndDetails) {
  const auto label = [](CallPhase phase, std::optional<QString> detail) {
    CallStatusUi status;
    status.phase = phase;
    status.detailStatus = std::move(detail);
    return status.compactLabel();
  };
  EXPECT_EQ(label(CallPhase::connected, std::nullopt), QStringLiteral("На связи"));
  // A detail made of blanks counts as none and the phase's own label is shown; a real one, as in
  // the next line, takes the label's place.
  EXPECT_EQ(label(CallPhase::connected, QStringLiteral("   ")), QStringLiteral("На связи"));
  EXPECT_EQ(label(CallPhase::reconnecting, QStringLiteral("Ждём")), QStringLiteral("Ждём"));
  EXPECT_EQ(label(CallPhase::ringingIn, std::nullopt), QStringLiteral("Входящий звонок"));
  build(anna, false);
  int published = 0;
  QObject::connect(anna.calls.get(), &CallService::statusChanged, [&](const CallStatusUi&) { ++published; });
  anna.calls->beginOutgoingCall(QStringLiteral("c1"), 7, false);
  anna.calls->setPhase(CallPhase::connecting);
  // The signaling channel is not connected yet.
  EXPECT_EQ(anna.calls->callStatus().detailStatus, QStringLiteral("Подключаем сигнализацию..."));
  const int afterConnecting = published;
  // Sets the phase it already has. The resulting status equals the last one published, so
  // listeners are not told again.
  anna.calls->setPhase(CallPhase::connecting);
  EXPECT_EQ(published, afterConnecting) << "an equal status is not published again";
}

// --- notification and the audio session --------------------------------------------------------------

TEST_F(CallServiceTest, ARequestDuringAFrameBuildArrivesAfterItOnce) {
  build(anna, false);
  int notified = 0;
  QObject::connect(anna.calls.get(), &CallService::changed, [&] { ++notified; });
  // Past the throttle of the notification its construction sent.
  clock.advance(std::chrono::milliseconds(100));
  {
    // While this scope lives a frame counts as being built. Both requests inside are held back,
    // because telling listeners now could make them change what is being drawn.
    FrameScheduler::BuildScope frame;
    anna.calls->notifyListeners();
    anna.calls->notifyListeners();
    EXPECT_EQ(notified, 0);
  }
  // The end of the frame releases the held requests, and the two arrive as a single notification.
  FrameScheduler::instance().frameRendered();
  ASSERT_TRUE(waitUntil([&] { return notified == 1; }));
  // Within 80 ms of it: one more, when the rest of the 80 ms has passed.
  for (int i = 0; i < 10; ++i) anna.calls->notifyListeners();
  EXPECT_EQ(notified, 1);
  // The ten requests above fell inside the 80 ms and were gathered into one, sent when the time
  // was up: from 1 to 2, not to 11.
  ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::milliseconds(80)));
  EXPECT_EQ(notified, 2);
}

TEST_F(CallServiceTest, AnAudioSessionWithoutAPeerDefersItsRecoveryTwice) {
  build(anna, false);
  CallService& calls = *anna.calls;
  calls.beginOutgoingCall(QStringLiteral("c1"), 7, false);
  calls.setPhase(CallPhase::connecting);
  const QString deferred = QStringLiteral("ℹ️ native_audio_session_activated: recovery deferred (peer not ready)");
  // The call is connecting but nobody has joined it, so recovery has no peer to work with. It is
  // put off now and tried once more after the delay, which is why the line is counted first once
  // and then twice.
  runTask(calls.handleNativeAudioSessionActivated(QStringLiteral("n1"), Json{{"sampleRate", 48000}}));
  EXPECT_TRUE(
      annaLogged("🔊 native_audio_session_activated source=callkit native_call_id=n1 phase=CallPhase.connecting"));
  EXPECT_EQ(calls.log().linesWith(deferred), 1);
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallService::kAudioSessionRecoveryDelay));
  EXPECT_EQ(calls.log().linesWith(deferred), 2);

  // While ringing out nothing is recovered.
  calls.setPhase(CallPhase::ended);
  calls.beginOutgoingCall(QStringLiteral("c2"), 7, false);
  calls.setPhase(CallPhase::ringingOut);
  // The same activation for a call that is still ringing out does not even reach the deferral, so
  // the count stays at 2.
  runTask(calls.handleNativeAudioSessionActivated(QStringLiteral("n2"), Json::object()));
  EXPECT_EQ(calls.log().linesWith(deferred), 2);
}

// Built with the service, the call history opens the box of the account an earlier run left in
// the store once storage is given, and keeps what it records there.
TEST_F(CallServiceTest, TheCallHistoryOpensTheBoxOfTheAccountOfTheLastRun) {
  build(anna, false);
  TempDir dir;
  auto store = platform::BoxStore::open(dir.path());
  // The id is stored with a leading space and in lower case; the history trims it and raises it to
  // upper case before using it as the account and in the name of its box.
  ASSERT_TRUE(store->openBox("cache_meta")->put("active_user_id", Json(toStd(" " + anna.party->slot.toLower()))));
  // Without storage the history has no box to open, so it stays uninitialised until the next step.
  EXPECT_FALSE(anna.calls->history().isInitialized());
  platform::BoxStore* boxes = store.get();
  anna.calls->attachHistoryStorage([boxes] { return boxes; }, nullptr);
  ASSERT_TRUE(anna.calls->history().isInitialized());
  EXPECT_EQ(anna.calls->history().activeUserId(), anna.party->slot.toUpper());

  calls::CallHistoryManager::MissedCall missed;
  missed.callId = "m1";
  missed.callerName = "Борис";
  missed.chatId = 5;
  runTask(anna.calls->history().recordMissedCall(missed));
  // The box is named after the account and the entry's key is the call id.
  EXPECT_TRUE(store->openBox("call_history_" + anna.party->slot.toUpper())->containsKey("m1"));
  EXPECT_TRUE(annaLogged("📵 Пропущенный вызов записан: Борис"));
  // The store is a local of this test, while the service lives on until `TearDown`. Disposing of
  // the service here closes the history's box before the store goes away.
  anna.calls->dispose();
  EXPECT_FALSE(store->isBoxOpen("call_history_" + anna.party->slot.toUpper()));
}

}  // namespace
