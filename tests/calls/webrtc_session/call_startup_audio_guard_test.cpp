// The start-up judgement of a peer's inbound audio: where audible, silent and stalled begin, and
// which counters of QUIC media mean live media.
#include "calls/webrtc_session/call_startup_audio_guard.h"

#include "calls/webrtc_session/call_startup_audio_probe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tamrix;

namespace {

// A fixed start time. The guard is handed the time with each sample, so the tests place samples to
// the millisecond without a clock or any waiting. Samples carry running totals per peer, and the
// guard judges them against what it remembers of that peer; the QUIC check further down keeps no
// such memory and compares two readings given to it.
const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Bytes and packets are totals so far, not growth since the last sample. An empty level means that
// none was reported, which differs from a level of 0.0.
InboundAudioProbeSample sample(int64_t bytes, int64_t packets, std::optional<double> level) {
  return {bytes, packets, level};
}

TEST(CallStartupAudioGuardTest, TotalsAboveZeroAtTheFirstSampleAreRtpAtOnce) {
  CallStartupAudioGuard guard(std::chrono::milliseconds(800));
  const StartupAudioProbeDecision d = guard.evaluate(t0, 7, sample(900, 10, 0.0));
  EXPECT_TRUE(d.firstRtp);
  EXPECT_TRUE(d.hasRtp);
  // The totals still grow, from 900 to 1800 bytes, so only the guard's memory of peer 7 keeps the
  // flag from being raised again.
  EXPECT_FALSE(guard.evaluate(t0.addMSecs(600), 7, sample(1800, 20, 0.0)).firstRtp) << "first RTP fires once";
}

// After RTP began at t0, a second sample `after` ms later with these totals and this level.
struct SilenceCase {
  const char* name;
  int64_t bytes;
  int64_t packets;
  std::optional<double> level;
  // Milliseconds from the first sample, at which RTP began, to the judged one.
  int64_t after;
  bool audible;
  bool fastSilent;
  bool stall;
};

TEST(CallStartupAudioGuardTest, AudibleSilentAndStalledBeginAtTheirThresholds) {
  // NaN is false in any ordered comparison, so it must come out neither audible nor silent, unlike
  // a missing level, which reads as silence.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SilenceCase cases[] = {
      {"exactly the audible level", 4000, 40, 0.02, 1000, true, false, false},
      {"just under the audible level", 4000, 40, 0.0199, 1000, false, false, false},
      {"exactly the silent level", 4000, 40, 0.005, 1000, false, true, false},
      {"above silent, below audible", 4000, 40, 0.006, 1000, false, false, false},
      {"NaN is never silence", 4000, 40, nan, 1000, false, false, false},
      {"no level reads as silence", 4000, 40, std::nullopt, 1000, false, true, false},
      {"511 bytes are too few for a verdict", 511, 40, 0.0, 1000, false, false, false},
      {"7 packets are too few for a verdict", 4000, 7, 0.0, 1000, false, false, false},
      {"before the fast-silent window", 4000, 40, 0.0, 799, false, false, false},
      {"a stall at 4000 ms", 4000, 7, 0.0, 4000, false, false, true},
      {"no stall at 3999 ms", 4000, 7, 0.0, 3999, false, false, false},
  };
  for (const SilenceCase& c : cases) {
    // A new guard for each case, since verdicts are remembered per peer and would carry over.
    CallStartupAudioGuard guard(std::chrono::milliseconds(800));
    // Starts RTP for peer 5 at t0, the point from which 800 ms and 4000 ms are counted: silence at
    // 799 ms gives no verdict yet.
    guard.evaluate(t0, 5, sample(100, 1, 0.0));
    const StartupAudioProbeDecision d = guard.evaluate(t0.addMSecs(c.after), 5, sample(c.bytes, c.packets, c.level));
    EXPECT_EQ(d.hasAudio, c.audible) << c.name;
    EXPECT_EQ(d.fastSilentRtp, c.fastSilent) << c.name;
    // The stall cases use 7 packets, too few for the fast-silent verdict, so at 4000 ms the stall
    // stands alone and at 3999 ms nothing is raised.
    EXPECT_EQ(d.oneWayAudioSuspected, c.stall) << c.name;
    EXPECT_EQ(d.softRecovery, c.fastSilent || c.stall) << c.name;
  }
}

TEST(CallStartupAudioGuardTest, EachVerdictFiresOncePerPeerUntilTheGuardIsReset) {
  CallStartupAudioGuard guard(std::chrono::milliseconds(800));
  // Empty totals start the wait for RTP. The verdict comes at 2000 ms and is not repeated at 2600
  // ms.
  EXPECT_FALSE(guard.evaluate(t0, 9, sample(0, 0, std::nullopt)).noInboundRtp);
  EXPECT_TRUE(guard.evaluate(t0.addMSecs(2000), 9, sample(0, 0, std::nullopt)).noInboundRtp);
  EXPECT_FALSE(guard.evaluate(t0.addMSecs(2600), 9, sample(0, 0, std::nullopt)).noInboundRtp);
  guard.reset();
  EXPECT_FALSE(guard.hasRtpProgressForPeer(9));
  // After the reset the wait has to be started again by a first sample, even though the times are
  // the same as before.
  guard.evaluate(t0, 9, sample(0, 0, std::nullopt));
  EXPECT_TRUE(guard.evaluate(t0.addMSecs(2000), 9, sample(0, 0, std::nullopt)).noInboundRtp);
}

// Live QUIC media is media that moved since the previous reading.
TEST(CallStartupAudioProbeTest, QuicMediaIsLiveOnlyWhileItsCountersGrow) {
  using Counters = CallStartupAudioProbe::QuicCounters;
  // The reading most cases start from. A counter missing from it counts as grown once it appears,
  // as `conferenceMixedFrames` does with 1.
  const Counters standing{{"rxCount", 50}, {"playbackWrites", 40}, {"conferenceActiveSenders", 2}};
  struct Case {
    const char* name;
    std::optional<Counters> previous;
    std::optional<Counters> current;
    bool live;
  } cases[] = {
      {"no QUIC media", std::nullopt, std::nullopt, false},
      {"a first reading that received", std::nullopt, standing, true},
      {"counters standing where they stood", standing, standing, false},
      {"active senders alone say nothing", Counters{{"conferenceActiveSenders", 1}},
       Counters{{"conferenceActiveSenders", 3}}, false},
      {"received datagrams grew", standing, Counters{{"rxCount", 51}, {"playbackWrites", 40}}, true},
      {"mixed conference frames grew", standing, Counters{{"rxCount", 50}, {"conferenceMixedFrames", 1}}, true},
      {"a sender's played frames grew", standing, Counters{{"rxCount", 50}, {"conferenceSenderPlayedFrames", 4}}, true},
  };
  // An empty `previous` stands for a first reading, where received data alone is enough. After
  // that a counter has to rise: `rxCount` from 50 to 51 is live, 50 to 50 is not.
  for (const Case& c : cases)
    EXPECT_EQ(CallStartupAudioProbe::debugEvalLiveQuicCounters(c.previous, c.current), c.live) << c.name;
}

}  // namespace
