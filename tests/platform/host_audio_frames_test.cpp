// The side door of a call's audio frames: a sink or writer replaced or cleared runs no more once
// the call returns, even while another thread is inside it, and a sink's ticket clears that sink
// only.
#include "platform/host_audio_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace host_audio_frames_test {

using namespace std::chrono_literals;
using tamrix::platform::HostAudioFrames;

namespace {

bool spinUntil(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HostAudioFramesTest, ASinkTakesFramesUntilItsOwnTicketClearsIt) {
  HostAudioFrames frames;
  EXPECT_FALSE(frames.deliverCaptured("a"));
  std::vector<QByteArray> first;
  std::vector<QByteArray> second;
  const quint64 firstTicket = frames.setCaptureSink([&](const QByteArray& f) { first.push_back(f); });
  EXPECT_TRUE(frames.deliverCaptured("b"));
  // The next call's sink takes over; the first call going afterwards leaves it in place.
  const quint64 secondTicket = frames.setCaptureSink([&](const QByteArray& f) { second.push_back(f); });
  frames.clearCaptureSink(firstTicket);
  EXPECT_TRUE(frames.deliverCaptured("c"));
  frames.clearCaptureSink(secondTicket);
  EXPECT_FALSE(frames.deliverCaptured("d"));
  EXPECT_EQ(first, std::vector<QByteArray>{"b"});
  EXPECT_EQ(second, std::vector<QByteArray>{"c"});

  EXPECT_FALSE(frames.writePlayback("e"));
  std::vector<QByteArray> played;
  frames.setPlaybackWriter([&](const QByteArray& f) { played.push_back(f); });
  EXPECT_TRUE(frames.writePlayback("f"));
  frames.setPlaybackWriter({});
  EXPECT_FALSE(frames.writePlayback("g"));
  EXPECT_EQ(played, std::vector<QByteArray>{"f"});
}

// A clear made while the host's thread is inside the sink (or the writer) returns only once it
// left: what the sink captured may go right after.
TEST(HostAudioFramesTest, AClearWaitsOutTheCallInProgressOnAnotherThread) {
  for (const bool capture : {true, false}) {
    SCOPED_TRACE(capture ? "capture sink" : "playback writer");
    HostAudioFrames frames;
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<bool> left{false};
    auto blocking = [&](const QByteArray&) {
      inside = true;
      spinUntil([&] { return release.load(); });
      left = true;
    };
    quint64 ticket = 0;
    if (capture)
      ticket = frames.setCaptureSink(blocking);
    else
      frames.setPlaybackWriter(blocking);
    std::thread host([&] {
      if (capture)
        frames.deliverCaptured("x");
      else
        frames.writePlayback("x");
    });
    ASSERT_TRUE(spinUntil([&] { return inside.load(); }));
    std::atomic<bool> clearing{true};
    std::atomic<bool> leftBeforeTheClearReturned{false};
    std::thread clearer([&] {
      if (capture)
        frames.clearCaptureSink(ticket);
      else
        frames.setPlaybackWriter({});
      leftBeforeTheClearReturned = left.load();
      clearing = false;
    });
    // Time for a clear that did not wait to return early.
    for (int i = 0; i < 2000 && clearing; ++i) std::this_thread::yield();
    release = true;
    clearer.join();
    host.join();
    EXPECT_TRUE(leftBeforeTheClearReturned.load());
    EXPECT_FALSE(capture ? frames.deliverCaptured("y") : frames.writePlayback("y"));
  }
}

}  // namespace

}  // namespace host_audio_frames_test
