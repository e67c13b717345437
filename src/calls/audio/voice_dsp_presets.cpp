/*
 * Rewrites each 16-bit sample of a frame by a small formula chosen by persona id. `apply` picks
 * the effect, `perSample` walks the frame with the current and previous input sample, and
 * `writeSample` clamps and stores the result; `chain` feeds one effect's output to the next.
 */
#include "calls/audio/voice_dsp_presets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tamrix {

namespace {

// No bounds check: the caller keeps `2 * n + 1` below the size. Bytes 00 80 read as -32768.
int16_t sampleAt(const char* data, qsizetype n) {
  const auto* b = reinterpret_cast<const uint8_t*>(data + 2 * n);
  return int16_t(uint16_t(b[0]) | (uint16_t(b[1]) << 8));
}

void writeSample(char* data, qsizetype n, int64_t value) {
  // Clamped, since a plain cast would wrap 40000 to -25536.
  const auto v = uint16_t(int16_t(std::clamp<int64_t>(value, -32768, 32767)));
  data[2 * n] = char(v & 0xFF);
  data[2 * n + 1] = char(v >> 8);
}

// Each effect reads the input frame and writes a fresh copy; a trailing odd byte stays as it was.
template <typename Effect>
QByteArray perSample(const QByteArray& frame, Effect effect) {
  QByteArray out(frame.constData(), frame.size());
  const qsizetype samples = frame.size() / 2;
  const char* in = frame.constData();
  char* data = out.data();
  for (qsizetype n = 0; n < samples; ++n) {
    // Taken from the input, not the output, so an effect has no feedback; the first sample of a
    // frame sees 0.
    const int64_t previous = n > 0 ? sampleAt(in, n - 1) : 0;
    writeSample(data, n, effect(n, int64_t(sampleAt(in, n)), previous));
  }
  return out;
}

// Halves away from zero, as std::round does.
int64_t roundHalfAway(double value) { return int64_t(std::round(value)); }

QByteArray chain(const QByteArray& frame, std::initializer_list<QByteArray (*)(const QByteArray&)> steps) {
  QByteArray current = frame;
  for (auto step : steps) {
    const QByteArray copy(current.constData(), current.size());
    current = step(copy);
  }
  return current;
}

}  // namespace

QByteArray VoiceDspPresets::deep(const QByteArray& frame) {
  // A steady 1000 stays 1000, while 1000 after -1000 drops to 720.
  return perSample(frame, [](qsizetype, int64_t x, int64_t prev) { return roundHalfAway(0.86 * x + 0.14 * prev); });
}

QByteArray VoiceDspPresets::radio(const QByteArray& frame) {
  // A steady 1000 shrinks to 40, while 1000 after -1000 grows to 1400.
  return perSample(frame, [](qsizetype, int64_t x, int64_t prev) { return roundHalfAway(0.72 * x - 0.68 * prev); });
}

QByteArray VoiceDspPresets::robot(const QByteArray& frame) {
  return perSample(frame, [](qsizetype n, int64_t x, int64_t) {
    const int64_t v = (x * 11) >> 4;
    // For x = 1000, v is 687: even samples give -3793, odd ones 5887. Silence becomes -3200 and
    // 5200 in turn.
    return (n % 2 == 0) ? (v ^ int64_t(-3200)) : (v ^ int64_t(5200));
  });
}

QByteArray VoiceDspPresets::anonymous(const QByteArray& frame) {
  // Adds a ramp from -64 to 60 that repeats every 32 samples: x = 1000 gives 811 at n = 0 and 935
  // at n = 31.
  return perSample(frame,
                   [](qsizetype n, int64_t x, int64_t) { return ((x * 14) >> 4) + ((int64_t(n) & 31) - 16) * 4; });
}

QByteArray VoiceDspPresets::apply(const QString& personaId, const QByteArray& frame) {
  if (frame.isEmpty() || personaId == QLatin1String("off")) return frame;
  if (personaId == QLatin1String("dsp_deep")) return deep(frame);
  if (personaId == QLatin1String("dsp_radio")) return radio(frame);
  if (personaId == QLatin1String("dsp_robot")) return robot(frame);
  if (personaId == QLatin1String("dsp_anonymous")) return anonymous(frame);
  if (personaId == QLatin1String("ai_neutral")) return chain(frame, {&deep, &radio});
  if (personaId == QLatin1String("ai_dark")) return chain(frame, {&deep, &robot, &anonymous});
  return frame;
}

}  // namespace tamrix
