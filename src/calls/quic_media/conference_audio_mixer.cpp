#include "calls/quic_media/conference_audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace tamrix {

namespace {

struct Candidate {
  const QByteArray* bytes;
  QByteArray aligned;  // a copy, only for input that does not start on a 2-byte boundary
  const int16_t* samples;
  qsizetype count;
  double dbfs;
};

// Round half away from zero and clamp to the 16-bit range, in a form the compiler vectorises.
inline int16_t roundClamp(double v) {
  const double r = v >= 0 ? v + 0.5 : v - 0.5;
  const double c = std::clamp(r, -32768.0, 32767.0);
  return int16_t(int32_t(c));
}

inline int16_t* mutableSamples(QByteArray& bytes) { return reinterpret_cast<int16_t*>(bytes.data()); }

}  // namespace

double ConferenceAudioMixer::rmsDbfs(const int16_t* samples, qsizetype count) {
  if (count <= 0) return -std::numeric_limits<double>::infinity();
  int64_t sum = 0;
  for (qsizetype i = 0; i < count; ++i) sum += int32_t(samples[i]) * int32_t(samples[i]);
  if (sum == 0) return -std::numeric_limits<double>::infinity();
  const double rms = std::sqrt(double(sum) / double(count)) / 32768.0;
  return 20.0 * std::log10(rms);
}

std::optional<QByteArray> ConferenceAudioMixer::mixFrames(const std::vector<QByteArray>& frames) {
  const double gate = _active ? kActiveGateDbfs : kIdleGateDbfs;
  Candidate kept[kMaxContributors + 1];
  int keptCount = 0;
  qsizetype longest = 0;
  for (const QByteArray& frame : frames) {
    const qsizetype count = frame.size() / 2;
    if (count == 0) continue;
    Candidate c{&frame, {}, nullptr, count, 0};
    if (reinterpret_cast<quintptr>(frame.constData()) % alignof(int16_t) != 0) {
      c.aligned = QByteArray(frame.constData(), count * 2);
      c.samples = reinterpret_cast<const int16_t*>(c.aligned.constData());
    } else {
      c.samples = reinterpret_cast<const int16_t*>(frame.constData());
    }
    c.dbfs = rmsDbfs(c.samples, count);
    if (!(c.dbfs >= gate)) continue;
    longest = std::max(longest, count);
    // Keep the loudest three by insertion: equal levels stay in input order.
    int at = keptCount;
    while (at > 0 && kept[at - 1].dbfs < c.dbfs) --at;
    if (at >= kMaxContributors) continue;
    for (int k = std::min(keptCount, kMaxContributors - 1); k > at; --k) kept[k] = std::move(kept[k - 1]);
    kept[at] = std::move(c);
    keptCount = std::min(keptCount + 1, kMaxContributors);
  }
  if (keptCount == 0 || longest == 0) return _rampDownOrNull();

  QByteArray output;
  if (keptCount == 1) {
    const Candidate& only = kept[0];
    output = only.aligned.isNull() ? *only.bytes : only.aligned;
    if (output.size() != only.count * 2) output.truncate(only.count * 2);
  } else {
    output = QByteArray(longest * 2, Qt::Uninitialized);
    int16_t* out = mutableSamples(output);
    const double gain = 1.0 / std::sqrt(double(keptCount));
    std::vector<int32_t> sum(size_t(longest), 0);
    for (int k = 0; k < keptCount; ++k) {
      const int16_t* s = kept[k].samples;
      for (qsizetype i = 0; i < kept[k].count; ++i) sum[size_t(i)] += s[i];
    }
    for (qsizetype i = 0; i < longest; ++i) out[i] = roundClamp(sum[size_t(i)] * gain);
  }
  _lastOutputSamples = longest;

  if (!_active) {
    _active = true;
    const qsizetype n = output.size() / 2;
    const qsizetype fade = std::min<qsizetype>(n, kFadeInSamples);
    int16_t* out = mutableSamples(output);  // detaches a passed-through input before it changes
    for (qsizetype i = 0; i < fade; ++i) out[i] = roundClamp(out[i] * (double(i + 1) / double(fade)));
  }
  _lastOutput = output;
  return output;
}

std::optional<QByteArray> ConferenceAudioMixer::_rampDownOrNull() {
  if (!_active) return std::nullopt;
  _active = false;
  QByteArray result(_lastOutputSamples * 2, '\0');
  if (!_lastOutput.isEmpty()) {
    const qsizetype length = std::min(_lastOutput.size() / 2, _lastOutputSamples);
    const auto* last = reinterpret_cast<const int16_t*>(_lastOutput.constData());
    int16_t* out = mutableSamples(result);
    for (qsizetype i = 0; i < length; ++i) out[i] = roundClamp(last[i] * (1.0 - double(i + 1) / double(length)));
    _lastOutput.clear();
  }
  return result;
}

void ConferenceAudioMixer::reset() {
  _active = false;
  _lastOutputSamples = kDefaultFrameSamples;
  _lastOutput.clear();
}

}  // namespace tamrix
