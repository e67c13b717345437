// The native audio bridge against the scriptable host on the test clock: playback batching,
// capture deaths with their restart quota, the host's QUIC audio state and the re-arm of a
// playback that failed to start.
#include "calls/audio/native_audio_bridge.h"

#include "core/clock.h"
#include "platform/host_channel.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::NativeAudioBridge;
using tamrix::testing::advanceWhenArmedFor;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// One playback or capture frame filled with a single byte value, so that frames can be told apart
// after they are joined into a batch.
QByteArray frame(char fill) { return QByteArray(NativeAudioBridge::kFrameBytes, fill); }

class NativeAudioBridgeTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Gives the ordinary methods an empty success answer. A test that needs a failure replaces the
    // answer for its method with host.fail().
    for (const char* method : {"startCapture", "stopCapture", "startPlayback", "stopPlayback", "writePlaybackBatch"})
      host.answer("quic_audio", method, QVariant());
  }

  // What the host was sent on the playback side, in order: batch sizes and method names.
  QStringList playbackTraffic() const {
    // Batch sizes and stops share one list so that their order can be checked: a flush has to
    // appear before the stopPlayback it belongs to. Starts are left out.
    QStringList out;
    for (const auto& call : host.calls()) {
      if (call.method == "writePlaybackBatch")
        out << QString::number(call.arguments.toMap()["data"].toByteArray().size());
      else if (call.method == "stopPlayback")
        out << call.method;
    }
    return out;
  }

  // Plays the host's part and calls a method the bridge handles. runTask() finishes the call
  // first, so its direct effects can be checked on the next line.
  void hostCalls(const char* method, const QVariant& arguments = {}) {
    runTask(channel.invoke("quic_audio", method, arguments));
  }

  // host and bridge are built on channel and clock, so they are declared after them and destroyed
  // before them.
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  NativeAudioBridge bridge{channel, clock};
};

TEST_F(NativeAudioBridgeTest, PlaybackIsBatchedByFourOrByTheTickAndFlushedBeforeStop) {
  // Playback has not started, so this frame is dropped; it must not turn up in the first batch
  // below.
  bridge.writePlayback(frame('a'));
  EXPECT_EQ(host.countOf("quic_audio", "writePlaybackBatch"), 0);
  EXPECT_EQ(bridge.batchFramesSent(), 0);

  runTask(bridge.startPlayback());
  // The fourth frame sends the batch by itself, without any clock movement: 4 x 1,920 = 7,680
  // bytes.
  for (char c : {'a', 'b', 'c', 'd'}) bridge.writePlayback(frame(c));
  ASSERT_EQ(playbackTraffic(), QStringList{"7680"});
  EXPECT_EQ(host.callsTo("quic_audio", "writePlaybackBatch")[0].arguments.toMap()["data"].toByteArray(),
            frame('a') + frame('b') + frame('c') + frame('d'));

  bridge.writePlayback(frame('e'));
  EXPECT_EQ(playbackTraffic().size(), 1);
  // A lone fifth frame does not wait for three more; the flush interval sends it as a batch of
  // 1,920 bytes.
  ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kFlushInterval));
  EXPECT_EQ(playbackTraffic(), (QStringList{"7680", "1920"}));

  bridge.writePlayback(frame('f'));
  bridge.writePlayback(frame('g'));
  // Two frames are still pending. They go out as 2 x 1,920 = 3,840 bytes before the host is told
  // to stop, otherwise the end of the audio would be lost.
  runTask(bridge.stopPlayback());
  EXPECT_EQ(playbackTraffic(), (QStringList{"7680", "1920", "3840", "stopPlayback"}));
  EXPECT_EQ(bridge.batchesSent(), 3);
  // The three batches held 4, 1 and 2 frames.
  EXPECT_EQ(bridge.batchFramesSent(), 7);
  EXPECT_FALSE(bridge.playbackActive());
  EXPECT_EQ(clock.activeTimerCount(), 0);

  // Stopped: frames are dropped, and a new start counts from zero.
  bridge.writePlayback(frame('h'));
  runTask(bridge.startPlayback());
  EXPECT_EQ(bridge.batchesSent(), 0);
  // The host's count covers the whole test and stays at 3, while the bridge's own counters began
  // again at zero.
  EXPECT_EQ(host.countOf("quic_audio", "writePlaybackBatch"), 3);
}

TEST_F(NativeAudioBridgeTest, CapturedFramesArriveUntilCaptureStopsOrFailsToStart) {
  QSignalSpy frames(&bridge, &NativeAudioBridge::captured);
  runTask(bridge.startCapture());
  // A start while capture is active sends nothing to the host.
  runTask(bridge.startCapture());
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 1);
  host.push("quic_audio_capture", frame('x'));
  host.push("quic_audio_capture", QVariantMap{{"error", "overrun"}});
  host.push("quic_audio_capture", 42);
  // Only the byte array becomes a captured signal; the error map and the number are ignored and do
  // not end the capture.
  ASSERT_EQ(frames.count(), 1);
  EXPECT_EQ(frames[0][0].toByteArray(), frame('x'));

  runTask(bridge.stopCapture());
  host.push("quic_audio_capture", frame('y'));
  EXPECT_EQ(frames.count(), 1);

  // The host's error reaches the caller, and the failed start must not leave the bridge passing on
  // frames.
  host.fail("quic_audio", "startCapture", "mic_busy", "device busy");
  EXPECT_THROW(runTask(bridge.startCapture()), tamrix::platform::HostChannelException);
  EXPECT_FALSE(bridge.captureActive());
  host.push("quic_audio_capture", frame('z'));
  EXPECT_EQ(frames.count(), 1);
}

TEST_F(NativeAudioBridgeTest, CaptureDeathsRestartOnceEachWithinAFiveInThirtySecondsQuota) {
  QSignalSpy deaths(&bridge, &NativeAudioBridge::captureDied);
  runTask(bridge.startCapture());

  // Two deaths in a row: both reported, one restart; no reason reads "unknown".
  hostCalls("onCaptureDied", QVariantMap{{"reason", "device_lost"}, {"consecutive_errors", 3}});
  hostCalls("onCaptureDied");
  ASSERT_EQ(deaths.count(), 2);
  EXPECT_EQ(deaths[0][0].toString(), "device_lost");
  EXPECT_EQ(deaths[1][0].toString(), "unknown");
  EXPECT_FALSE(bridge.captureActive());
  ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kRestartDelay));
  ASSERT_TRUE(waitUntil([&] { return bridge.captureActive(); }));
  // The first start plus one restart: the second death came while a restart was already waiting
  // and did not add another.
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 2);
  EXPECT_EQ(bridge.micRestartAttempts(), 1);

  // Each pass waits until capture is running again; a death during the wait would be merged into
  // the pending restart and use up no attempt. The loop brings the starts to 1 + 5 = 6.
  for (int attempt = 2; attempt <= 5; ++attempt) {
    hostCalls("onCaptureDied", QVariantMap{{"reason", "io"}});
    ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kRestartDelay));
    ASSERT_TRUE(waitUntil([&] { return bridge.captureActive(); }));
  }
  EXPECT_EQ(host.countOf("quic_audio", "startCapture"), 6);

  deaths.clear();
  hostCalls("onCaptureDied", QVariantMap{{"reason", "io"}});
  // The sixth death in the window is reported twice, first with its own reason and then as
  // mic_recovery_exhausted, and no restart timer is armed.
  ASSERT_EQ(deaths.count(), 2);
  EXPECT_EQ(deaths[0][0].toString(), "io");
  EXPECT_EQ(deaths[1][0].toString(), "mic_recovery_exhausted");
  EXPECT_EQ(clock.activeTimerCount(), 0);

  // The window does not slide: past 30 s from its start a death restarts as attempt one.
  clock.advance(30'001ms);
  hostCalls("onCaptureDied", QVariantMap{{"reason", "io"}});
  EXPECT_EQ(bridge.micRestartAttempts(), 1);
  ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kRestartDelay));
  ASSERT_TRUE(waitUntil([&] { return bridge.captureActive(); }));

  // The user's toggle clears the quota and restarts capture at once.
  runTask(bridge.forceRestartCapture());
  EXPECT_EQ(bridge.micRestartAttempts(), 0);
  EXPECT_TRUE(bridge.captureActive());
  // The automatic restarts sent no stopCapture, since capture was already dead. The forced one
  // stops a running capture first.
  EXPECT_EQ(host.countOf("quic_audio", "stopCapture"), 1);
}

TEST_F(NativeAudioBridgeTest, NativeQuicStateReadsNumbersAndTheirTextElseMinusOne) {
  QSignalSpy states(&bridge, &NativeAudioBridge::nativeQuicStateChanged);
  runTask(bridge.startCapture());
  const struct {
    QVariantMap arguments;
    int state;
  } cases[] = {
      {{{"state", 2}}, 2}, {{{"state", "1"}}, 1}, {{{"state", "2"}}, 2}, {{{"state", "x"}}, -1}, {{}, -1},
  };
  for (const auto& c : cases) {
    states.clear();
    hostCalls("onNativeQuicStateChange", c.arguments);
    // The signal comes with every call, even when the value repeats, as in the last two cases,
    // which both give -1.
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states[0][0].toInt(), c.state);
    // Only state 2 counts as connected. The cases go 2, 1, 2, -1, so the flag is also seen to drop
    // again.
    EXPECT_EQ(bridge.nativeQuicConnected(), c.state == 2);
  }
}

TEST_F(NativeAudioBridgeTest, PlaybackStatsAddTheCountersOrAreEmpty) {
  EXPECT_TRUE(runTask(bridge.getPlaybackStats()).isEmpty());
  host.answer("quic_audio", "getPlaybackStats", QVariantMap{{"queuedMs", 40}});
  runTask(bridge.startPlayback());
  bridge.writePlayback(frame('a'));
  ASSERT_TRUE(advanceWhenArmedFor(clock, NativeAudioBridge::kFlushInterval));
  const QVariantMap stats = runTask(bridge.getPlaybackStats());
  // The bridge adds its two counters to whatever map the host returned.
  EXPECT_EQ(stats, (QVariantMap{{"queuedMs", 40}, {"batchesSent", 1}, {"batchFramesSent", 1}}));
  host.answer("quic_audio", "getPlaybackStats", QVariantList{1, 2});
  // An answer that isn't a map empties the result, counters included, and a method the host lacks
  // does the same without throwing.
  EXPECT_TRUE(runTask(bridge.getPlaybackStats()).isEmpty());
  host.missing("quic_audio", "getPlaybackStats");
  EXPECT_TRUE(runTask(bridge.getPlaybackStats()).isEmpty());
}

TEST_F(NativeAudioBridgeTest, AFailedPlaybackStartIsReportedAndReArmedWithBackOff) {
  QSignalSpy failures(&bridge, &NativeAudioBridge::playbackFailed);
  host.fail("quic_audio", "startPlayback", "playback_route_not_ready", "no sink");
  EXPECT_THROW(runTask(bridge.startPlayback()), tamrix::platform::HostChannelException);
  ASSERT_EQ(failures.count(), 1);
  // The signal carries the error code, not the host's message text.
  EXPECT_EQ(failures[0][0].toString(), "playback_route_not_ready");
  EXPECT_FALSE(bridge.playbackActive());

  // Three tries, 300, 600 and 1,200 ms apart, none of them reported again; then false.
  bool done = false;
  // Starts as true so that the later false can only come from rearmPlayback().
  bool running = true;
  // The coroutine reads its captures through the lambda object, so rearm, done and running must
  // all live until the task has finished.
  auto rearm = [&]() -> QCoro::Task<void> {
    running = co_await bridge.rearmPlayback();
    done = true;
  };
  // Started without waiting for it, because the test itself has to move the clock for the delays
  // inside.
  auto first = rearm();
  for (auto delay : {300ms, 600ms, 1200ms}) ASSERT_TRUE(advanceWhenArmedFor(clock, delay));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_FALSE(running);
  // The failed start at the top plus three tries.
  EXPECT_EQ(host.countOf("quic_audio", "startPlayback"), 4);
  EXPECT_EQ(failures.count(), 1);

  // The host recovers between the first and second try.
  done = false;
  auto second = rearm();
  ASSERT_TRUE(advanceWhenArmedFor(clock, 300ms));
  // The answer may change only after the fifth start has been refused; changed earlier, the first
  // try would succeed and the 600 ms delay would never be armed.
  ASSERT_TRUE(waitUntil([&] { return host.countOf("quic_audio", "startPlayback") == 5; }));
  host.answer("quic_audio", "startPlayback", QVariant());
  ASSERT_TRUE(advanceWhenArmedFor(clock, 600ms));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(running);
  EXPECT_TRUE(bridge.playbackActive());
  // Two more tries after the four before. Success ends the series, so the 1,200 ms delay is not
  // used.
  EXPECT_EQ(host.countOf("quic_audio", "startPlayback"), 6);
}

}  // namespace
