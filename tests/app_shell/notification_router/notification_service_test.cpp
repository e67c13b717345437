/*
 * Drives a notification router through its two inbound channels, the event stream (pushSse) and
 * the realtime channel (pushWs), and checks what reaches a recording call port: invites, cancels,
 * declines, updates and answers given elsewhere. A typical test sets the port's call phase or the
 * saved accounts, calls start(), pushes events and waits for a visible effect before it asserts,
 * because delivery is asynchronous. Time moves only through clock, so windows of many seconds pass
 * at once. Where nothing should happen, a test waits for a stream round trip or for a later event
 * that does leave a trace.
 */
#include "app_shell/notification_router/notification_service.h"

#include "app_shell/notification_router/call_suppression_memory.h"
#include "notification_service_fixture.h"
#include "support/clock_waits.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tamrix::CallInvite;
using tamrix::CallPhase;
using tamrix::Json;
using namespace tamrix::testing;

using NotificationServiceCalls = NotificationServiceFixture;

// User 7 is the one the account gate accepts here, so tests about other recipients build their own
// payload. The type sits inside the object, which is the form pushSse takes.
const Json kInvite{{"type", "call_invite"}, {"call_id", "c1"}, {"chat_id", 5}, {"recipient_user_id", 7}};

// Works on a copy, so the shared kInvite keeps its type. The realtime channel takes the event name
// as a separate argument: {type, call_id} is sent as "call_invite" plus {call_id}.
Json dataOf(Json event) {
  event.erase("type");
  return event;
}

TEST_F(NotificationServiceCalls, OneInviteOnBothChannelsReachesTheCallServiceOnceAndAgainAfter12Seconds) {
  start();
  LogCapture logs;
  pushSse(kInvite);
  ASSERT_TRUE(waitUntil([&] { return port.received.size() == 1; }));
  pushWs("call_invite", dataOf(kInvite));
  // The port already holds one invite before the copy arrives, so only this warning proves that
  // the copy has been judged. Without the wait, the count below could pass too early.
  ASSERT_TRUE(waitUntil([&] { return !logs.warningsWith("пропускаем дубль call_invite (c1) из ws").isEmpty(); }))
      << "the realtime copy was not seen as the same invite";
  EXPECT_EQ(port.received.size(), 1u);
  EXPECT_EQ(port.received.front().callId, "c1");
  EXPECT_EQ(port.received.front().chatId, 5);
  ASSERT_TRUE(service->pendingInvitePayload());
  EXPECT_EQ(service->readLastPushInfo().value_or(Json())["callId"], "c1");

  // 13 s later the same invite is news again.
  clock.advance(13s);
  pushWs("call_invite", dataOf(kInvite));
  ASSERT_TRUE(waitUntil([&] { return port.received.size() == 2; }));

  // The pending invite lives 45 s after the last one handed on.
  ASSERT_TRUE(advanceWhenArmed(clock, tamrix::NotificationService::kPendingInviteLife));
  // Counted from the second invite at 13 s, the 45 s end at 58 s on the test clock.
  EXPECT_FALSE(service->pendingInvitePayload());
}

// With no call service to ring, the payload itself is kept, and it expires after the same 45 s as
// one that was handed on.
TEST_F(NotificationServiceCalls, WithoutACallServiceTheInviteWaitsAsThePendingInvite) {
  service->setCallService(nullptr);
  start();
  pushSse(kInvite);
  ASSERT_TRUE(waitUntil([&] { return service->pendingInvitePayload().has_value(); }));
  EXPECT_EQ((*service->pendingInvitePayload())["call_id"], "c1");
  EXPECT_TRUE(port.received.empty());
  ASSERT_TRUE(advanceWhenArmed(clock, 45s));
  EXPECT_FALSE(service->pendingInvitePayload());
}

TEST_F(NotificationServiceCalls, TheAccountGateTakesInvitesOfOtherAccountsOnlyWhenItCannotTell) {
  start();
  const Json toUser9{{"type", "call_invite"}, {"call_id", "c9"}, {"chat_id", 5}, {"recipient_user_id", 9}};
  EXPECT_TRUE(runTask(service->isPayloadForActiveAccount(toUser9, "sse_call_invite")))
      << "one active account: an invite without a slot is taken as its own";
  // The added account is user 8, still not 9, so the refusal comes from there being two candidates
  // and not from a match.
  accounts.append(activeAccount("ZZ99ZZ", 8));
  EXPECT_FALSE(runTask(service->isPayloadForActiveAccount(toUser9, "sse_call_invite")));
  Json cancel = toUser9;
  // Same recipient as the invite that passed, and one account again after removeLast(): only the
  // type differs.
  cancel["type"] = "call_cancel";
  accounts.removeLast();
  EXPECT_FALSE(runTask(service->isPayloadForActiveAccount(cancel, "sse_call_cancel")))
      << "the single-account fall-back is for invites only";
  EXPECT_TRUE(runTask(service->isPayloadForActiveAccount({{"recipient_user_id", 7}}, "sse_new_message")));
  // The slot is given in lower case and still matches, while the unknown QQ11QQ on the next line
  // does not.
  EXPECT_TRUE(runTask(service->isPayloadForActiveAccount({{"recipient_slot_id", "ab12cd"}}, "sse_new_message")));
  EXPECT_FALSE(runTask(service->isPayloadForActiveAccount({{"recipient_slot_id", "QQ11QQ"}}, "sse_new_message")));
  EXPECT_TRUE(runTask(service->isPayloadForActiveAccount({{"call_id", "c"}}, "ws_call_invite"))) << "no recipient";
  accounts.clear();
  EXPECT_TRUE(runTask(service->isPayloadForActiveAccount({{"recipient_slot_id", "QQ11QQ"}}, "sse_new_message")))
      << "no saved accounts";

  // An invite for another account never reaches the call service.
  accounts.append(activeAccount("AB12CD", 7));
  accounts.append(activeAccount("ZZ99ZZ", 8));
  // The foreign invite goes first on the same stream, so the arrival of c1 is the sign that c9 has
  // been passed over.
  pushSse(toUser9);
  pushSse(kInvite);
  ASSERT_TRUE(waitUntil([&] { return port.received.size() == 1; }));
  EXPECT_EQ(port.received.front().callId, "c1");
}

TEST_F(NotificationServiceCalls, AnEndRacingALocalAcceptIsSkippedUntilTheCallHasConnected) {
  start();
  port.set("c1", CallPhase::preparing, true);
  const Json ended{{"type", "call_ended"}, {"call_id", "c1"}, {"reason", "hangup"}};
  pushSse(ended);
  ASSERT_TRUE(sseRoundTrip());
  EXPECT_EQ(port.calls(), 0) << "a fresh accept was torn down";
  // A skipped end must leave no terminal mark, because that mark is what keeps later invites of
  // the call from ringing.
  EXPECT_FALSE(service->suppressionMemory().isTerminalSuppressedSync("c1"));

  // Once connected, a later end of the call ends it.
  port.set("c1", CallPhase::connected, true);
  clock.advance(121s);
  pushWs("call_ended", dataOf(ended));
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 1; }));
  EXPECT_EQ(port.cancels.back(), "c1:hangup");
  EXPECT_TRUE(service->suppressionMemory().isTerminalSuppressedSync("c1"));
  // The ended call's invite does not ring again.
  pushSse(kInvite);
  // The empty list below means something only after the round trip, when the invite has come
  // through the stream.
  ASSERT_TRUE(sseRoundTrip());
  EXPECT_TRUE(port.received.empty());
}

TEST_F(NotificationServiceCalls, AnAnswerOnThisDeviceHoldsOffTheEndOfTheCallFor35Seconds) {
  start();
  port.held = CallInvite{};
  port.held->callId = "c1";
  port.set("c1", CallPhase::ringingIn, true);
  // This is the device's own id, linux_box_abcd1234, in upper case. The comparison has to ignore
  // case, and then the answer counts as given here and not elsewhere.
  pushSse({{"type", "call_answered_elsewhere"}, {"call_id", "c1"}, {"answered_device_id", "LINUX_BOX_ABCD1234"}});
  // The end of the call follows on the other channel and could overtake this event, so the
  // suppression has to be in place first.
  ASSERT_TRUE(waitUntil([&] { return service->suppressionMemory().isAnsweredHereSuppressed("c1"); }));
  EXPECT_TRUE(service->terminalArbiter().isLocalAccepted("c1"));
  pushWs("call_ended", {{"call_id", "c1"}});
  // The cancel of c2 is the marker: it follows c1's end on the same channel, so its arrival shows
  // that c1's end was judged. Without a reason in the payload the port records "c2:none".
  pushWs("call_cancel", {{"call_id", "c2"}});
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 1; }));
  EXPECT_EQ(port.cancels, QStringList{"c2:none"}) << "the end of the call answered here was skipped";
  EXPECT_TRUE(port.answeredElsewhere.isEmpty());

  // Another device's answer of a ringing invite stops it here.
  port.held->callId = "c3";
  port.set("c3", CallPhase::ringingIn, true);
  pushWs("call_answered_elsewhere", {{"call_id", "c3"}, {"answered_device_id", "macos_other_00000000"}});
  ASSERT_TRUE(waitUntil([&] { return port.answeredElsewhere.size() == 1; }));
  EXPECT_EQ(port.answeredElsewhere.front(), "c3");
}

TEST_F(NotificationServiceCalls, InvitesThatMustNotRing) {
  start();
  // Another invite rings: the new one is declined as busy and the ringing one is left alone.
  port.held = CallInvite{};
  port.held->callId = "c1";
  port.set("c1", CallPhase::ringingIn, true);
  pushSse({{"type", "call_invite"}, {"call_id", "c2"}, {"chat_id", 6}, {"recipient_user_id", 7}});
  ASSERT_TRUE(waitUntil([&] { return port.declines.size() == 1; }));
  EXPECT_EQ(port.declines.front(), "c2:busy:true");

  // The call this device is accepting: dropped without a decline.
  port.held.reset();
  port.set("c3", CallPhase::connecting, true);
  pushSse({{"type", "call_invite"}, {"call_id", "c3"}, {"chat_id", 6}, {"recipient_user_id", 7}});
  // A dropped invite leaves nothing to wait for, so the round trip takes the place of an effect.
  ASSERT_TRUE(sseRoundTrip());
  EXPECT_TRUE(port.received.empty());
  // An own invite is dropped and keeps the pending invite of another one; a payload without an
  // integer chat id is no invite.
  port.set("", CallPhase::idle, false);
  // c4 goes first so that a pending invite exists when c5 and c6 arrive; the last check shows that
  // neither replaced nor cleared it.
  pushSse({{"type", "call_invite"}, {"call_id", "c4"}, {"chat_id", 6}, {"recipient_user_id", 7}});
  // Caller and recipient are both user 7, which makes this the account's own invite.
  pushSse({{"type", "call_invite"}, {"call_id", "c5"}, {"chat_id", 6}, {"caller_id", 7}, {"recipient_user_id", 7}});
  pushSse({{"type", "call_invite"}, {"call_id", "c6"}, {"chat_id", "abc"}});
  ASSERT_TRUE(sseRoundTrip());
  EXPECT_EQ(port.received.size(), 1u);
  EXPECT_EQ(port.received.front().callId, "c4");
  // Still the single decline of c2 from the first part: c3, c5 and c6 were dropped without one.
  EXPECT_EQ(port.declines.size(), 1);
  ASSERT_TRUE(service->pendingInvitePayload());
  EXPECT_EQ((*service->pendingInvitePayload())["call_id"], "c4");
}

TEST_F(NotificationServiceCalls, CancelsAndEndsOfCallsThisAccountEndedItselfAreDropped) {
  start();
  port.set("", CallPhase::idle, false);
  // The end of c3 below has the same fields with user 4 and passes, so it is the id of this
  // account that decides, not the presence of ended_by.
  pushSse({{"type", "call_ended"}, {"call_id", "c1"}, {"ended_by", 7}, {"caller_id", 7}});
  pushWs("call_cancel", {{"call_id", "c2"}, {"direction", "outgoing"}});
  pushWs("call_ended", {{"call_id", "c3"}, {"ended_by", 4}, {"caller_id", 4}, {"reason", "Busy"}});
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 1; }));
  EXPECT_EQ(port.cancels, QStringList{"c3:Busy"});
  EXPECT_FALSE(service->suppressionMemory().isTerminalSuppressedSync("c1"));
}

TEST_F(NotificationServiceCalls, CallUpdatesOfTheActiveAccountReachTheCallService) {
  start();
  accounts.append(activeAccount("ZZ99ZZ", 8));
  pushWs("call_updated", {{"call_id", "c1"}, {"recipient_user_id", 8}, {"call_type", "group"}});
  // User 9 matches neither saved account and is dropped. The update after it names no recipient
  // and passes, and as it comes last on the same channel, two updates in the port mean all three
  // were judged.
  pushWs("call_updated", {{"call_id", "c1"}, {"recipient_user_id", 9}, {"call_type", "direct"}});
  pushWs("call_updated", {{"call_id", "c1"}, {"call_type", "video"}});
  ASSERT_TRUE(waitUntil([&] { return port.updates.size() == 2; }));
  EXPECT_EQ(port.updates[0]["call_type"], "group");
  EXPECT_EQ(port.updates[1]["call_type"], "video");
}

TEST_F(NotificationServiceCalls, CallsThatEndedBeforeARestartStayEnded) {
  {
    // The inner scope destroys this memory before the service is built, so the mark can reach the
    // new one only through the preferences.
    tamrix::CallSuppressionMemory before(prefs.get(), clock);
    before.markTerminal("c1", "call_ended:sse");
  }
  clock.advance(60s);
  build();
  start();
  pushWs("call_invite", dataOf(kInvite));
  // Sent after the invite on the same channel, so its cancel shows that the invite has already
  // been judged.
  pushWs("call_cancel", {{"call_id", "marker"}});
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 1; }));
  EXPECT_TRUE(port.received.empty()) << "the replayed invite rang after the restart";
}

TEST_F(NotificationServiceCalls, RealtimeHandlersFollowTheChatServiceAndGoWithDispose) {
  start();
  service->setChatService(channel.get());
  pushWs("call_cancel", {{"call_id", "c1"}});
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 1; }));
  pushWs("call_cancel", {{"call_id", "c2"}});
  ASSERT_TRUE(waitUntil([&] { return port.cancels.size() == 2; }));
  EXPECT_EQ(port.cancels, (QStringList{"c1:none", "c2:none"})) << "each event once, also after a second subscription";
  EXPECT_TRUE(service->shouldKeepSseChannelActive());

  service->dispose();
  EXPECT_FALSE(service->isInitialized());
  // One event on each channel, so both subscriptions are covered.
  pushWs("call_cancel", {{"call_id", "c3"}});
  pushSse({{"type", "call_cancel"}, {"call_id", "c4"}});
  // Nothing listens any more; a round trip over the realtime channel shows the events arrived.
  bool seen = false;
  auto marker = tamrix::makeRealtimeHandler([&](const Json&) { seen = true; });
  channel->onWebSocketEvent("call_cancel", marker);
  pushWs("call_cancel", {{"call_id", "c5"}});
  ASSERT_TRUE(waitUntil([&] { return seen; }));
  EXPECT_EQ(port.cancels.size(), 2);
}

TEST_F(NotificationServiceCalls, TheAssistSwitchesTheStreamOnOnlyOnceInitialised) {
  runTask(service->setAdaptiveSseAssist(true, "test"));
  EXPECT_TRUE(service->adaptiveSseAssistEnabled());
  EXPECT_EQ(sse.connections(), 0) << "before initialize the switch only sets the flag";
  runTask(service->setAdaptiveSseAssist(false, "test"));
  runTask(service->initialize());
  EXPECT_EQ(sse.connections(), 0) << "initialize does not connect";
  runTask(service->setAdaptiveSseAssist(true, "test"));
  ASSERT_TRUE(waitUntil([&] { return stream->isConnected(); }));
  // Turning the assist off leaves the open stream alone, so forcing the foreground afterwards
  // needs no new connection and the count stays at 1.
  runTask(service->setAdaptiveSseAssist(false, "test"));
  EXPECT_TRUE(stream->isConnected());
  runTask(service->setForceSseForeground(true));
  EXPECT_EQ(prefs->getBool("force_sse_foreground_v1"), true);
  EXPECT_EQ(sse.connections(), 1);
}

}  // namespace
