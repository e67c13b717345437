// The conference mixer over frames of known levels: the gate and its hysteresis, the three
// loudest, the gain, fade-in and the one ramp-down.
#include "calls/quic_media/conference_audio_mixer.h"

#include <gtest/gtest.h>

#include <cmath>

using tamrix::ConferenceAudioMixer;

namespace {

// A square wave of ±amplitude has an RMS of amplitude: its level is exactly 20·log10(a / 32768).
QByteArray atDbfs(double dbfs, int samples = 960) {
  const auto amplitude = int16_t(std::lround(32768.0 * std::pow(10.0, dbfs / 20.0)));
  QByteArray out(samples * 2, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < samples; ++i) s[i] = (i % 2) ? int16_t(-amplitude) : amplitude;
  return out;
}

QByteArray constant(int16_t value, int samples = 960) {
  QByteArray out(samples * 2, Qt::Uninitialized);
  auto* s = reinterpret_cast<int16_t*>(out.data());
  for (int i = 0; i < samples; ++i) s[i] = value;
  return out;
}

int16_t at(const QByteArray& frame, int i) {
  int16_t v;
  std::memcpy(&v, frame.constData() + 2 * i, 2);
  return v;
}

int16_t expectedMix(std::initializer_list<const QByteArray*> frames, int i) {
  double sum = 0;
  for (const QByteArray* f : frames) sum += at(*f, i);
  const double v = sum / std::sqrt(double(frames.size()));
  return int16_t(std::clamp(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5), -32768.0, 32767.0));
}

// Brings the mixer into its active state with one frame, so the next mix is not faded in.
void activate(ConferenceAudioMixer& mixer) {
  ASSERT_TRUE(mixer.mixFrames({atDbfs(-20)}));
  ASSERT_TRUE(mixer.active());
}

}  // namespace

TEST(ConferenceAudioMixer, FadesInAfterSilencePassesThroughWhileActiveAndRampsDownOnce) {
  ConferenceAudioMixer mixer;
  EXPECT_FALSE(mixer.mixFrames({}));
  const QByteArray voice = constant(16000);
  const auto first = mixer.mixFrames({voice});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), voice.size());
  EXPECT_EQ(at(*first, 0), 100);    // 16000 / 160
  EXPECT_EQ(at(*first, 79), 8000);  // 16000 · 80 / 160
  EXPECT_EQ(at(*first, 159), 16000);
  EXPECT_EQ(first->mid(320), voice.mid(320));
  EXPECT_EQ(at(voice, 0), 16000) << "the sender's frame is not changed in place";

  EXPECT_EQ(mixer.mixFrames({voice}), voice) << "active: out as it came in";

  const auto ramp = mixer.mixFrames({});
  ASSERT_TRUE(ramp);
  ASSERT_EQ(ramp->size(), 1920);
  EXPECT_EQ(at(*ramp, 0), std::lround(16000 * (1 - 1.0 / 960)));
  EXPECT_EQ(at(*ramp, 479), 8000);
  EXPECT_EQ(at(*ramp, 959), 0);
  EXPECT_FALSE(mixer.mixFrames({})) << "silence after silence writes nothing";
  EXPECT_FALSE(mixer.mixFrames({QByteArray(), QByteArray(1, 'x')})) << "no samples: no candidates";

  // After reset while active there is nothing to ramp down.
  activate(mixer);
  mixer.reset();
  EXPECT_FALSE(mixer.mixFrames({}));
}

TEST(ConferenceAudioMixer, GatesByLevelWithHysteresisAndNeverPassesSilence) {
  ConferenceAudioMixer idle;
  EXPECT_FALSE(idle.mixFrames({atDbfs(-65)})) << "below the idle gate";
  EXPECT_FALSE(idle.mixFrames({constant(0)}));
  EXPECT_TRUE(idle.mixFrames({atDbfs(-61)}));

  ConferenceAudioMixer active;
  activate(active);
  const QByteArray quiet = atDbfs(-65);
  EXPECT_EQ(active.mixFrames({quiet}), quiet) << "between -68 and -62 dBFS passes while active";
  EXPECT_EQ(active.mixFrames({quiet, constant(0)}), quiet) << "an all-zero frame is no contributor";
  const auto ramp = active.mixFrames({atDbfs(-70), constant(0)});
  ASSERT_TRUE(ramp) << "below the active gate: the ramp-down";
  EXPECT_FALSE(active.active());
}

TEST(ConferenceAudioMixer, MixesTheThreeLoudestScaledByOneOverRootN) {
  ConferenceAudioMixer mixer;
  activate(mixer);
  const QByteArray f10 = atDbfs(-10), f20 = atDbfs(-20), f30 = atDbfs(-30), f40 = atDbfs(-40);
  // Any input order: the three loudest are kept, the -40 dBFS frame is left out.
  const auto out = mixer.mixFrames({f40, f20, f10, f30});
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1920);
  for (int i = 0; i < 960; ++i) ASSERT_EQ(at(*out, i), expectedMix({&f10, &f20, &f30}, i)) << i;

  // Loud noise of an odd length: every sample, the last few past any block of eight included.
  QByteArray n1(965 * 2, Qt::Uninitialized), n2(965 * 2, Qt::Uninitialized);
  uint32_t state = 5;
  for (QByteArray* n : {&n1, &n2}) {
    auto* s = reinterpret_cast<int16_t*>(n->data());
    for (int i = 0; i < 965; ++i) s[i] = int16_t((state = state * 1664525u + 1013904223u) >> 16);
  }
  const auto noisy = mixer.mixFrames({n1, n2});
  ASSERT_TRUE(noisy);
  ASSERT_EQ(noisy->size(), 965 * 2);
  for (int i = 0; i < 965; ++i) ASSERT_EQ(at(*noisy, i), expectedMix({&n1, &n2}, i)) << i;

  struct Pair {
    int16_t value;
    int16_t mixed;
  };
  for (const Pair& p : {Pair{20000, 28284}, Pair{30000, 32767}, Pair{-30000, -32768}}) {
    const auto two = mixer.mixFrames({constant(p.value), constant(p.value)});
    ASSERT_TRUE(two);
    EXPECT_EQ(at(*two, 0), p.mixed) << p.value;
    EXPECT_EQ(at(*two, 959), p.mixed) << p.value;
  }

  // 960 and 480 samples: 960 out, the second half only the longer frame scaled by 1/√2.
  const QByteArray longFrame = atDbfs(-20, 960), shortFrame = atDbfs(-25, 480);
  const auto mixed = mixer.mixFrames({shortFrame, longFrame});
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 1920);
  EXPECT_EQ(at(*mixed, 100), expectedMix({&longFrame, &shortFrame}, 100));
  const double gain = 1 / std::sqrt(2.0);
  for (int i : {480, 481, 959}) EXPECT_EQ(at(*mixed, i), std::lround(at(longFrame, i) * gain)) << i;

  // The ramp-down after that mix spans its 960 samples.
  const auto ramp = mixer.mixFrames({});
  ASSERT_TRUE(ramp);
  EXPECT_EQ(ramp->size(), 1920);
}
