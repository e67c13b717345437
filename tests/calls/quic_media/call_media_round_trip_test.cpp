// A group call's media end to end without a network: three senders encode, frame, fragment and
// seal; one receiver opens each frame with the sender's key, reassembles, buffers, decodes and mixes.
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/conference_audio_mixer.h"
#include "calls/quic_media/quic_fragment_assembler.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/policy/opus_codec_service.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>

using namespace tamrix;

namespace {

// The phase runs on from frame to frame: sample 0 of frame 1 is sample 960 of the tone. A jump at
// each frame edge could add crossings that frequency() would count. The loop writes 960 samples,
// so kFrameBytes must cover 1920 bytes.
QByteArray sine(double hz, int frame) {
  QByteArray out(OpusCodecService::kFrameBytes, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * hz * (frame * 960 + i) / 48000.0)));
  return out;
}

// The frequency of a tone from its rising zero crossings.
double frequency(const std::vector<int16_t>& samples) {
  // Crossings per sample times 48000 gives Hz: 210 crossings in 33600 samples are 300 Hz.
  int crossings = 0;
  for (size_t i = 1; i < samples.size(); ++i) crossings += (samples[i - 1] < 0 && samples[i] >= 0);
  return crossings * 48000.0 / double(samples.size());
}

// An aggregate, filled by position in the test, so the order of the members matters. The id given
// to the framing must equal senderId, because the receiver's checks compare the two.
struct Sender {
  QString participantId;
  uint16_t senderId;
  double hz;
  QuicFragmentSender framing;
  QuicFrameEncryptor sealing;
  OpusCodecService codec;
};

// Holds the clock by reference, so the clock must outlive it.
struct Receiver {
  explicit Receiver(ManualClock& clock, std::shared_ptr<OpusCodecService::Library> library)
      : clock(clock), library(std::move(library)), assembler(clock), keys(clock) {}
  // Sequence numbers and Opus decoder state belong to one sender, so each participant gets a
  // buffer and a decoder of its own.
  struct Stream {
    uint16_t senderId;
    std::unique_ptr<AudioJitterBuffer> jitter;
    std::unique_ptr<OpusCodecService> decoder;
    std::vector<int16_t> played;
  };
  ManualClock& clock;
  std::shared_ptr<OpusCodecService::Library> library;
  QuicFragmentAssembler assembler;
  QuicFrameDecryptorSet keys;
  std::map<QString, Stream> streams;  // keyed by the participant whose key opened the frame
  std::vector<FragmentResult> video;
  ConferenceAudioMixer mixer;
  int mixed = 0;

  // Returns void because the ASSERT macros need it; a failed one leaves only this method, and the
  // test carries on.
  void receive(const QByteArray& frame) {
    const auto opened = keys.decryptFrame(frame);
    ASSERT_TRUE(opened);
    const auto result = assembler.addDatagram(opened->datagram);
    // No result is normal here: a video fragment waits in the assembler until the rest of its
    // picture has come.
    if (!result) return;
    if (result->type == 3) {
      video.push_back(*result);
      return;
    }
    ASSERT_EQ(result->type, 2);
    // The new entry holds null pointers until the block below fills them, which happens only on a
    // participant's first audio frame.
    auto [it, fresh] = streams.try_emplace(opened->participantId);
    Stream& s = it->second;
    if (fresh) {
      s.senderId = result->senderId;
      s.jitter = std::make_unique<AudioJitterBuffer>(2);
      s.decoder = std::make_unique<OpusCodecService>(library, remoteLogger());
      ASSERT_TRUE(s.decoder->init(true));
    }
    // The participant comes from the key that opened the frame, the sender id from the header
    // inside it. Both must keep naming the same party.
    EXPECT_EQ(s.senderId, result->senderId) << "a participant's key opens only that participant's frames";
    s.jitter->push(result->payload, result->seq);
  }

  void tick() {
    std::vector<QByteArray> frames;
    for (auto& [id, s] : streams) {
      const auto popped = s.jitter->pop();
      // A buffer still priming adds nothing to this tick, and the other streams go on.
      if (!popped) continue;
      const auto pcm = s.decoder->decode(popped->payload);
      ASSERT_TRUE(pcm);
      const auto* samples = reinterpret_cast<const int16_t*>(pcm->constData());
      // The PCM size is in bytes, and two bytes make one sample.
      s.played.insert(s.played.end(), samples, samples + pcm->size() / 2);
      frames.push_back(*pcm);
    }
    // The mixer is called even with no frames. On the first tick it has been silent so far and
    // returns nothing, so that tick is not counted.
    if (mixer.mixFrames(frames)) ++mixed;
  }
};

}  // namespace

TEST(CallMediaRoundTrip, ThreeSendersAreHeardEachThroughItsOwnKey) {
  ManualClock clock;
  auto library = std::make_shared<OpusCodecService::Library>();
  Receiver receiver(clock, library);
  std::vector<std::unique_ptr<Sender>> senders;
  const double tones[] = {300, 500, 700};
  for (int i = 0; i < 3; ++i) {
    const QByteArray key = crypto::randomBytes(32);
    // Built with braces in member order; the same id goes to the struct and to its framing.
    auto s = std::unique_ptr<Sender>(new Sender{QString::number(201 + i), uint16_t(0x100 + i), tones[i],
                                                QuicFragmentSender(uint16_t(0x100 + i), clock),
                                                QuicFrameEncryptor(clock), OpusCodecService(library, remoteLogger())});
    s->sealing.setKey(key);
    ASSERT_TRUE(s->codec.init(true));
    receiver.keys.setKey(s->participantId, key);
    senders.push_back(std::move(s));
  }

  // A fixed seed makes a failing wire order repeatable.
  std::mt19937 shuffle(11);
  constexpr int kTicks = 40;
  for (int tick = 0; tick < kTicks; ++tick) {
    std::vector<QByteArray> wire;
    for (auto& s : senders) {
      const auto packet = s->codec.encode(sine(s->hz, tick));
      ASSERT_TRUE(packet);
      wire.push_back(*s->sealing.encryptFrame(s->framing.buildUnfragmented(2, *packet)));
      if (tick == 20) {
        // A video frame from each, all with the same frame id, interleaved on the wire.
        const QByteArray picture(5000, char('A' + s->senderId % 3));
        // The seal adds kOverhead bytes, so the fragment budget is reduced by that much to keep
        // the sealed frame within 1200. The fragments draw seqs from the counter audio uses, so
        // the next audio frame follows a gap, which tick() does not look at.
        for (const QByteArray& d : s->framing.fragment(1200 - QuicFrameEncryptor::kOverhead, picture)) {
          wire.push_back(*s->sealing.encryptFrame(d));
        }
      }
    }
    // Only frames of one tick trade places, so each sender's audio still arrives in order while
    // fragments of the three pictures mix.
    std::shuffle(wire.begin(), wire.end(), shuffle);
    for (const QByteArray& frame : wire) receiver.receive(frame);
    // Time moves only after delivery, so the fragments of a picture share one arrival time and
    // none goes stale.
    clock.advance(std::chrono::milliseconds(20));
    receiver.tick();
  }

  ASSERT_EQ(receiver.streams.size(), 3u);
  for (const auto& s : senders) {
    const Receiver::Stream& stream = receiver.streams.at(s->participantId);
    EXPECT_EQ(stream.senderId, s->senderId);
    ASSERT_GT(stream.played.size(), 30u * 960);
    // Leaves out the first five frames, where the codec is still settling. The size check above
    // keeps this offset inside the vector.
    const std::vector<int16_t> settled(stream.played.begin() + 5 * 960, stream.played.end());
    // 39 played frames less 5 are 32640 samples, where one crossing is worth about 1.5 Hz; the
    // tolerance allows about four.
    EXPECT_NEAR(frequency(settled), s->hz, 6.0) << s->participantId.toStdString();
  }
  ASSERT_EQ(receiver.video.size(), 3u);
  // The fill letter follows from the sender id (256 % 3 = 1 gives 'B'), so a fragment joined to
  // another sender's picture would show.
  for (const FragmentResult& v : receiver.video) EXPECT_EQ(v.payload, QByteArray(5000, char('A' + v.senderId % 3)));
  // With a target of 2, the first tick finds one frame per buffer and plays nothing; the other 39
  // each give a mix.
  EXPECT_EQ(receiver.mixed, kTicks - 1) << "a mix on every tick once the buffers primed";
}
