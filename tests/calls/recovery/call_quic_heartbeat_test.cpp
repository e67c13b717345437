// The connected heartbeat over a running QUIC media service on real UDP: while datagrams come in,
// its counters grow and every tick is healthy; when they stop, the counters stand at their height
// and the third tick ends the call as failed.
#include "calls/quic_call/quic_media_fixture.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/recovery/call_quality_watch.h"

#include <gtest/gtest.h>

namespace call_quic_heartbeat_test {

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing::quic_media_fixture;
using tamrix::testing::runTask;

namespace {

class CallQuicHeartbeatTest : public QuicMediaFixture {
protected:
  std::unique_ptr<CallQualityWatch> watchOf(QuicMediaService& media) {
    CallQualityWatch::Ports p;
    p.phase = [this] { return phase; };
    p.callId = [] { return QStringLiteral("call-q"); };
    p.quicCounters = [&media]() -> std::optional<CallQualityWatch::QuicCounters> {
      if (!media.isActive()) return std::nullopt;
      const QuicMediaStats s = media.stats();
      return CallQualityWatch::QuicCounters{
          {QStringLiteral("rxCount"), s.rxCount},
          {QStringLiteral("playbackWrites"), s.playbackWrites},
          {QStringLiteral("conferenceMixedFrames"), s.conferenceMixedFrames},
          {QStringLiteral("conferenceSenderPlayedFrames"), s.conferenceSenderPlayedFrames}};
    };
    p.cleanupFailed = [this]() -> QCoro::Task<void> {
      phase = CallPhase::failed;
      return []() -> QCoro::Task<void> { co_return; }();
    };
    p.log = [this](const QString& line) { lines.push_back(line); };
    return std::make_unique<CallQualityWatch>(clock, std::move(p));
  }
  // One heartbeat period in steps, the media's own timers running along.
  void period() {
    for (int i = 0; i < 15; ++i) {
      clock.advance(1s);
      tamrix::testing::spinFor(1ms);
    }
  }
  bool sendFrames(int count) {
    for (int i = 0; i < count; ++i)
      if (!call->sendFromFar(far.buildUnfragmented(quic_media::kTypeOpus, "frame"))) return false;
    return true;
  }

  CallPhase phase = CallPhase::connected;
  std::vector<QString> lines;
  QuicFragmentSender far{0x33, clock};
};

TEST_F(CallQuicHeartbeatTest, DatagramsThatStopEndTheCallOnTheThirdTick) {
  auto media = service(opus, 0x2a);
  media->attachConnection(call->near);
  startThroughBootstrap(*media);
  auto watch = watchOf(*media);

  ASSERT_TRUE(sendFrames(3));
  ASSERT_TRUE(pumpUntil([&] { return media->counters().rxCount == 3; }));
  watch->startConnectedHeartbeat();
  for (int tick = 0; tick < 2; ++tick) {
    const int before = media->counters().rxCount;
    ASSERT_TRUE(sendFrames(2));
    ASSERT_TRUE(pumpUntil([&] { return media->counters().rxCount == before + 2; }));
    period();
    EXPECT_EQ(watch->heartbeatFailures(), 0) << "tick " << tick;
  }
  // The far side's datagrams stop; the counters keep the height they reached.
  ASSERT_GT(media->counters().rxCount, 0);
  period();
  EXPECT_EQ(watch->heartbeatFailures(), 1);
  period();
  EXPECT_EQ(watch->heartbeatFailures(), 2);
  EXPECT_EQ(phase, CallPhase::connected);
  period();
  EXPECT_EQ(phase, CallPhase::failed);
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), QStringLiteral("💓 Connected heartbeat: forced cleanup after 3 failures")),
      lines.end());
  runTask(media->stop());
}

}  // namespace

}  // namespace call_quic_heartbeat_test
