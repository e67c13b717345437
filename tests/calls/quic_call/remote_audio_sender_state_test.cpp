// One conference sender's receive state with the real libopus: a gap repaired from the next
// packet's FEC and played one tick late, concealment while the buffer runs dry, and the plain
// queue when the jitter buffer is off.
#include "calls/quic_call/remote_audio_sender_state.h"

#include "logging/remote_logger_service.h"
#include "services/policy/opus_codec_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace remote_audio_sender_state_test {

using namespace tamrix;

namespace {

QByteArray tone(int frame, double hz) {
  QByteArray pcm(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * hz * (frame * 960 + i) / 48000.0)));
  return pcm;
}

class RemoteAudioSenderStateTest : public ::testing::Test {
protected:
  void SetUp() override {
    encoder = std::make_unique<OpusCodecService>(library, remoteLogger());
    ASSERT_TRUE(encoder->init(true));
    // In-band FEC needs an expected loss above 0.
    encoder->applyAdaptiveProfile(32000, 8, false, 20, true);
    // Opus puts FEC data only into packets that follow speech it has seen: warm it up.
    for (int i = 0; i < 10; ++i) encoder->encode(tone(i, 440));
  }

  std::unique_ptr<RemoteAudioSenderState> state(bool jitter, bool opus = true) {
    RemoteAudioSenderState::Setup setup;
    setup.senderId = 7;
    setup.jitterEnabled = jitter;
    setup.opusAvailable = opus;
    setup.wallNowUs = [this] { return now; };
    auto lib = library;
    setup.makeDecoder = [lib] {
      auto decoder = std::make_unique<OpusCodecService>(lib, remoteLogger());
      decoder->init(true);
      return decoder;
    };
    return std::make_unique<RemoteAudioSenderState>(std::move(setup));
  }

  QByteArray packet(int frame) {
    std::optional<QByteArray> p = encoder->encode(tone(frame, 440));
    EXPECT_TRUE(p);
    return p.value_or(QByteArray());
  }

  void push(RemoteAudioSenderState& s, RemoteAudioCodec codec, const QByteArray& payload, uint32_t seq) {
    now += 20'000;
    s.pushFrame(codec, payload, seq, seq * 20'000LL, true, now);
  }

  int64_t now = 1'000'000;
  std::shared_ptr<OpusCodecService::Library> library = std::make_shared<OpusCodecService::Library>();
  std::unique_ptr<OpusCodecService> encoder;
};

TEST_F(RemoteAudioSenderStateTest, AGapIsRebuiltFromFecAndThePacketAfterItPlaysOnTheNextTick) {
  auto s = state(true);
  std::vector<QByteArray> packets;
  for (int i = 10; i <= 13; ++i) packets.push_back(packet(i));
  push(*s, RemoteAudioCodec::opus, packets[0], 10);
  push(*s, RemoteAudioCodec::opus, packets[2], 12);
  push(*s, RemoteAudioCodec::opus, packets[3], 13);

  std::optional<MixedAudioFrame> first = s->popMixedFrame(true, true);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->concealed);
  EXPECT_EQ(first->pcm.size(), OpusCodecService::kFrameBytes);

  // The tick that pops 12 hands over the rebuild of 11; 12 itself comes on the next tick.
  std::optional<MixedAudioFrame> rebuilt = s->popMixedFrame(true, true);
  ASSERT_TRUE(rebuilt);
  EXPECT_FALSE(rebuilt->concealed);
  EXPECT_EQ(s->fecRecoveredFrames(), 1);
  EXPECT_EQ(s->playedFrames(), 2);
  std::optional<MixedAudioFrame> twelve = s->popMixedFrame(true, true);
  ASSERT_TRUE(twelve);
  EXPECT_NE(twelve->pcm, rebuilt->pcm);
  EXPECT_EQ(s->playedFrames(), 3);
  ASSERT_TRUE(s->popMixedFrame(true, true));  // 13
  EXPECT_EQ(s->plcFrames(), 0);
  EXPECT_EQ(s->decoderResets(), 1);

  // Run dry: four concealed frames while the buffer stays primed, then silence until it primes
  // again.
  for (int empty = 1; empty <= 4; ++empty) {
    std::optional<MixedAudioFrame> plc = s->popMixedFrame(true, true);
    ASSERT_TRUE(plc) << "empty tick " << empty;
    EXPECT_TRUE(plc->concealed);
  }
  EXPECT_FALSE(s->popMixedFrame(true, true));
  EXPECT_FALSE(s->popMixedFrame(true, true));
  EXPECT_EQ(s->plcFrames(), 4);
  const Json map = s->toStatsMap(now);
  EXPECT_EQ(map["rxFrames"], 3);
  EXPECT_EQ(map["playedFrames"], 8);
  EXPECT_EQ(map["codec"], "opus");
  EXPECT_EQ(map["activeTalkMs"], 60);
  EXPECT_EQ(map["isActive"], true);
  EXPECT_FALSE(s->toStatsMap(now + 2'000'001)["isActive"].get<bool>());
}

TEST_F(RemoteAudioSenderStateTest, PcmPlaysInArrivalOrderWithoutTheBufferAndOpusNeedsTheLocalDecoder) {
  struct Case {
    const char* what;
    bool opusAvailable;
    bool decode;
    bool opusPlays;
  } cases[] = {
      {"Opus on", true, true, true},
      {"Opus off locally", false, false, false},
      {"decoder there but the service's instance is down", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pcm = state(false, c.opusAvailable);
    push(*pcm, RemoteAudioCodec::pcm, tone(1, 300), 2);
    push(*pcm, RemoteAudioCodec::pcm, tone(0, 300), 1);
    std::optional<MixedAudioFrame> a = pcm->popMixedFrame(c.decode, false);
    std::optional<MixedAudioFrame> b = pcm->popMixedFrame(c.decode, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pcm, tone(1, 300));
    EXPECT_EQ(b->pcm, tone(0, 300));
    EXPECT_FALSE(pcm->popMixedFrame(c.decode, false));

    auto opus = state(false, c.opusAvailable);
    push(*opus, RemoteAudioCodec::opus, packet(3), 3);
    EXPECT_EQ(opus->toStatsMap(now)["queueDepth"], 1);
    EXPECT_EQ(bool(opus->popMixedFrame(c.decode, false)), c.opusPlays);
    EXPECT_EQ(opus->playedFrames(), c.opusPlays ? 1 : 0);
  }
}

}  // namespace

}  // namespace remote_audio_sender_state_test
