// The playback tick of the QUIC media service on the test clock, fed over real UDP: a one-to-one
// gap repaired from FEC writes two frames in one tick, the hot switch between the paths, and a
// conference sender forgotten once it has been silent for more than 8 s.
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quic_media_playback_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing::quic_media_fixture;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

class QuicMediaPlaybackTest : public QuicMediaFixture {
protected:
  std::unique_ptr<QuicMediaService> started(bool conference) {
    auto media = service(opus, 0x2a, conference);
    media->attachConnection(call->near);
    startThroughBootstrap(*media);
    return media;
  }

  // Opus packets as a peer sends them, FEC on.
  std::vector<QByteArray> packets(int count) {
    OpusCodecService encoder(opus, remoteLogger());
    EXPECT_TRUE(encoder.init(true));
    encoder.applyAdaptiveProfile(32000, 8, false, 20, true);
    std::vector<QByteArray> out;
    for (int i = 0; i < count + 10; ++i) {
      std::optional<QByteArray> p = encoder.encode(speech(i));
      if (i >= 10 && p) out.push_back(*p);
    }
    return out;
  }

  // Counter deltas over one 20 ms playback tick.
  int writesOverOneTick(QuicMediaService& media) {
    const int before = media.counters().playbackWrites;
    clock.advance(20ms);
    return media.counters().playbackWrites - before;
  }

  QuicFragmentSender far{0x33, clock};
};

TEST_F(QuicMediaPlaybackTest, AOneToOneGapOfOneFrameWritesTheRebuildAndTheFrameInOneTick) {
  auto media = started(false);
  const std::vector<QByteArray> opus = packets(6);
  // Seq 3 is built and never sent.
  for (int i = 0; i < 6; ++i) {
    const QByteArray datagram = far.buildUnfragmented(quic_media::kTypeOpus, opus[size_t(i)]);
    if (i != 3) {
      ASSERT_TRUE(call->sendFromFar(datagram));
    }
  }
  // All five are read as they arrive, before the clock moves, so no tick plays while they trickle
  // in.
  ASSERT_TRUE(waitUntil([&] { return media->counters().rxCount == 5; }));
  std::vector<int> writes;
  for (int tick = 0; tick < 8; ++tick) writes.push_back(writesOverOneTick(*media));
  // Whatever the priming took, the ticks write 0, 1, 2 one each, then 2 (rebuilt 3, then 4), then 5.
  const std::vector<int> played(std::find_if(writes.begin(), writes.end(), [](int w) { return w > 0; }), writes.end());
  ASSERT_GE(played.size(), 5u);
  EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 5), (std::vector<int>{1, 1, 1, 2, 1}));
  EXPECT_EQ(media->stats().fecRecoveredFrames, 1);
  runTask(media->stop());
}

TEST_F(QuicMediaPlaybackTest, TheHotSwitchLogsOnceAndLeavingTheConferenceNeedsAFreshBufferToPrime) {
  auto media = started(false);
  ASSERT_FALSE(media->stats().jitter.is_null());
  LogCapture remote;
  media->setConferenceMode(true);
  media->setConferenceMode(true);
  EXPECT_EQ(remote.infos().filter("QUIC_MEDIA_SET_CONFERENCE_MODE").size(), 1);
  EXPECT_TRUE(media->stats().jitter.is_null());
  EXPECT_TRUE(media->stats().conferenceAudioEngineEnabled);
  EXPECT_GE(media->stats().adaptiveExpectedLossPct, 15);

  media->setConferenceMode(false);
  const Json jitter = media->stats().jitter;
  ASSERT_FALSE(jitter.is_null());
  EXPECT_EQ(jitter["primed"], false);
  EXPECT_EQ(jitter["depth"], 0);
  runTask(media->stop());
}

TEST_F(QuicMediaPlaybackTest, AConferenceSenderSilentForMoreThanEightSecondsIsForgotten) {
  auto media = started(true);
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypePcm, speech(0).left(960))));
  ASSERT_TRUE(pumpUntil([&] { return media->remoteSenderCount() == 1; }));
  const int64_t arrivedMs = clock.monotonicMs();
  clock.advance(std::chrono::milliseconds(QuicMediaService::kIdleSenderEvictUs / 1000 - 20));
  EXPECT_EQ(media->remoteSenderCount(), 1);
  clock.advance(40ms);
  EXPECT_GT(clock.monotonicMs() - arrivedMs, 8000);
  EXPECT_EQ(media->remoteSenderCount(), 0);

  // It comes back with a fresh state.
  ASSERT_TRUE(call->sendFromFar(far.buildUnfragmented(quic_media::kTypePcm, speech(1).left(960))));
  ASSERT_TRUE(pumpUntil([&] { return media->remoteSenderCount() == 1; }));
  EXPECT_EQ(media->stats().senderStats[0]["rxFrames"], 1);
  runTask(media->stop());
}

// Where the host has the side door, the tick plays to it from the audio thread itself: frames
// keep reaching the speaker while the main thread is held, none goes through the main loop's
// batches, and the count of played frames still reaches the statistics.
TEST_F(QuicMediaPlaybackTest, OnTheSystemClockTheTickPlaysThroughTheSideDoorWhileTheMainThreadIsHeld) {
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<int> written{0};
  std::atomic<int> writtenOnMain{0};
  channel.audioFrames().setPlaybackWriter([&](const QByteArray& frame) {
    if (std::this_thread::get_id() == mainThread) ++writtenOnMain;
    if (frame.size() == OpusCodecService::kFrameBytes) ++written;
  });
  auto media = std::make_unique<QuicMediaService>(
      QuicMediaService::Services{bridge, Clock::system(), remoteLogger(), *prefs, opus, nullptr, true}, false, 0x2a);
  media->attachConnection(call->near);
  auto starting = begin(media->start(true));
  ASSERT_TRUE(waitUntil([&] { return starting->done; }, 10s));
  ASSERT_FALSE(starting->error);

  QuicFragmentSender sender{0x33, Clock::system()};
  for (const QByteArray& packet : packets(12))
    ASSERT_TRUE(call->sendFromFar(sender.buildUnfragmented(quic_media::kTypeOpus, packet)));
  ASSERT_TRUE(waitUntil([&] { return written.load() >= 1; }, 10s));

  // Held: no event of the main loop runs until the speaker has had three more frames (the
  // buffer's, then its concealment once it ran dry).
  const int before = written.load();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (written.load() < before + 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(written.load(), before + 3);

  runTask(media->stop());
  const int played = written.load();
  channel.audioFrames().setPlaybackWriter({});
  EXPECT_EQ(writtenOnMain.load(), 0);
  EXPECT_EQ(host.countOf("quic_audio", "writePlaybackBatch"), 0);
  ASSERT_TRUE(waitUntil([&] { return media->counters().playbackWrites == played; }, 10s));
}

}  // namespace

}  // namespace quic_media_playback_test

namespace quic_media_playback_test {

namespace {

// On the system clock the tick runs on the call's audio thread; what it plays still reaches the
// host through the main thread, and stopping the call (or dropping the service while it ticks)
// ends the thread first.
TEST_F(QuicMediaPlaybackTest, OnTheSystemClockTheTickPlaysFromTheAudioThreadAndEndsWithTheCall) {
  for (const bool conference : {false, true}) {
    SCOPED_TRACE(conference ? "conference" : "one-to-one");
    auto media = std::make_unique<QuicMediaService>(
        QuicMediaService::Services{bridge, Clock::system(), remoteLogger(), *prefs, opus, nullptr, true}, conference,
        0x2a);
    media->attachConnection(call->near);
    auto starting = begin(media->start(true));
    ASSERT_TRUE(waitUntil([&] { return starting->done; }, 10s));
    ASSERT_FALSE(starting->error);
    EXPECT_TRUE(media->playbackTickOnMediaThread());

    QuicFragmentSender sender{0x33, Clock::system()};
    const std::vector<QByteArray> frames = packets(12);
    for (const QByteArray& packet : frames)
      ASSERT_TRUE(call->sendFromFar(sender.buildUnfragmented(quic_media::kTypeOpus, packet)));
    ASSERT_TRUE(waitUntil([&] { return media->counters().playbackWrites >= 6; }, 10s));

    runTask(media->stop());
    EXPECT_FALSE(media->playbackTickOnMediaThread());
    // Started again and dropped while it ticks: the destructor joins the thread before the
    // receive states go.
    ASSERT_TRUE(call->sendFromFar(sender.buildUnfragmented(quic_media::kTypeOpus, frames.back())));
    auto again = begin(media->start(true));
    ASSERT_TRUE(waitUntil([&] { return again->done; }, 10s));
    ASSERT_TRUE(media->playbackTickOnMediaThread());
    media.reset();
  }
}

}  // namespace

}  // namespace quic_media_playback_test
