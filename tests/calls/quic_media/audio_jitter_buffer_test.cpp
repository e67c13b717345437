// The jitter buffer as the playback tick drives it: priming, order across the 32-bit wrap, what it
// drops and why, sender restarts, the catch-up trim and the target that follows the delay.
#include "calls/quic_media/audio_jitter_buffer.h"

#include <gtest/gtest.h>

using tamrix::AudioJitterBuffer;
using tamrix::Json;

namespace {

// The payload is the sequence number as decimal text, so drain() can read it back and show that
// each payload stayed with the seq it was pushed under.
QByteArray frame(uint32_t seq) { return QByteArray::number(seq); }

// Pops until the buffer answers nothing; each popped frame as (seq, missingBefore).
std::vector<std::pair<uint32_t, int>> drain(AudioJitterBuffer& buffer) {
  // The pop that ends this loop also counts: on a primed buffer it adds one to "underruns", which
  // the expected totals below include.
  std::vector<std::pair<uint32_t, int>> out;
  while (auto r = buffer.pop()) out.emplace_back(r->payload.toUInt(), r->missingBefore);
  return out;
}

using Popped = std::vector<std::pair<uint32_t, int>>;

}  // namespace

TEST(AudioJitterBuffer, PrimesToTheTargetAndHandsFramesOutInWrapAwareOrder) {
  AudioJitterBuffer buffer(3);
  buffer.push(frame(10), 10);
  EXPECT_FALSE(buffer.pop());
  buffer.push(frame(12), 12);
  EXPECT_FALSE(buffer.pop());
  buffer.push(frame(11), 11);
  EXPECT_EQ(drain(buffer), (Popped{{10, 0}, {11, 0}, {12, 0}}));
  const Json stats = buffer.stats();
  // Frame 11 came after 12, which makes one reorder. The two empty pops made while priming are not
  // underruns, so only the drain's last pop is counted.
  EXPECT_EQ(stats["reorders"], 1);
  EXPECT_EQ(stats["underruns"], 1) << "the empty pop that ended the drain";

  // A gap is reported in front of the frame after it.
  AudioJitterBuffer gap(2);
  gap.push(frame(10), 10);
  gap.push(frame(13), 13);
  // 13 − 10 − 1 = 2 frames are missing. The first frame out has no predecessor, so it reports 0.
  EXPECT_EQ(drain(gap), (Popped{{10, 0}, {13, 2}}));

  struct Wrap {
    uint32_t last;
    uint32_t next;
    int missing;
  };
  // Distances are taken modulo 2^32. From 0xffffff00 to 80 is 256 + 80 = 336 steps, so 335 frames
  // lie between them; from 0xffffffff to 0 is one step, so none do.
  for (const Wrap& w : {Wrap{0xffffffffu, 0, 0}, Wrap{0xffffff00u, 80, 335}}) {
    AudioJitterBuffer b(1);
    b.push(frame(w.last), w.last);
    ASSERT_TRUE(b.pop());
    b.push(frame(w.next), w.next);
    EXPECT_EQ(drain(b), (Popped{{w.next, w.missing}})) << w.last << " → " << w.next;
    // A plain numeric comparison would see the small number after the huge one as far behind, and
    // count it as late or as a restart.
    EXPECT_EQ(b.stats()["sequenceRestarts"], 0);
    EXPECT_EQ(b.stats()["lateArrivals"], 0);
  }
  // Ordering across the wrap while buffered: 2^32 − 1 before 0 before 1.
  AudioJitterBuffer across(3);
  for (uint32_t s : {1u, 0xffffffffu, 0u}) across.push(frame(s), s);
  EXPECT_EQ(drain(across), (Popped{{0xffffffffu, 0}, {0, 0}, {1, 0}}));
}

TEST(AudioJitterBuffer, TellsLateFramesFromASenderThatRestarted) {
  struct Case {
    uint32_t seq;
    const char* counter;
  };
  // With 1000 already played, frames 0, 10 and 300 behind are late, while 600 and 990 behind mean
  // a new stream. The cases leave open where between 300 and 600 the boundary lies.
  for (const Case& c : {Case{990, "lateArrivals"}, Case{700, "lateArrivals"}, Case{1000, "lateArrivals"},
                        Case{400, "sequenceRestarts"}, Case{10, "sequenceRestarts"}}) {
    AudioJitterBuffer buffer(1);
    buffer.push(frame(1000), 1000);
    ASSERT_TRUE(buffer.pop());
    buffer.push(frame(c.seq), c.seq);
    const Json stats = buffer.stats();
    EXPECT_EQ(stats[c.counter], 1) << c.seq;
    // Exactly one of the two counters may move, so a frame is never booked as both.
    EXPECT_EQ(stats["lateArrivals"].get<int>() + stats["sequenceRestarts"].get<int>(), 1) << c.seq;
    if (std::string(c.counter) == "sequenceRestarts") {
      // A new stream: it primes again, and its first frame has nothing missing before it.
      EXPECT_EQ(stats["depth"], 1);
      // One frame already meets the target of 1, yet the buffer is unprimed after the push:
      // priming is settled in pop(), as the drain below shows.
      EXPECT_EQ(stats["primed"], false);
      EXPECT_EQ(drain(buffer), (Popped{{c.seq, 0}}));
    } else {
      EXPECT_EQ(stats["depth"], 0);
    }
  }

  // A copy of a frame still waiting counts as a duplicate. A copy of one already played, like seq
  // 1000 above, counts as late.
  AudioJitterBuffer duplicates(3);
  duplicates.push(frame(5), 5);
  duplicates.push(frame(5), 5);
  EXPECT_EQ(duplicates.stats()["duplicates"], 1);
  EXPECT_EQ(duplicates.depth(), 1);
}

TEST(AudioJitterBuffer, CapsItsDepthPrimesAgainAfterFiveEmptyPopsAndTrimsWhenTooDeep) {
  AudioJitterBuffer capped(7);
  for (uint32_t s = 1; s <= 8; ++s) capped.push(frame(s), s);
  EXPECT_EQ(capped.depth(), 7);
  EXPECT_EQ(capped.stats()["overflows"], 1);
  EXPECT_EQ(drain(capped).back().first, 7u) << "the newest frame was the one dropped";

  AudioJitterBuffer starved(2);
  starved.push(frame(1), 1);
  starved.push(frame(2), 2);
  EXPECT_EQ(drain(starved).size(), 2u);
  // Empty pops add up only while no frame comes between them, and the fifth one ends the primed
  // state.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(starved.pop());  // five empty pops with the drain's last
  EXPECT_FALSE(starved.primed());
  starved.push(frame(3), 3);
  EXPECT_FALSE(starved.pop()) << "priming again: one frame is not enough";
  starved.push(frame(4), 4);
  EXPECT_EQ(drain(starved), (Popped{{3, 0}, {4, 0}}));
  // Five from the first starvation plus the one ending the second drain; the pop made while
  // priming again adds nothing.
  EXPECT_EQ(starved.stats()["underruns"], 6);

  // Target 2: the limit is 5; six frames left after each of four pops in a row drops one more.
  AudioJitterBuffer deep(2);
  uint32_t next = 1;
  // Seven frames go in, and the push after each pop restores seven. So each of the four pops
  // leaves six, one above the limit.
  for (; next <= 7; ++next) deep.push(frame(next), next);
  Popped popped;
  for (int i = 0; i < 4; ++i) {
    auto r = deep.pop();
    ASSERT_TRUE(r);
    popped.emplace_back(r->payload.toUInt(), r->missingBefore);
    deep.push(frame(next), next);
    ++next;
  }
  EXPECT_EQ(popped, (Popped{{1, 0}, {2, 0}, {3, 0}, {4, 0}}));
  EXPECT_EQ(deep.stats()["trimDrops"], 1) << "the fourth deep pop in a row drops the oldest left";
  EXPECT_EQ(deep.stats()["drainDrops"], 1);
  auto r = deep.pop();
  ASSERT_TRUE(r);
  // The fourth pop returned 4 and then dropped 5, leaving 6 as the oldest: 6 − 4 − 1 = 1 missing.
  EXPECT_EQ(r->payload.toUInt(), 6u);
  EXPECT_EQ(r->missingBefore, 1) << "frame 5 was trimmed and must be concealed";
}

TEST(AudioJitterBuffer, FollowsTheDelayAndReportsItsStatsInOrder) {
  struct Case {
    int delayMs;
    int target;
  };
  // Delays of 0 or less carry no measurement and leave the constructed target of 5. One
  // millisecond past 120 adds a frame, and 800 ends at the cap of 7.
  for (const Case& c : {Case{40, 2}, Case{41, 2}, Case{120, 3}, Case{121, 4}, Case{800, 7}, Case{0, 5}, Case{-3, 5}}) {
    AudioJitterBuffer buffer(5);
    buffer.adaptToRtt(c.delayMs);
    EXPECT_EQ(buffer.targetDepth(), c.target) << c.delayMs;
  }
  AudioJitterBuffer playing(1);
  playing.push(frame(1), 1);
  ASSERT_TRUE(playing.pop());
  playing.reconfigure(4);
  EXPECT_FALSE(playing.primed()) << "an empty buffer primes again at its new target";

  const Json fresh = AudioJitterBuffer(3).stats();
  std::vector<std::string> keys;
  for (const auto& [k, v] : fresh.items()) keys.push_back(k);
  // This holds only while Json keeps insertion order; an object sorted by key would put
  // "drainDrops" right after "depth".
  EXPECT_EQ(keys, (std::vector<std::string>{"depth", "targetDepth", "maxDepth", "primed", "pushCount", "popCount",
                                            "underruns", "overflows", "trimDrops", "drainDrops", "duplicates",
                                            "lateArrivals", "reorders", "sequenceRestarts"}));
  EXPECT_EQ(fresh["targetDepth"], 3);
  EXPECT_EQ(fresh["maxDepth"], 7);
  EXPECT_EQ(fresh["primed"], false);
  for (const char* counter : {"depth", "pushCount", "popCount", "underruns", "overflows", "trimDrops", "drainDrops",
                              "duplicates", "lateArrivals", "reorders", "sequenceRestarts"}) {
    EXPECT_EQ(fresh[counter], 0) << counter;
  }
  // The constructor clamps the target to 1 through 7, the upper end being maxDepth.
  EXPECT_EQ(AudioJitterBuffer(0).targetDepth(), 1);
  EXPECT_EQ(AudioJitterBuffer(9).targetDepth(), 7);
}
