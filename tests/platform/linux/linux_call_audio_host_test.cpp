// The GStreamer host of the call audio channels, driven through the native audio bridge as a
// call drives it: a test source's audio reaches the bridge as 20 ms frames, played batches reach
// the sink, sinks that cannot start and sources that end are reported.
#include "platform/linux/linux_call_audio_host.h"

#include "calls/audio/native_audio_bridge.h"
#include "core/clock.h"
#include "platform/host_channel.h"
#include "support/event_loop.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;
using tamrix::NativeAudioBridge;
using tamrix::platform::HostChannel;
using tamrix::platform::LinuxCallAudioHost;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// A live source hands out audio at the clock's pace, as a microphone does. At volume 0.5 the sine
// peaks near 16384, an RMS of about 11600 before processing, far above the 500 the capture test
// asks for.
const QString kTone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");

// Root mean square of little-endian 16-bit samples: samples alternating between 1000 and -1000
// give 1000. An empty frame gives 0 instead of a division by zero.
double rms(const QByteArray& frame) {
  double sum = 0;
  const int samples = frame.size() / 2;
  for (int i = 0; i < samples; ++i) {
    const double v = qFromLittleEndian<qint16>(frame.constData() + 2 * i);
    sum += v * v;
  }
  return samples ? std::sqrt(sum / samples) : 0;
}

// The phase counts samples and is carried from call to call, so successive frames join into one
// unbroken wave. At 48000 samples a second a 300 Hz cycle takes 160 samples, and the peak of 8000
// fits a 16-bit sample.
QByteArray sineFrame(int& phase) {
  QByteArray out(NativeAudioBridge::kFrameBytes, '\0');
  for (int i = 0; i < NativeAudioBridge::kFrameBytes / 2; ++i, ++phase)
    qToLittleEndian<qint16>(static_cast<qint16>(8000 * std::sin(2 * M_PI * 300 * phase / 48000.0)), out.data() + 2 * i);
  return out;
}

struct Call {
  // With sync=true the fakesink consumes audio at the clock's pace, so playback progress can be
  // measured without a sound device.
  explicit Call(QString microphone = kTone, QString speaker = QStringLiteral("fakesink sync=true"))
      : host(channel, std::move(microphone), std::move(speaker)) {}
  // Declared first because the host and the bridge are both built on it; members are destroyed in
  // reverse order, so the channel outlives them.
  HostChannel channel;
  LinuxCallAudioHost host;
  NativeAudioBridge bridge{channel, tamrix::Clock::system()};
};

// Plays `frames` frames through the bridge at about real-time pace.
void play(NativeAudioBridge& bridge, int frames) {
  int phase = 0;
  for (int i = 0; i < frames; ++i) {
    bridge.writePlayback(sineFrame(phase));
    // The pause comes after frames 4, 8, 12 and so on, so 40 frames make ten pauses.
    if (i % 4 == 3) tamrix::testing::spinFor(20ms);
  }
}

TEST(LinuxCallAudioHost, CapturedAudioArrivesAsFramesAndPlayedBatchesReachTheSink) {
  Call call;
  std::vector<QByteArray> frames;
  QObject::connect(&call.bridge, &NativeAudioBridge::captured, [&](const QByteArray& f) { frames.push_back(f); });

  runTask(call.bridge.startCapture());
  // At 20 ms a frame, 25 frames are half a second of audio, and the level check below measures the
  // latest of them.
  ASSERT_TRUE(waitUntil([&] { return frames.size() >= 25; }, 10s)) << "frames: " << frames.size();
  // Nothing is played yet, so there is no echo to cancel.
  EXPECT_FALSE(call.host.echoCancelling());
  for (const QByteArray& f : frames) ASSERT_EQ(f.size(), NativeAudioBridge::kFrameBytes);
  EXPECT_GT(rms(frames.back()), 500.0) << "the test tone did not come through the processing";

  // Playback begun under a running capture: capture starts again with the echo canceller.
  runTask(call.bridge.startPlayback());
  EXPECT_TRUE(call.host.echoCancelling());
  // Taken after playback has started, so the ten further frames awaited below show that capture
  // still delivers after its restart.
  const size_t before = frames.size();
  play(call.bridge, 40);
  ASSERT_TRUE(waitUntil(
      [&] {
        // The statistics are asked for again on each try, because playing lags behind sending: 40
        // frames take the sink about 800 ms.
        const QVariantMap stats = runTask(call.bridge.getPlaybackStats());
        return stats.value("bytesPlayed").toLongLong() >= 40 * NativeAudioBridge::kFrameBytes;
      },
      10s));
  const QVariantMap stats = runTask(call.bridge.getPlaybackStats());
  EXPECT_EQ(stats.value("bytesReceived").toLongLong(), 40 * NativeAudioBridge::kFrameBytes);
  EXPECT_EQ(stats.value("batchFramesSent").toInt(), 40);
  EXPECT_TRUE(stats.contains("underruns"));
  EXPECT_TRUE(stats.contains("queuedMs"));
  ASSERT_TRUE(waitUntil([&] { return frames.size() >= before + 10; }, 10s));

  runTask(call.bridge.stopPlayback());
  runTask(call.bridge.stopCapture());
  EXPECT_FALSE(call.host.playing());
  EXPECT_FALSE(call.host.capturing());
  // The stop ended the pipeline's streaming: what it sampled before can only come as a call queued
  // to this loop, and each of those has run once the queue is drained.
  const size_t stopped = frames.size();
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_EQ(frames.size(), stopped);
}

// Through the side door the frames skip the main loop both ways: captured ones reach the sink on
// the capture's streaming thread and never the event channel, and frames played from another
// thread reach the speaker as batches of one, only while playback runs.
TEST(LinuxCallAudioHost, TheSideDoorCarriesFramesOnTheHostsAndTheCallersThreads) {
  Call call;
  QSignalSpy events(&call.bridge, &NativeAudioBridge::captured);
  const std::thread::id mainThread = std::this_thread::get_id();
  // The sink runs on a streaming thread, so it only raises atomic counters and leaves the checks
  // to the test's thread.
  std::atomic<int> taken{0};
  std::atomic<int> takenOnMain{0};
  std::atomic<int> wrongSize{0};
  const quint64 ticket = call.bridge.setCaptureSink([&](const QByteArray& frame) {
    if (std::this_thread::get_id() == mainThread) ++takenOnMain;
    if (frame.size() != NativeAudioBridge::kFrameBytes) ++wrongSize;
    ++taken;
  });
  runTask(call.bridge.startCapture());
  ASSERT_TRUE(waitUntil([&] { return taken.load() >= 10; }, 10s));
  EXPECT_EQ(takenOnMain.load(), 0);
  EXPECT_EQ(wrongSize.load(), 0);
  EXPECT_EQ(events.count(), 0);
  // Cleared, the frames go out on the event channel again.
  call.bridge.clearCaptureSink(ticket);
  ASSERT_TRUE(waitUntil([&] { return events.count() >= 3; }, 10s));

  int phase = 0;
  // Before playback starts the frame is refused, not queued: the byte and batch counts below cover
  // only the 20 frames of the audio thread.
  EXPECT_FALSE(call.bridge.writePlaybackNow(sineFrame(phase)));
  runTask(call.bridge.startPlayback());
  std::thread audio([&] {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(call.bridge.writePlaybackNow(sineFrame(phase)));
  });
  // Both threads advance the same phase through a reference, so the join must come before this
  // thread makes another frame.
  audio.join();
  ASSERT_TRUE(waitUntil(
      [&] {
        const QVariantMap stats = runTask(call.bridge.getPlaybackStats());
        return stats.value("bytesPlayed").toLongLong() >= 20 * NativeAudioBridge::kFrameBytes;
      },
      10s));
  const QVariantMap stats = runTask(call.bridge.getPlaybackStats());
  // Twenty batches for twenty frames: nothing was gathered into larger batches on this path.
  EXPECT_EQ(stats.value("batchesReceived").toLongLong(), 20);
  EXPECT_EQ(stats.value("batchFramesSent").toInt(), 20);
  runTask(call.bridge.stopPlayback());
  EXPECT_FALSE(call.bridge.writePlaybackNow(sineFrame(phase)));
  // Asks the channel directly, past the bridge, to show that no writer is left there either.
  EXPECT_FALSE(call.channel.audioFrames().writePlayback(sineFrame(phase)));
  runTask(call.bridge.stopCapture());
}

TEST(LinuxCallAudioHost, PlaybackStartedFirstGivesCaptureTheEchoCanceller) {
  Call call;
  // The other order from the first test: the speaker already runs when capture starts, so the
  // canceller is there without a later start of playback.
  runTask(call.bridge.startPlayback());
  runTask(call.bridge.startCapture());
  EXPECT_TRUE(call.host.echoCancelling());
  QSignalSpy frames(&call.bridge, &NativeAudioBridge::captured);
  play(call.bridge, 20);
  ASSERT_TRUE(waitUntil([&] { return frames.count() >= 10; }, 10s));
}

TEST(LinuxCallAudioHost, SpeakersThatCannotStartFailPlaybackWithACode) {
  // Two kinds of failure: an element that does not exist, so no pipeline can be made of it, and a
  // real element whose server cannot be reached.
  const QString sinks[] = {QStringLiteral("no_such_sink_element"),
                           QStringLiteral("pulsesink server=unix:/nonexistent/tamrix-test-socket")};
  for (const QString& speaker : sinks) {
    SCOPED_TRACE(speaker.toStdString());
    Call call(kTone, speaker);
    QSignalSpy failures(&call.bridge, &NativeAudioBridge::playbackFailed);
    // The failure is told twice, as an exception to whoever awaits the start and as one signal
    // whose first argument is the code.
    EXPECT_THROW(runTask(call.bridge.startPlayback()), tamrix::platform::HostChannelException);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(), "playback_start_failed");
    EXPECT_FALSE(call.host.playing());
    EXPECT_FALSE(call.bridge.playbackActive());
  }
  // Here the speaker is the usual one and the microphone is the part that cannot be built.
  Call call(QStringLiteral("no_such_source_element"));
  EXPECT_THROW(runTask(call.bridge.startCapture()), tamrix::platform::HostChannelException);
  EXPECT_FALSE(call.bridge.captureActive());
}

TEST(LinuxCallAudioHost, ASourceThatEndsIsReportedAsACaptureDeath) {
  // After five buffers the source ends its stream by itself, as if the microphone had gone.
  Call call(QStringLiteral("audiotestsrc is-live=true num-buffers=5"));
  QSignalSpy deaths(&call.bridge, &NativeAudioBridge::captureDied);
  QSignalSpy states(&call.bridge, &NativeAudioBridge::nativeQuicStateChanged);
  runTask(call.bridge.startCapture());
  // At least one, not exactly one: a restarted capture uses the same short source and ends again.
  ASSERT_TRUE(waitUntil([&] { return deaths.count() >= 1; }, 10s));
  EXPECT_EQ(deaths[0][0].toString(), "source_eos");
  EXPECT_FALSE(call.host.capturing());
  // The bridge restarts the microphone by itself, and the host has no QUIC audio path to report.
  ASSERT_TRUE(waitUntil([&] { return call.bridge.captureActive() || deaths.count() >= 2; }, 10s));
  EXPECT_EQ(states.count(), 0);
}

TEST(LinuxCallAudioHost, PlaybackFollowsTheOutputTheRouteHostChose) {
  Call call;
  const auto route = [&](const QString& id) {
    call.channel.publish("audio_route_events",
                         QVariantMap{{"event", "devicesChanged"}, {"currentDevice", QVariantMap{{"id", id}}}});
  };
  // Chosen before playback starts, the output is remembered; the second choice arrives during
  // playback, which must still be running at the end.
  route("alsa_output.usb-headset");
  EXPECT_EQ(call.host.outputDevice(), "alsa_output.usb-headset");
  runTask(call.bridge.startPlayback());
  route("alsa_output.hdmi");
  EXPECT_EQ(call.host.outputDevice(), "alsa_output.hdmi");
  // Only the event's name differs in kind here: it carries a device id too, yet must not move the
  // output.
  call.channel.publish("audio_route_events",
                       QVariantMap{{"event", "other"}, {"currentDevice", QVariantMap{{"id", "x"}}}});
  EXPECT_EQ(call.host.outputDevice(), "alsa_output.hdmi");
  EXPECT_TRUE(call.host.playing());
}

TEST(LinuxCallAudioHost, PlaysToANullPulseSinkWhenASoundServerRuns) {
  const QString pactl = QStandardPaths::findExecutable(QStringLiteral("pactl"));
  if (pactl.isEmpty()) GTEST_SKIP() << "no pactl: a null sink cannot be made";
  QProcess info;
  info.start(pactl, {QStringLiteral("info")});
  // A failed or slow start and a non-zero exit code both count as no server, and the test is
  // skipped.
  if (!info.waitForFinished(5000) || info.exitCode() != 0) GTEST_SKIP() << "no PulseAudio server runs";
  QProcess load;
  load.start(pactl, {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=tamrix_test_null")});
  if (!load.waitForFinished(5000) || load.exitCode() != 0) GTEST_SKIP() << "the server refused a null sink";
  // The load command prints the new module's index, which the unload at the end needs without its
  // trailing newline.
  const QString module = QString::fromUtf8(load.readAllStandardOutput()).trimmed();
  {
    // The inner scope destroys the call, and its pipelines with it, before the sink it plays to is
    // unloaded.
    Call call(kTone, QStringLiteral("pulsesink device=tamrix_test_null"));
    runTask(call.bridge.startPlayback());
    play(call.bridge, 40);
    // A non-fatal check, so a failure still goes on to the unload.
    EXPECT_TRUE(
        waitUntil([&] { return runTask(call.bridge.getPlaybackStats()).value("bytesPlayed").toLongLong() > 0; }, 10s));
    runTask(call.bridge.stopPlayback());
  }
  // The module belongs to the running sound server, not to this process, and would stay loaded
  // after the test.
  QProcess::execute(pactl, {QStringLiteral("unload-module"), module});
}

}  // namespace
