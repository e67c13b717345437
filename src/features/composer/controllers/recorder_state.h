#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace tamrix {

enum class RecorderStatus { idle, preparing, recording, finishing, cancelled, error };

// One published state of the voice recorder; a new value replaces it on every change.
struct RecorderState {
  RecorderStatus status = RecorderStatus::idle;
  std::chrono::milliseconds duration{0};
  std::vector<int> waveform;  // 0..100, oldest first, at most 64
  bool cancelIntent = false;
  std::optional<QString> errorMessage;  // only together with `error`
  int peakAmplitude = 0;

  bool operator==(const RecorderState&) const = default;
};

}  // namespace tamrix
