// The call's audio thread: its tick keeps coming while the main thread is held, and stopping or
// destroying it joins the thread, so no tick runs past the objects it reads.
#include "calls/quic_call/quic_audio_media_thread.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quic_audio_media_thread_test {

using namespace std::chrono_literals;
using tamrix::QuicAudioMediaThread;

namespace {

// Holds the calling thread (no events run) until `condition` holds or 5 s pass.
template <typename F>
bool holdUntil(F&& condition) {
  QDeadlineTimer deadline(5s);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
  }
  return true;
}

TEST(QuicAudioMediaThreadTest, TicksOnItsOwnThreadWhileTheMainThreadIsHeld) {
  std::atomic<int> ticks{0};
  std::atomic<QThread*> tickThread{nullptr};
  QuicAudioMediaThread thread(5ms, [&] {
    tickThread = QThread::currentThread();
    ++ticks;
  });
  thread.begin();
  // The main thread runs no event in here: the ticks come from the audio thread's own loop.
  ASSERT_TRUE(holdUntil([&] { return ticks.load() >= 5; }));
  EXPECT_NE(tickThread.load(), QThread::currentThread());
  EXPECT_EQ(tickThread.load(), &thread);
  EXPECT_TRUE(thread.ticking());
  thread.stop();
  EXPECT_FALSE(thread.ticking());
}

TEST(QuicAudioMediaThreadTest, StopReturnsOnlyOnceNoTickRunsAndBeginStartsItAgain) {
  std::atomic<bool> inside{false};
  std::atomic<int> ticks{0};
  QuicAudioMediaThread thread(1ms, [&] {
    inside = true;
    // Long enough that a stop lands inside a tick more often than not.
    QThread::usleep(300);
    ++ticks;
    inside = false;
  });
  for (int round = 0; round < 3; ++round) {
    const int before = ticks.load();
    thread.begin();
    ASSERT_TRUE(holdUntil([&] { return ticks.load() >= before + 3; })) << round;
    thread.stop();
    EXPECT_FALSE(inside.load()) << round;
    EXPECT_TRUE(thread.isFinished()) << round;
  }
}

TEST(QuicAudioMediaThreadTest, DestroyingItWhileItTicksJoinsBeforeWhatTheTickReadsGoes) {
  auto counted = std::make_unique<std::atomic<int>>(0);
  {
    std::atomic<int>* target = counted.get();
    QuicAudioMediaThread thread(1ms, [target] { ++*target; });
    thread.begin();
    ASSERT_TRUE(holdUntil([&] { return counted->load() >= 3; }));
  }
  // A tick after the join would write freed memory here (the sanitized suite sees it).
  counted.reset();
}

}  // namespace

}  // namespace quic_audio_media_thread_test
