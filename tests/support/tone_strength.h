#pragma once

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamrix::testing {

// The strength of one frequency in 48 kHz mono audio: the Goertzel magnitude per sample of every
// 100 ms window, averaged, so that a concealed or rebuilt frame that shifts the phase does not
// cancel the windows on either side of it. The frequencies tested fit a whole number of cycles
// into a window.
inline double toneStrength(const int16_t* samples, size_t count, double hz) {
  constexpr size_t kWindow = 4800;
  const double coeff = 2 * std::cos(2 * M_PI * hz / 48000.0);
  double sum = 0;
  size_t windows = 0;
  for (size_t start = 0; start + kWindow <= count; start += kWindow, ++windows) {
    double s1 = 0;
    double s2 = 0;
    for (size_t i = start; i < start + kWindow; ++i) {
      const double s0 = samples[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    sum += std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / double(kWindow);
  }
  return windows > 0 ? sum / double(windows) : 0.0;
}

inline double toneStrength(const std::vector<int16_t>& samples, double hz) {
  return toneStrength(samples.data(), samples.size(), hz);
}

// Of raw S16LE samples, as a recording speaker writes them.
inline double toneStrength(const QByteArray& pcm, double hz) {
  return toneStrength(reinterpret_cast<const int16_t*>(pcm.constData()), size_t(pcm.size() / 2), hz);
}

}  // namespace tamrix::testing
