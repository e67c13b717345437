// The arrival statistics of one remote audio stream: loss and bursts from the 32-bit seq (with
// its wrap), reorders and duplicates, and the inter-arrival jitter against the sender's clock.
#include "calls/quic_call/sender_network_monitor.h"

#include <gtest/gtest.h>

#include <vector>

namespace sender_network_monitor_test {

using namespace tamrix;

namespace {

struct Arrival {
  uint32_t seq;
  int64_t senderUs;
  int64_t arrivalUs;
};

// Frames 20 ms apart on the sender's clock arriving exactly on time unless a case says otherwise.
Arrival onTime(uint32_t seq, int index) { return {seq, index * 20'000LL, 1'000'000 + index * 20'000LL}; }

struct Replay {
  int64_t now = 0;
  SenderNetworkMonitor monitor{[this] { return now; }};

  void feed(const std::vector<Arrival>& arrivals) {
    for (const Arrival& a : arrivals) {
      now = a.arrivalUs;
      monitor.recordArrival(a.seq, a.senderUs);
    }
  }
};

TEST(SenderNetworkMonitorTest, CountsLossBurstsAndReordersOverTheSequenceCircle) {
  struct Case {
    const char* what;
    std::vector<uint32_t> seqs;
    double lossPct;
    int maxBurstLoss;
    int reordered;
    uint32_t lastSeq;
  } cases[] = {
      {"two lost in one gap", {10, 11, 14}, 40.0, 2, 0, 14},
      {"a late frame counts as received and reordered", {10, 11, 14, 12}, 33.33, 2, 1, 14},
      {"a wrap is in order", {4294967294u, 4294967295u, 0, 1}, 0.0, 0, 0, 1},
      {"a wrap that skips one loses it", {4294967295u, 1}, 33.33, 1, 0, 1},
      {"a large step back is a reorder, not a wrap", {1000, 400}, 0.0, 0, 1, 1000},
      {"a duplicate of the last is a reorder", {7, 8, 8}, 0.0, 0, 1, 8},
      {"no upper bound on a forward jump", {1, 100001}, 100.0, 99999, 0, 100001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Replay replay;
    std::vector<Arrival> arrivals;
    for (size_t i = 0; i < c.seqs.size(); ++i) arrivals.push_back(onTime(c.seqs[i], int(i)));
    replay.feed(arrivals);
    const SenderNetworkMonitor::Snapshot s = replay.monitor.snapshot();
    EXPECT_DOUBLE_EQ(s.lossPct, c.lossPct);
    EXPECT_EQ(s.maxBurstLoss, c.maxBurstLoss);
    EXPECT_EQ(s.reorderedPackets, c.reordered);
    EXPECT_EQ(replay.monitor.lastSeq(), c.lastSeq);
    EXPECT_EQ(replay.monitor.receivedPackets(), int(c.seqs.size()));
  }
}

TEST(SenderNetworkMonitorTest, JitterFollowsLateArrivalsAndIgnoresReorderedFrames) {
  Replay replay;
  EXPECT_EQ(dumpJson(replay.monitor.toStatsMap()),
            R"({"lossPct":0.0,"jitterMs":0.0,"reorderedPackets":0,"maxBurstLoss":0})");

  replay.feed({onTime(1, 0), onTime(2, 1), onTime(3, 2)});
  EXPECT_DOUBLE_EQ(replay.monitor.snapshot().jitterMs, 0.0);

  // 16 ms late: |36 - 20| / 16 = 1.0.
  replay.feed({{4, 3 * 20'000, 1'000'000 + 3 * 20'000 + 16'000}});
  EXPECT_DOUBLE_EQ(replay.monitor.snapshot().jitterMs, 1.0);

  // A repeat of the last frame, arriving very late, leaves the jitter as it was.
  replay.feed({{4, 3 * 20'000, 5'000'000}});
  EXPECT_DOUBLE_EQ(replay.monitor.snapshot().jitterMs, 1.0);
  EXPECT_EQ(replay.monitor.snapshot().reorderedPackets, 1);

  replay.monitor.reset();
  EXPECT_EQ(replay.monitor.receivedPackets(), 0);
  EXPECT_FALSE(replay.monitor.lastSeq());
}

}  // namespace

}  // namespace sender_network_monitor_test
