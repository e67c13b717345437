#include "calls/quic_media/conference_audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// The exact sum of squares. Every sender's frame is measured each tick, so this is the mixer's
// hottest loop: with SSE2 eight samples at a time, each pair of squares summed into 32 bits (at
// most 2^31, so read as unsigned) and widened into 64-bit lanes.
uint64_t sumOfSquares(const int16_t* samples, qsizetype count) {
  uint64_t sum = 0;
  qsizetype i = 0;
#ifdef __SSE2__
  __m128i lanes = _mm_setzero_si128();
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= count; i += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
    const __m128i pairs = _mm_madd_epi16(v, v);
    lanes = _mm_add_epi64(lanes, _mm_unpacklo_epi32(pairs, zero));
    lanes = _mm_add_epi64(lanes, _mm_unpackhi_epi32(pairs, zero));
  }
  alignas(16) uint64_t parts[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(parts), lanes);
  sum = parts[0] + parts[1];
#endif
  for (; i < count; ++i) sum += uint64_t(int32_t(samples[i]) * int32_t(samples[i]));
  return sum;
}

#ifdef __SSE2__
// Sums two or three equally long frames eight samples at a time with the same arithmetic as
// `roundClamp` (in doubles, halves away from zero); the saturating pack is the clamp. Returns how
// many samples it wrote.
qsizetype mixBlocks(const int16_t* a, const int16_t* b, const int16_t* c, int16_t* out, qsizetype count, double gain) {
  const __m128d g = _mm_set1_pd(gain);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128d signBit = _mm_set1_pd(-0.0);
  auto widen = [](__m128i v, __m128i& lo, __m128i& hi) {
    lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
  };
  auto scale = [&](__m128i sums) {  // four int32 sums → four rounded int32
    const __m128d x0 = _mm_mul_pd(_mm_cvtepi32_pd(sums), g);
    const __m128d x1 = _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2))), g);
    const __m128d r0 = _mm_add_pd(x0, _mm_or_pd(half, _mm_and_pd(x0, signBit)));
    const __m128d r1 = _mm_add_pd(x1, _mm_or_pd(half, _mm_and_pd(x1, signBit)));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(r0), _mm_cvttpd_epi32(r1));
  };
  qsizetype i = 0;
  for (; i + 8 <= count; i += 8) {
    __m128i lo, hi, l2, h2;
    widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), lo, hi);
    widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), l2, h2);
    lo = _mm_add_epi32(lo, l2);
    hi = _mm_add_epi32(hi, h2);
    if (c) {
      widen(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)), l2, h2);
      lo = _mm_add_epi32(lo, l2);
      hi = _mm_add_epi32(hi, h2);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(scale(lo), scale(hi)));
  }
  return i;
}
#endif

}  // namespace

double ConferenceAudioMixer::rmsDbfs(const int16_t* samples, qsizetype count) {
  if (count <= 0) return -std::numeric_limits<double>::infinity();
  const uint64_t sum = sumOfSquares(samples, count);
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
    qsizetype i = 0;
    bool sameLength = true;
    for (int k = 0; k < keptCount; ++k) sameLength = sameLength && kept[k].count == longest;
    if (sameLength) {
      const int16_t* a = kept[0].samples;
      const int16_t* b = kept[1].samples;
      const int16_t* c = keptCount == 3 ? kept[2].samples : nullptr;
#ifdef __SSE2__
      i = mixBlocks(a, b, c, out, longest, gain);
#endif
      for (; i < longest; ++i) out[i] = roundClamp((int32_t(a[i]) + b[i] + (c ? c[i] : 0)) * gain);
    } else {
      // Frames of different lengths: a shorter one adds nothing past its end.
      for (; i < longest; ++i) {
        int32_t sum = 0;
        for (int k = 0; k < keptCount; ++k) {
          if (i < kept[k].count) sum += kept[k].samples[i];
        }
        out[i] = roundClamp(sum * gain);
      }
    }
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
