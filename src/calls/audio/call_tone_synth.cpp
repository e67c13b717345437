#include "calls/audio/call_tone_synth.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tamrix {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Peak of the generated sounds; the players' volumes scale it further.
constexpr double kAmplitude = 0.6 * 32767.0;
// Edges faded over 5 ms so the tone starts and stops without a click.
constexpr int kFadeSamples = CallToneSynth::kSampleRate / 200;

void putSample(QByteArray& out, int index, double value) {
  const auto sample = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  qToLittleEndian<int16_t>(sample, out.data() + index * 2);
}

double fade(int i, int count) {
  const int edge = std::min(i, count - 1 - i);
  return edge >= kFadeSamples ? 1.0 : static_cast<double>(edge) / kFadeSamples;
}

}  // namespace

QByteArray CallToneSynth::ringCycle() {
  const int on = kSampleRate * kRingOnMs / 1000;
  const int total = kSampleRate * (kRingOnMs + kRingOffMs) / 1000;
  QByteArray out(total * 2, '\0');
  for (int i = 0; i < on; ++i)
    putSample(out, i, kAmplitude * fade(i, on) * std::sin(kTwoPi * kRingFrequency * i / kSampleRate));
  return out;
}

QByteArray CallToneSynth::connectionCue() {
  const int count = kSampleRate * kCueMs / 1000;
  QByteArray out(count * 2, '\0');
  const double duration = static_cast<double>(count) / kSampleRate;
  const double sweep = (kCueEndHz - kCueStartHz) / duration;
  for (int i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    // Phase of a linear sweep: the frequency at t is start + sweep·t.
    const double phase = kTwoPi * (kCueStartHz * t + 0.5 * sweep * t * t);
    putSample(out, i, kAmplitude * fade(i, count) * std::sin(phase));
  }
  return out;
}

}  // namespace tamrix
