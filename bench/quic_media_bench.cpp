// The QUIC media hot paths against bare floors on the same data, as ratios in one run:
//   build/bench/quic_media_bench
// - one 20 ms frame through normalise, encode, jitter push/pop and decode, against bare
//   opus_encode + opus_decode (complexity 4 and 10); aim: within 1.1x, far under 1 ms;
// - one conference mix of 8 senders against a plain sum of three frames; aim: within 2x;
// - sealing and opening a 120-byte datagram against raw EVP AES-256-GCM, also through a set of
//   8 participant keys; aim: within 1.5x and under 50 us. With 8 keys and random talkers, also
//   against a set of one key on the same frames ("ratio_to_one_key"); aim: within 1.5x.
#include "calls/quic_media/audio_jitter_buffer.h"
#include "calls/quic_media/conference_audio_mixer.h"
#include "calls/quic_media/quic_fragment_sender.h"
#include "calls/quic_media/quic_frame_decryptor_set.h"
#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "logging/remote_logger_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/policy/opus_codec_service.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace tamrix;

namespace {

// Seconds per call of `fn`: the best of several blocks, so a busy neighbour on the machine
// weighs on neither side of a ratio more than on the other.
template <typename F>
double bestSecondsPerCall(F&& fn, int callsPerBlock, int blocks = 7) {
  double best = 1e9;
  for (int b = 0; b < blocks; ++b) {
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < callsPerBlock; ++i) fn();
    best = std::min(best, timer.nsecsElapsed() / 1e9 / callsPerBlock);
  }
  return best;
}

// Ours and the floor measured in alternating blocks; the counters every benchmark prints.
template <typename Ours, typename Floor>
void report(benchmark::State& state, Ours&& ours, Floor&& floor, int callsPerBlock) {
  double bestOurs = 1e9, bestFloor = 1e9;
  for (int round = 0; round < 3; ++round) {
    bestFloor = std::min(bestFloor, bestSecondsPerCall(floor, callsPerBlock, 3));
    bestOurs = std::min(bestOurs, bestSecondsPerCall(ours, callsPerBlock, 3));
  }
  state.counters["us_per_call"] = bestOurs * 1e6;
  state.counters["floor_us_per_call"] = bestFloor * 1e6;
  state.counters["ratio_to_floor"] = bestOurs / bestFloor;
}

std::vector<QByteArray> speech(int frames) {
  // A voice-like signal: two tones that glide, with a little noise, at a speaking level.
  std::vector<QByteArray> out;
  uint32_t noise = 1;
  for (int f = 0; f < frames; ++f) {
    QByteArray pcm(1920, Qt::Uninitialized);
    auto* s = reinterpret_cast<int16_t*>(pcm.data());
    for (int i = 0; i < 960; ++i) {
      const double t = (f * 960 + i) / 48000.0;
      noise = noise * 1664525u + 1013904223u;
      const double v = 6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) + 2500 * std::sin(2 * M_PI * 920 * t) +
                       double(int32_t(noise >> 16) - 32768) / 64;
      s[i] = int16_t(std::clamp(v, -32768.0, 32767.0));
    }
    out.push_back(pcm);
  }
  return out;
}

void BM_AudioFramePipeline(benchmark::State& state) {
  const int complexity = int(state.range(0));
  const std::vector<QByteArray> pcm = speech(50);
  auto library = std::make_shared<OpusCodecService::Library>();
  OpusCodecService encoding(library, remoteLogger());
  OpusCodecService decoding(library, remoteLogger());
  if (!encoding.init(true) || !decoding.init(true)) {
    state.SkipWithError("libopus cannot be opened");
    return;
  }
  encoding.applyAdaptiveProfile(32000, complexity, true, 8, true);
  AudioJitterBuffer jitter(1);
  uint32_t seq = 0;
  size_t k = 0;
  auto ours = [&] {
    const QByteArray frame = OpusCodecService::normalizePcmFrame(pcm[k++ % pcm.size()], true);
    const auto packet = encoding.encode(frame);
    jitter.push(packet.value_or(QByteArray()), seq++);
    if (auto popped = jitter.pop()) benchmark::DoNotOptimize(decoding.decode(popped->payload));
  };

  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* dec = opus_decoder_create(48000, 1, &error);
  for (auto [request, value] : std::vector<std::pair<int, int>>{{4002, 32000},
                                                                {4010, complexity},
                                                                {4024, 3001},
                                                                {4012, 1},
                                                                {4014, 8},
                                                                {4016, 1},
                                                                {4004, 1103},
                                                                {4006, 1},
                                                                {4020, 1},
                                                                {4036, 16}}) {
    opus_encoder_ctl(enc, request, value);
  }
  size_t j = 0;
  unsigned char packet[512];
  int16_t out[960];
  auto floor = [&] {
    const QByteArray& frame = pcm[j++ % pcm.size()];
    const int n = opus_encode(enc, reinterpret_cast<const int16_t*>(frame.constData()), 960, packet, 512);
    benchmark::DoNotOptimize(opus_decode(dec, packet, n, out, 960, 0));
  };

  for (auto _ : state) ours();
  report(state, ours, floor, 200);
  opus_encoder_destroy(enc);
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_AudioFramePipeline)->Arg(4)->Arg(10)->Unit(benchmark::kMicrosecond);

QByteArray tone(double hz, double amplitude, int phase) {
  QByteArray pcm(1920, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(pcm.data());
  for (int i = 0; i < 960; ++i)
    s[i] = int16_t(std::lround(amplitude * std::sin(2 * M_PI * hz * (i + phase) / 48000.0)));
  return pcm;
}

void BM_ConferenceMixOf8Senders(benchmark::State& state) {
  std::vector<QByteArray> frames;
  for (int i = 0; i < 8; ++i) frames.push_back(tone(200 + 90 * i, 12000.0 / (i + 1), i * 37));
  ConferenceAudioMixer mixer;
  mixer.mixFrames(frames);  // active from here on, as in the middle of a conversation
  auto ours = [&] { benchmark::DoNotOptimize(mixer.mixFrames(frames)); };
  auto floor = [&] {
    QByteArray out(1920, Qt::Uninitialized);
    auto* o = reinterpret_cast<int16_t*>(out.data());
    const auto* a = reinterpret_cast<const int16_t*>(frames[0].constData());
    const auto* b = reinterpret_cast<const int16_t*>(frames[1].constData());
    const auto* c = reinterpret_cast<const int16_t*>(frames[2].constData());
    for (int i = 0; i < 960; ++i) o[i] = int16_t(std::clamp(int32_t(a[i]) + b[i] + c[i], -32768, 32767));
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) ours();
  report(state, ours, floor, 2000);
}
BENCHMARK(BM_ConferenceMixOf8Senders)->Unit(benchmark::kMicrosecond);

// The raw floor: a fresh nonce, one EVP seal and one EVP open of the same bytes.
struct RawGcm {
  QByteArray key = crypto::randomBytes(32);
  unsigned char nonce[12], cipher[256], plain[256], tag[16];
  void sealAndOpen(const QByteArray& datagram) {
    const int n = int(datagram.size()) - 5;
    const auto* in = reinterpret_cast<const unsigned char*>(datagram.constData()) + 5;
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    RAND_bytes(nonce, 12);
    int len = 0;
    EVP_CIPHER_CTX* e = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(e, EVP_aes_256_gcm(), k, nonce, nullptr);
    EVP_EncryptUpdate(e, cipher, &len, in, n);
    EVP_EncryptFinal_ex(e, cipher + len, &len);
    EVP_CIPHER_CTX_ctrl(e, EVP_CTRL_GCM_GET_TAG, 16, tag);
    EVP_CIPHER_CTX_free(e);
    EVP_CIPHER_CTX* d = EVP_CIPHER_CTX_new();
    EVP_DecryptInit_ex2(d, EVP_aes_256_gcm(), k, nonce, nullptr);
    EVP_DecryptUpdate(d, plain, &len, cipher, n);
    EVP_CIPHER_CTX_ctrl(d, EVP_CTRL_GCM_SET_TAG, 16, tag);
    benchmark::DoNotOptimize(EVP_DecryptFinal_ex(d, plain + len, &len));
    EVP_CIPHER_CTX_free(d);
  }
};

QByteArray datagram120() {
  ManualClock clock;
  QuicFragmentSender sender(0x42, clock);
  return sender.buildUnfragmented(2, QByteArray(120 - 21, 'v'));
}

void BM_SealAndOpen120ByteDatagram(benchmark::State& state) {
  ManualClock clock;
  const QByteArray datagram = datagram120();
  RawGcm raw;
  QuicFrameEncryptor out(clock);
  QuicFrameEncryptor in(clock);
  out.setKey(raw.key);
  in.setKey(raw.key);
  auto ours = [&] { benchmark::DoNotOptimize(in.decryptFrame(*out.encryptFrame(datagram))); };
  for (auto _ : state) ours();
  report(
      state, ours, [&] { raw.sealAndOpen(datagram); }, 2000);
}
BENCHMARK(BM_SealAndOpen120ByteDatagram)->Unit(benchmark::kMicrosecond);

// Through a set of 8 participant keys. Arg 0: one participant talks, the usual shape of speech;
// arg 1: the 8 send in a random order (the worst case of a lively group). As in a call, each
// talker's datagrams carry its own count in their seq (1,024 of them, then again from the first).
void BM_SealAndOpenThroughEightKeys(benchmark::State& state) {
  ManualClock clock;
  const QByteArray datagram = datagram120();
  RawGcm raw;
  QuicFrameDecryptorSet set(clock);
  constexpr size_t kPerTalker = 1024;
  std::vector<std::unique_ptr<QuicFrameEncryptor>> senders;
  std::vector<std::vector<QByteArray>> spoken(8);
  for (int i = 0; i < 8; ++i) {
    const QByteArray key = i == 0 ? raw.key : crypto::randomBytes(32);
    senders.push_back(std::make_unique<QuicFrameEncryptor>(clock));
    senders.back()->setKey(key);
    set.setKey(QString::number(100 + i), key);
    QuicFragmentSender framing(uint16_t(0x40 + i), clock);
    for (size_t k = 0; k < kPerTalker; ++k) spoken[size_t(i)].push_back(framing.buildUnfragmented(2, datagram.mid(21)));
  }
  const bool rotating = state.range(0) == 1;
  uint32_t lcg = 7;
  std::vector<size_t> next(8, 0);
  auto ours = [&] {
    lcg = lcg * 1664525u + 1013904223u;
    const size_t talker = rotating ? (lcg >> 24) % 8 : 0;
    const QByteArray& plain = spoken[talker][next[talker]++ % kPerTalker];
    benchmark::DoNotOptimize(set.decryptFrame(*senders[talker]->encryptFrame(plain)));
  };
  for (auto _ : state) ours();
  report(
      state, ours, [&] { raw.sealAndOpen(datagram); }, 2000);
  if (!rotating) return;
  // The same seal and open where the call holds the talker's key alone.
  QuicFrameDecryptorSet single(clock);
  single.setKey(QStringLiteral("100"), raw.key);
  size_t alone = 0;
  auto oneKey = [&] {
    const QByteArray& plain = spoken[0][alone++ % kPerTalker];
    benchmark::DoNotOptimize(single.decryptFrame(*senders[0]->encryptFrame(plain)));
  };
  double bestEight = 1e9, bestOne = 1e9;
  for (int round = 0; round < 3; ++round) {
    bestOne = std::min(bestOne, bestSecondsPerCall(oneKey, 2000, 3));
    bestEight = std::min(bestEight, bestSecondsPerCall(ours, 2000, 3));
  }
  state.counters["one_key_us_per_call"] = bestOne * 1e6;
  state.counters["ratio_to_one_key"] = bestEight / bestOne;
}
BENCHMARK(BM_SealAndOpenThroughEightKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
