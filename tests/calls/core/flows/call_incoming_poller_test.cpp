// Boris's incoming-call poll against the loopback call server: its schedule by the realtime
// channel's health, the back-off after errors, the fast trigger and its two refusals, what a
// polled call becomes, and the return to the foreground that must not disturb the schedule.
#include "calls/core/call_incoming_fixture.h"
#include "config/quic_routing_config.h"

#include <QRegularExpression>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

const QString kIncoming = QStringLiteral("/api/v1/webrtc/calls/incoming");

class CallIncomingPollerTest : public CallIncomingFixture {
protected:
  CallIncomingPoller& poll() { return borisCalls->incomingPoll(); }
  // The poll the service made when it started has run.
  void settle() { ASSERT_TRUE(pollSettled()); }
  void realtimeHealthy() {
    QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::quic,
                                           QStringLiteral("test"));
    ASSERT_TRUE(QuicRoutingConfig::isRealtimeTransportHealthy());
  }
  // Boris's polls (Anna's service polls the same server).
  int polls() const {
    const QByteArray bearer = "Bearer " + boris->api->token().value_or(QString()).toUtf8();
    int n = 0;
    for (const auto& request : service.requestsTo(kIncoming))
      if (request.header("Authorization") == bearer) ++n;
    return n;
  }
  // The poll in flight has answered and the next one is more than the fast-trigger window away.
  void polled() {
    ASSERT_TRUE(waitUntil([&] {
      return !poll().checking() && poll().nextPollAtMs() &&
             *poll().nextPollAtMs() - clock.monotonicMs() > CallIncomingPoller::kFastTriggerWindow.count();
    }));
  }
  QStringList scheduleLines() const {
    return borisCalls->log().lines().filter(QStringLiteral("incoming-poll next in"));
  }
};

TEST_F(CallIncomingPollerTest, FailedPollsBackOffAndASuccessReturnsToTheBaseInterval) {
  settle();
  service.on("GET", kIncoming, [](const RecordedRequest&) { return FakeResponse::json(Json{{"message", "x"}}, 500); });
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
  for (const auto delay : {12s, 20s, 35s, 60s}) {
    settle();
    ASSERT_TRUE(advanceWhenArmedFor(clock, delay));
  }
  settle();
  EXPECT_EQ(poll().errorCount(), 3);
  QStringList backoffs;
  for (const QString& line : scheduleLines())
    if (line.contains(QStringLiteral("error_backoff")))
      backoffs << QRegularExpression(QStringLiteral("next in (\\d+s)")).match(line).captured(1);
  EXPECT_EQ(backoffs, (QStringList{"12s", "20s", "35s", "60s", "60s"}));

  service.on("GET", kIncoming, [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"calls", Json::array()}});
  });
  ASSERT_TRUE(advanceWhenArmedFor(clock, 60s));
  settle();
  EXPECT_EQ(poll().errorCount(), 0);
  EXPECT_EQ(*poll().nextPollAtMs() - clock.monotonicMs(), CallIncomingPoller::kUnhealthyInterval.count());
}

TEST_F(CallIncomingPollerTest, APollRingsTheFirstCallNotKnownToBeOver) {
  settle();
  const int64_t chat = directChat();
  const QString over = callsHere.startCall(anna->slot, chat);
  const QString live = callsHere.startCall(anna->slot, chat);
  borisCalls->statusPoller().markIncomingCallTerminalSuppressed(over, QStringLiteral("test"));
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
  ASSERT_TRUE(waitUntil([&] { return bs().phase == CallPhase::ringingIn; }));
  EXPECT_EQ(bs().pendingInvite->callId, live);
  EXPECT_TRUE(
      borisLogged(QStringLiteral("🧯 polling: skip terminal-suppressed incoming call (call_id=%1)").arg(over)));
  // While it rings the poll asks nothing (a ringing invite is a call under way).
  const int before = polls();
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
  EXPECT_TRUE(borisLogged(QStringLiteral("📞 incoming-poll next in 8s (reason=active_call)")));
  EXPECT_EQ(polls(), before);
}

// Boris takes Anna's group call and leaves it; Anna stays, so the server still lists the call as
// one Boris has not joined. Neither that list nor a repeated invite rings it here again, also
// long after the 600 s a call known to be over is kept, as long as the server still offers it.
TEST_F(CallIncomingPollerTest, AGroupCallLeftHereNeverRingsAgainWhileItGoesOn) {
  settle();
  const int64_t chat = chats.createChat(anna->slot, {boris->slot}, QStringLiteral("group"));
  const QString callId = callsHere.startCall(anna->slot, chat);
  callsHere.call(callId)->joined.insert(anna->slot);
  callsHere.setStatus(callId, QStringLiteral("active"));
  const CallInvite invite = inviteOf(callId, chat, Json{{"call_type", "group"}});
  borisCalls->receiveIncomingInvite(invite);
  ASSERT_EQ(bs().phase, CallPhase::ringingIn);
  runTask(borisCalls->acceptInvite(invite, false), 15s);
  ASSERT_TRUE(callsHere.call(callId)->joined.count(boris->slot));
  runTask(borisCalls->hangup(), 10s);
  ASSERT_EQ(bs().phase, CallPhase::ended);
  ASSERT_FALSE(callsHere.call(callId)->joined.count(boris->slot)) << "Boris left on the server";
  ASSERT_EQ(callsHere.call(callId)->status, QStringLiteral("active")) << "Anna's call goes on";

  const QString skipped =
      QStringLiteral("🧯 polling: skip terminal-suppressed incoming call (call_id=%1)").arg(callId);
  const auto offersSeen = [&] { return borisWritten->count(skipped); };
  // Eleven minutes of polls, each listing the call.
  for (std::chrono::milliseconds elapsed{0}; elapsed < 11min; elapsed += CallIncomingPoller::kUnhealthyInterval) {
    settle();
    const int before = offersSeen();
    ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
    ASSERT_TRUE(waitUntil([&] { return offersSeen() > before || bs().phase == CallPhase::ringingIn; }));
    ASSERT_NE(bs().phase, CallPhase::ringingIn) << "rang again " << elapsed.count() << " ms after the poll began";
  }
  borisCalls->receiveIncomingInvite(invite);
  EXPECT_NE(bs().phase, CallPhase::ringingIn);
  EXPECT_TRUE(borisLogged(
      QStringLiteral("🧯 receiveIncomingInvite: suppressed terminal call replay (call_id=%1)").arg(callId)));
}

TEST_F(CallIncomingPollerTest, APolledCallReadsItsOwnKeysAndDefaults) {
  struct Case {
    const char* name;
    Json call;
    bool video;
    const char* caller;
    const char* title;
    const char* type;
  };
  const std::vector<Case> cases{
      {"no media", Json{{"id", "c1"}, {"chat_id", "12"}, {"created_by", 5}}, true, "Пользователь", "Звонок", "direct"},
      {"audio call",
       Json{{"id", "c2"},
            {"media", Json{{"video", false}}},
            {"caller_name", ""},
            {"title", "Team"},
            {"call_type", "group"}},
       false, "Пользователь", "Team", "group"},
      {"named",
       Json{{"id", " c3 "}, {"host_name", "Anna"}, {"type", "GROUP"}, {"owner_base_url", "https://h.example:8443/x"}},
       true, "Anna", "Звонок", "direct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CallInvite> invite = CallIncomingPoller::inviteFromPolledCall(c.call, clock.nowUtc());
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->withVideo, c.video);
    EXPECT_EQ(invite->callerName, QString::fromUtf8(c.caller));
    EXPECT_EQ(invite->chatTitle, QString::fromUtf8(c.title));
    EXPECT_EQ(invite->callType, QString::fromLatin1(c.type));
    EXPECT_TRUE(invite->withAudio);
  }
  EXPECT_EQ(CallIncomingPoller::inviteFromPolledCall(cases[0].call, clock.nowUtc())->chatId, 12);
  EXPECT_EQ(CallIncomingPoller::inviteFromPolledCall(cases[2].call, clock.nowUtc())->ownerHost,
            QStringLiteral("h.example"));
  EXPECT_FALSE(CallIncomingPoller::inviteFromPolledCall(Json{{"id", "  "}}, clock.nowUtc()));
  EXPECT_THROW(
      CallIncomingPoller::inviteFromPolledCall(Json{{"id", "c"}, {"media", Json{{"video", "no"}}}}, clock.nowUtc()),
      std::exception);
}

TEST_F(CallIncomingPollerTest, TheFastTriggerIsRefusedWhenAPollIsDueSoonOrOneRanLately) {
  settle();
  realtimeHealthy();
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
  polled();
  const int before = polls();
  borisCalls->activity().triggerIncomingPollFast(QStringLiteral("autopilot_network_restore"));
  EXPECT_TRUE(borisLogged(QStringLiteral("📡 incoming-poll fast trigger (autopilot_network_restore)")));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 0ms));
  ASSERT_TRUE(waitUntil([&] { return polls() == before + 1; }));
  polled();

  clock.advance(5s);
  borisCalls->triggerIncomingPollFast(QStringLiteral("again"));
  EXPECT_TRUE(borisLogged(QStringLiteral("📡 incoming-poll fast trigger skipped (reason=again, cooldown)")));
  clock.advance(30s);
  borisCalls->triggerIncomingPollFast(QStringLiteral("late"));
  EXPECT_TRUE(borisLogged(QStringLiteral("📡 incoming-poll fast trigger skipped (reason=late, next_due_soon)")));
  EXPECT_EQ(polls(), before + 1);

  // The realtime channel falling back from QUIC asks for one.
  clock.advance(11s);
  ASSERT_TRUE(waitUntil([&] { return polls() == before + 2; }));
  polled();
  QuicRuntimeStatus::Changes fallback;
  fallback.fallbackTransport = QuicTransportKind::legacy;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::legacy,
                                         QStringLiteral("test"), fallback);
  EXPECT_TRUE(
      waitUntil([&] { return borisLogged(QStringLiteral("📡 incoming-poll fast trigger (quic_rt_fallback)")); }));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 0ms));
  EXPECT_TRUE(waitUntil([&] { return polls() == before + 3; }));
}

TEST_F(CallIncomingPollerTest, ReturningToTheForegroundLeavesTheScheduleAlone) {
  settle();
  realtimeHealthy();
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallIncomingPoller::kUnhealthyInterval));
  polled();
  clock.advance(15s);
  const int before = polls();
  const std::optional<int64_t> due = poll().nextPollAtMs();
  poll().didChangeAppLifecycleState(AppLifecycleState::paused);
  poll().didChangeAppLifecycleState(AppLifecycleState::resumed);
  // The return asks for a check at once; a poll it started would be under way now.
  EXPECT_FALSE(poll().checking());
  EXPECT_EQ(polls(), before);
  EXPECT_EQ(poll().nextPollAtMs(), due);
  ASSERT_TRUE(advanceWhenArmedFor(clock, 30s));
  EXPECT_TRUE(waitUntil([&] { return polls() == before + 1; }));
}

// A second window of the profile does not poll however it is woken (a start, the foreground, a
// fast trigger, the realtime channel's fallbacks): the main window's process alone rings.
TEST_F(CallIncomingPollerTest, ADisabledPollArmsNothingAndAsksNothing) {
  settle();
  const int before = polls();
  poll().setEnabled(false);
  EXPECT_FALSE(poll().nextPollAtMs());
  poll().start();
  poll().triggerIncomingPollFast(QStringLiteral("test"));
  poll().didChangeAppLifecycleState(AppLifecycleState::paused);
  poll().didChangeAppLifecycleState(AppLifecycleState::resumed);
  runTask(poll().checkForIncomingCalls());
  EXPECT_FALSE(poll().nextPollAtMs()) << "no poll is scheduled";
  EXPECT_FALSE(poll().checking());
  EXPECT_EQ(polls(), before);
  poll().setEnabled(true);
  runTask(poll().checkForIncomingCalls());
  EXPECT_EQ(polls(), before + 1);
}

}  // namespace
