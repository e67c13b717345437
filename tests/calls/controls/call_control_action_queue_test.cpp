/*
 * Checks how the control queue orders actions by lane, drops repeated keys and recovers from
 * failures and hangs. Test actions log their start, wait at a named gate and log their end, so a
 * test decides when each one finishes and reads the order from a shared list. `start` launches an
 * enqueue without waiting for it and returns a record that is filled in when it completes.
 * Time-outs run on a manual clock, so the hang is tested without waiting it out.
 */
#include "calls/controls/call_control_action_queue.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <QCoroSignal>

#include <gtest/gtest.h>

#include <memory>

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// An action that records its start and end, and ends only when its gate opens (or never).
class Gate : public QObject {
  Q_OBJECT
public:
  bool isOpen = false;
  // The flag is set before the signal goes out, because a woken action tests the flag again and
  // would wait on if it were still false.
  void open() {
    isOpen = true;
    Q_EMIT opened();
  }
Q_SIGNALS:
  void opened();
};

// The gates sit behind pointers, so actions can keep a raw pointer to one while others are added.
// The recorder must outlive the actions it hands out.
struct Recorder {
  QStringList events;
  std::map<QString, std::unique_ptr<Gate>> gates;

  // Makes the gate on first use, by the test or by the action. A test can thus open a gate before
  // its action exists, and that action then runs through without waiting.
  Gate& gate(const QString& name) {
    auto& g = gates[name];
    if (!g) g = std::make_unique<Gate>();
    return *g;
  }
  CallControlActionQueue::Action action(const QString& name, bool fail = false) {
    Gate* g = &gate(name);
    QStringList* log = &events;
    // The outer lambda is no coroutine: it passes its captures as arguments to one, which copies
    // them into its own frame. A suspended action thus doesn't depend on the queue keeping the
    // function object alive.
    return [g, log, name, fail]() -> QCoro::Task<void> {
      return [](Gate* g, QStringList* log, QString name, bool fail) -> QCoro::Task<void> {
        log->append(name + QStringLiteral(":start"));
        while (!g->isOpen) co_await qCoro(g, &Gate::opened);
        log->append(name + QStringLiteral(":end"));
        // Thrown after the end is logged, so a failing action still shows both events.
        if (fail) throw AppException(QStringLiteral("device refused"));
      }(g, log, name, fail);
    };
  }
};

// Starts `enqueue` and keeps what it completed with.
struct Pending {
  bool done = false;
  // Three outcomes: true when the action ran, false when it was dropped, and empty while it is
  // pending or when it failed; a failure puts its text in `error`.
  std::optional<bool> executed;
  QString error;
};

QCoro::Task<void> drive(CallControlActionQueue* queue, CallControlActionQueue::Action action, QString key, QString lane,
                        std::shared_ptr<Pending> out) {
  try {
    auto queued = queue->enqueue(std::move(action), key, lane);
    const QueuedControlActionResult result = co_await queued;
    out->executed = result.executed;
  } catch (const AppException& error) {
    out->error = error.message();
  }
  // Set last, after the result or the error, so a test that waits for `done` can read either at
  // once.
  out->done = true;
}

class CallControlActionQueueTest : public ::testing::Test {
protected:
  std::shared_ptr<Pending> start(const CallControlActionQueue::Action& action, const QString& key,
                                 const QString& lane) {
    auto out = std::make_shared<Pending>();
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle. It shares ownership of `out`, so the record lives as long as either side
    // needs it.
    drive(&queue, action, key, lane, out);
    return out;
  }

  ManualClock clock;
  CallControlActionQueue queue{clock};
  Recorder rec;
};

TEST_F(CallControlActionQueueTest, OneLaneRunsInOrderAndDropsARepeatedKeyWhileItIsPending) {
  auto mic = start(rec.action("mute"), "set_microphone_muted", "audio_input");
  auto unmute = start(rec.action("unmute"), "set_microphone_unmuted", "audio_input");
  auto again = start(rec.action("mute-again"), "set_microphone_muted", "audio_input");
  // The repeat of a pending key is dropped at once and never runs.
  ASSERT_TRUE(again->done);
  EXPECT_EQ(again->executed, false);
  // "unmute" has a key of its own but the same lane, so it is queued and not started.
  EXPECT_EQ(rec.events, QStringList({"mute:start"}));

  rec.gate("mute").open();
  ASSERT_TRUE(waitUntil([&] { return mic->done; }));
  EXPECT_EQ(mic->executed, true);
  // Waited for separately: the caller of "mute" may learn its result before the lane has started
  // the next action.
  ASSERT_TRUE(waitUntil([&] { return rec.events.size() == 3; }));
  EXPECT_EQ(rec.events, QStringList({"mute:start", "mute:end", "unmute:start"}));
  rec.gate("unmute").open();
  ASSERT_TRUE(waitUntil([&] { return unmute->done; }));
  EXPECT_EQ(unmute->executed, true);
  // Once done the key may run again.
  rec.gate("later").open();
  auto later = start(rec.action("later"), "set_microphone_muted", "audio_input");
  ASSERT_TRUE(waitUntil([&] { return later->done; }));
  EXPECT_EQ(later->executed, true);
}

TEST_F(CallControlActionQueueTest, LanesRunSideBySideAndAnErrorReachesOnlyItsCaller) {
  auto mic = start(rec.action("mic", true), "toggle_audio", "audio_input");
  auto speaker = start(rec.action("speaker"), "toggle_speaker", "audio_route");
  // A lane name of blanks doesn't hold this action up behind the other two; all three start at
  // once.
  auto blank = start(rec.action("blank"), "switch_camera", "  ");
  EXPECT_EQ(rec.events, QStringList({"mic:start", "speaker:start", "blank:start"}));
  rec.gate("mic").open();
  ASSERT_TRUE(waitUntil([&] { return mic->done; }));
  EXPECT_EQ(mic->error, "device refused");
  EXPECT_FALSE(speaker->done);
  rec.gate("speaker").open();
  rec.gate("blank").open();
  ASSERT_TRUE(waitUntil([&] { return speaker->done && blank->done; }));
  EXPECT_EQ(speaker->executed, true);
  EXPECT_EQ(blank->executed, true);
  // The failed key is free again, and its lane too.
  rec.gate("mic2").open();
  auto mic2 = start(rec.action("mic2"), "toggle_audio", "audio_input");
  ASSERT_TRUE(waitUntil([&] { return mic2->done; }));
  EXPECT_EQ(mic2->executed, true);
}

TEST_F(CallControlActionQueueTest, AHungActionFailsAfterItsTimeOutAndFreesItsKeyAndLane) {
  auto hung = start(rec.action("hung"), "toggle_audio", "audio_input");
  auto next = start(rec.action("next"), "set_microphone_muted", "audio_input");
  // Moves the clock once a timer of exactly this length is armed; moving it earlier would let the
  // timer start late and never fire.
  ASSERT_TRUE(advanceWhenArmedFor(clock, CallControlActionQueue::kActionTimeout));
  ASSERT_TRUE(waitUntil([&] { return hung->done; }));
  // A time-out reaches the caller as an exception, so there is no result, not even false.
  EXPECT_FALSE(hung->executed.has_value());
  EXPECT_TRUE(hung->error.startsWith("timeout")) << hung->error.toStdString();
  // The lane moved on to the next action, and the hung key can be asked for again.
  ASSERT_TRUE(waitUntil([&] { return rec.events.contains("next:start"); }));
  EXPECT_FALSE(queue.isInFlight("toggle_audio"));
  rec.gate("next").open();
  ASSERT_TRUE(waitUntil([&] { return next->done; }));
  EXPECT_EQ(next->executed, true);

  // The late completion of the hung action changes nothing.
  rec.gate("hung").open();
  // The time-out ends the caller's wait but not the action, whose coroutine is still at its gate
  // and finishes here. The retry then shows that this late end left the key and lane usable.
  ASSERT_TRUE(waitUntil([&] { return rec.events.contains("hung:end"); }));
  rec.gate("retry").open();
  auto retry = start(rec.action("retry"), "toggle_audio", "audio_input");
  ASSERT_TRUE(waitUntil([&] { return retry->done; }));
  EXPECT_EQ(retry->executed, true);
  EXPECT_FALSE(queue.isLaneBusy("audio_input"));
}

}  // namespace

#include "call_control_action_queue_test.moc"
