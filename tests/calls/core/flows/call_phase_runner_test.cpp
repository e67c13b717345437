/*
 * Drives a CallPhaseRunner on a manual clock, with media ports that only count or record, and
 * reads back the session state, the call log and the emitted signals. The fixture and the runner
 * share one CallSessionState, so tests also write its fields directly to set up a case. The runner
 * is constructed with the ports, so a test that changes one calls build() again before using the
 * runner. Time moves only when a test advances the clock, which is how a hanging device step
 * reaches its limit. The last test checks how CallLog merges event fields and formats lines.
 */
#include "calls/core/flows/call_phase_runner.h"

#include "calls/core/state/call_log.h"
#include "config/api_config.h"
#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "logging/leveled_logger.h"
#include "services/realtime/quic_realtime_chat_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/loopback_hosts.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// A release step that never ends by itself, as a stuck platform call would.
struct Stuck {
  // Shared with the coroutines that wait on it, so the latch outlives this object while one of
  // them is still suspended.
  std::shared_ptr<OneShotLatch<>> latch = std::make_shared<OneShotLatch<>>();
  int calls = 0;
  CallMediaPorts::Step step() {
    return [this]() -> QCoro::Task<void> {
      ++calls;
      // The frame takes its own reference before suspending and touches nothing of `this` after
      // the wait, so it can resume while the Stuck is being destroyed.
      std::shared_ptr<OneShotLatch<>> held = latch;
      co_await held->wait();
    };
  }
  // Lets a step that is still waiting run to its end instead of staying suspended after the test.
  ~Stuck() { latch->release(); }
};

class CallPhaseRunnerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(loopbackHosts());
    // The observer is process-wide and captures this fixture, so the one it replaces is kept and
    // put back in TearDown.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level, const QString& name, const QString& line) {
          if (name == QLatin1String("CallService")) lines.push_back(line);
        });
    media.disposeWebRtc = [this]() -> QCoro::Task<void> {
      ++disposals;
      co_return;
    };
    // Takes the id from the session passed in, not from `state`, so a test can tell which call was
    // written down even after `state` has moved on to another.
    media.recordHistory = [this](CallPhase, const CallSessionState& call, std::optional<QString>) {
      history.push_back(call.effectiveCallIdForLogs());
    };
    media.stopQuicMedia = [this]() -> QCoro::Task<void> {
      ++quicStops;
      co_return;
    };
    build();
  }
  void TearDown() override {
    // The runner goes first: its signals append to members declared after it, such as `syncs`,
    // which are destroyed before it if it lives until the fixture's destructor.
    runner.reset();
    LeveledLogger::setObserver(previousObserver);
    ApiConfig::configure(ServerHostSettings{});
    // The flag is static and some tests finish in a live phase, so it is cleared here for the next
    // test.
    QuicRealtimeChatService::setCallInProgress(false);
  }
  // The old runner takes its connections with it, while the counters and recorded events carry on
  // from their present values.
  void build() {
    runner = std::make_unique<CallPhaseRunner>(state, clock, log, media, CallPhaseRunner::Hooks{});
    QObject::connect(runner.get(), &CallPhaseRunner::changed, [this] { ++changes; });
    QObject::connect(runner.get(), &CallPhaseRunner::chatSync,
                     [this](const CallChatSyncEvent& event) { syncs.push_back(event); });
  }
  // The session is begun before the id is written, so the id belongs to the new session. The phase
  // is not touched: a call held after an ended one still starts from ended.
  void holdCall(const QString& id) {
    runner->beginCallSession();
    state.callId = id;
    state.chatId = 7;
  }

  ManualClock clock;
  CallLog log{clock, nullptr};
  CallSessionState state;
  CallMediaPorts media;
  std::unique_ptr<CallPhaseRunner> runner;
  QStringList lines;
  LeveledLogger::Observer previousObserver;
  int changes = 0;
  int disposals = 0;
  int quicStops = 0;
  QStringList history;
  std::vector<CallChatSyncEvent> syncs;
};

// The runner starts in idle, so this asks for the phase it already has. The reason is dropped too,
// unlike in a refused change, which stores it.
TEST_F(CallPhaseRunnerTest, AChangeToTheSamePhaseDoesNothingAtAll) {
  runner->setPhase(CallPhase::idle, QStringLiteral("again"));
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(lines.isEmpty());
  EXPECT_TRUE(state.lastPhaseReason.isEmpty());
}

TEST_F(CallPhaseRunnerTest, ConnectingToConnectedIsMeasuredOnceAndTheCallFlagFollows) {
  holdCall(QStringLiteral("c1"));
  runner->setPhase(CallPhase::connecting);
  EXPECT_TRUE(QuicRealtimeChatService::callInProgress());
  clock.advance(std::chrono::milliseconds(420));
  runner->setPhase(CallPhase::connected);
  EXPECT_EQ(log.linesWith("⏱️ CALL_METRIC connecting_to_connected_ms=420"), 1);
  runner->setPhase(CallPhase::ended);
  EXPECT_FALSE(QuicRealtimeChatService::callInProgress());
  // One signal for each change so far: idle to connecting, connecting to connected, connected to
  // ended.
  EXPECT_EQ(changes, 3);
  // Connected without connecting first: nothing to measure.
  holdCall(QStringLiteral("c2"));
  runner->setPhase(CallPhase::connected);
  // The text stops at the equals sign and so matches any measured value; a count still at 1 means
  // the second call added no metric.
  EXPECT_EQ(log.linesWith("CALL_METRIC connecting_to_connected_ms="), 1);
  // Each change the call made is a line of its log.
  const QStringList phases = log.lines().filter(QStringLiteral("📞 Фаза: "));
  ASSERT_EQ(phases.size(), 4);
  // Lines are compared by their ends because a prefix precedes the text. The last entry starts
  // from ended, since beginning a new session left the phase and the earlier log lines in place.
  const char* expected[] = {"idle → connecting", "connecting → connected", "connected → ended", "ended → connected"};
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(phases[i].endsWith(QString::fromUtf8(expected[i]))) << phases[i].toStdString();
}

TEST_F(CallPhaseRunnerTest, RingingWithoutAnyCallIdIsRefusedButKeepsTheReason) {
  runner->setPhase(CallPhase::ringingOut, QStringLiteral(" dial "));
  EXPECT_EQ(state.phase, CallPhase::idle);
  // The reason is trimmed and stored before the refusal, so " dial " reads back as "dial" although
  // the phase stays idle.
  EXPECT_EQ(state.lastPhaseReason, QStringLiteral("dial"));
  EXPECT_EQ(lines.filter("CALL_PHASE_BLOCKED call_id=null from=idle to=ringingOut reason=dial").size(), 1);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(log.linesWith(QStringLiteral("📞 Фаза: ")), 0);
}

TEST_F(CallPhaseRunnerTest, TerminalReasonsAndResultDetails) {
  // Case and dashes do not matter, a blank reason counts as a missing one, and known texts map to
  // a short word. A reason that matches no rule comes back lowercased, as cleanupInternal does.
  for (const auto& [reason, normal] : std::vector<std::pair<QString, QString>>{{"Invite-Timeout", "no_answer"},
                                                                               {"rejected_by_user", "declined"},
                                                                               {"   ", "unknown"},
                                                                               {"cleanupInternal", "cleanupinternal"},
                                                                               {"Собеседник занят", "busy"}}) {
    EXPECT_EQ(CallPhaseRunner::normalizeTerminalReason(reason), normal) << reason.toStdString();
  }
  EXPECT_EQ(CallPhaseRunner::normalizeTerminalReason(std::nullopt), QStringLiteral("unknown"));

  holdCall(QStringLiteral("c1"));
  state.lastPhaseReason = QStringLiteral("remote_busy");
  EXPECT_EQ(runner->deriveCallResultDetail(CallPhase::ended), QStringLiteral("busy"));
  // The duration counts ticks of the duration timer: one whole second is a call.
  runner->startDurationTimer();
  // Ticks come once a second: at 900 ms the duration is still 0 and the busy reason stands. 300 ms
  // later, at 1200 ms, one tick has passed, so the call counts as held and has no failure detail.
  clock.advance(std::chrono::milliseconds(900));
  EXPECT_EQ(runner->deriveCallResultDetail(CallPhase::ended), QStringLiteral("busy"));
  clock.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(state.duration, std::chrono::seconds(1));
  EXPECT_FALSE(runner->deriveCallResultDetail(CallPhase::ended));

  state.duration = std::chrono::seconds(0);
  // With no stored reason the end text decides. With neither, a failed call is "not_reached" for
  // the host and has no detail for the other side.
  state.lastPhaseReason.clear();
  state.endText = QStringLiteral("Собеседник сбросил звонок");
  EXPECT_EQ(runner->deriveCallResultDetail(CallPhase::ended), QStringLiteral("declined"));
  state.endText.reset();
  state.isHost = true;
  EXPECT_EQ(runner->deriveCallResultDetail(CallPhase::failed), QStringLiteral("not_reached"));
  state.isHost = false;
  EXPECT_FALSE(runner->deriveCallResultDetail(CallPhase::failed));
}

// A call that reconnects and comes back to connected keeps the seconds it had (it would be written
// into the history as a call that never connected); the next call counts from zero.
TEST_F(CallPhaseRunnerTest, TheDurationGoesOnThroughAReconnectAndStartsAgainForTheNextCall) {
  holdCall(QStringLiteral("c1"));
  runner->setPhase(CallPhase::connected);
  runner->startDurationTimer();
  clock.advance(std::chrono::seconds(3));
  runner->setPhase(CallPhase::reconnecting);
  clock.advance(std::chrono::seconds(2));
  runner->setPhase(CallPhase::connected);
  runner->startDurationTimer();
  // 3 s connected plus 2 s reconnecting. Starting the timer again for the same session neither
  // resets the count nor adds a second ticker, so one more second gives 6.
  EXPECT_EQ(state.duration, std::chrono::seconds(5));
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(state.duration, std::chrono::seconds(6));

  holdCall(QStringLiteral("c2"));
  runner->startDurationTimer();
  EXPECT_EQ(state.duration, std::chrono::seconds(0));
  // One second must add exactly one: a ticker left over from the first call would make it 2.
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(state.duration, std::chrono::seconds(1));
}

TEST_F(CallPhaseRunnerTest, AStuckDeviceStepIsBoundedAndTheCleanupEnds) {
  Stuck proximity;
  Stuck speaker;
  media.proximityOff = proximity.step();
  media.speakerphoneOff = speaker.step();
  int audioResets = 0;
  media.resetAudioManager = [&audioResets] { ++audioResets; };
  build();
  holdCall(QStringLiteral("c1"));
  runner->setPhase(CallPhase::connected);
  ApiConfig::beginCallRoutingSession(QStringLiteral("127.0.0.2"));

  bool done = false;
  // The lambda captures nothing and gets pointers as parameters, because a coroutine copies its
  // parameters into its frame but not the captures of its lambda.
  auto run = [](CallPhaseRunner* phases, bool* out) -> QCoro::Task<void> {
    co_await phases->cleanupInternal(CallPhase::ended);
    *out = true;
  };
  // The coroutine starts at once and returns here at its first suspension, so the test can move
  // the clock. Blocking on it would wait for a timer nobody advances.
  auto task = run(runner.get(), &done);
  // The steps run one after the other, each with its own limit, so the second timer is armed only
  // after the first has expired.
  ASSERT_TRUE(advanceWhenArmed(clock, CallPhaseRunner::kDeviceStepLimit));
  ASSERT_TRUE(advanceWhenArmed(clock, CallPhaseRunner::kDeviceStepLimit));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(log.linesWith("(timeout/ошибка): timeout"), 2);
  // A speakerphone that never answered leaves the audio manager as it is.
  EXPECT_EQ(audioResets, 0);
  EXPECT_EQ(state.phase, CallPhase::ended);
  EXPECT_FALSE(state.callId);
  EXPECT_FALSE(ApiConfig::callRoutingSessionActive());
  EXPECT_EQ(disposals, 1);
  // The id is already cleared from the state, yet the history and the chat event carry it, so the
  // cleanup works from a copy of the ended call.
  EXPECT_EQ(history, QStringList{"c1"});
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].callId, QStringLiteral("c1"));
  EXPECT_EQ(syncs[0].chatId, 7);

  // A clean-up with no call emits no chat-sync event.
  proximity.latch->release();
  // With both latches open the steps return immediately, and this cleanup ends without any clock
  // movement.
  speaker.latch->release();
  runTask(runner->cleanupInternal());
  EXPECT_EQ(syncs.size(), 1u);
}

TEST_F(CallPhaseRunnerTest, AnOldCallsCleanupLeavesANewerCallAlone) {
  Stuck proximity;
  media.proximityOff = proximity.step();
  build();
  holdCall(QStringLiteral("old"));
  runner->setPhase(CallPhase::connected);
  bool done = false;
  auto run = [](CallPhaseRunner* phases, bool* out) -> QCoro::Task<void> {
    co_await phases->cleanupInternal(CallPhase::ended);
    *out = true;
  };
  auto task = run(runner.get(), &done);
  // Only waits for the timer and does not advance, which leaves room to start the new call while
  // the old cleanup is suspended.
  ASSERT_TRUE(waitForArmedTimer(clock, CallPhaseRunner::kDeviceStepLimit));

  // A redial begins while the old call's proximity step hangs.
  holdCall(QStringLiteral("new"));
  state.phase = CallPhase::preparing;
  ApiConfig::beginCallRoutingSession(QStringLiteral("127.0.0.2"));
  clock.advance(CallPhaseRunner::kDeviceStepLimit);
  ASSERT_TRUE(waitUntil([&] { return done; }));

  // On resuming, the old cleanup must notice that the session is no longer its own and skip the
  // phase, the routing and the media. Otherwise it would tear down the redial.
  EXPECT_EQ(state.callId, QStringLiteral("new"));
  EXPECT_EQ(state.phase, CallPhase::preparing);
  EXPECT_EQ(ApiConfig::callOwnerHost(), QStringLiteral("127.0.0.2"));
  EXPECT_EQ(disposals, 0);
  EXPECT_EQ(quicStops, 0);
  // The old call is still written down, as itself, and the chat list still hears of its end.
  EXPECT_EQ(history, QStringList{"old"});
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].callId, QStringLiteral("old"));
}

TEST_F(CallPhaseRunnerTest, TheSoftCleanupKeepsTheStartsPreparingPhase) {
  holdCall(QStringLiteral("c1"));
  runner->setPhase(CallPhase::preparing);
  // This flag tells the soft cleanup that an outgoing start is under way: leftovers such as the
  // call id go, but the preparing phase stays. Without the flag, the second run below resets to
  // idle.
  state.startingOutgoing = true;
  state.preparing = true;
  state.detailStatus = QStringLiteral("Подготавливаем вызов...");
  state.historyRecorded = true;
  runTask(runner->softCleanup());
  EXPECT_EQ(state.phase, CallPhase::preparing);
  EXPECT_TRUE(state.preparing);
  EXPECT_FALSE(state.callId);
  EXPECT_FALSE(state.historyRecorded);
  EXPECT_EQ(disposals, 1);
  EXPECT_EQ(log.linesWith("✅ Состояние очищено"), 1);

  state.startingOutgoing = false;
  runTask(runner->softCleanup());
  EXPECT_EQ(state.phase, CallPhase::idle);
  EXPECT_FALSE(state.preparing);
  EXPECT_FALSE(state.detailStatus);
}

}  // namespace

namespace {

TEST(CallLogEvents, CarryTheCallsStandardFieldsUnderTheCallersAndDropAbsentOnes) {
  ManualClock clock;
  CallLog log(clock, nullptr);
  log.setStandardFields([] {
    return Json{{"call_id", "c1"}, {"phase", "connected"}, {"self_user_id", nullptr}, {"call_type", "direct"}};
  });
  // The caller's "phase" replaces the standard "connected", and the nulls "self_user_id" and
  // "gone" are dropped, one from each source. Four fields remain.
  log.event(QStringLiteral("CALL_TRANSPORT_SELECTED"), Json{{"phase", "reconnecting"}, {"peer", 7}, {"gone", nullptr}},
            true);
  ASSERT_EQ(log.events().size(), 1u);
  const CallLog::Event& event = log.events().front();
  EXPECT_EQ(event.name, QStringLiteral("CALL_TRANSPORT_SELECTED"));
  EXPECT_TRUE(event.warning);
  EXPECT_EQ(event.fields, (Json{{"call_id", "c1"}, {"phase", "reconnecting"}, {"call_type", "direct"}, {"peer", 7}}));
  log.add(QStringLiteral("📞 line"));
  EXPECT_TRUE(log.lines().back().endsWith(QStringLiteral("] 📞 line")));
  EXPECT_TRUE(log.lines().back().startsWith(QLatin1Char('[')));
}

}  // namespace
