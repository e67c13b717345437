#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

enum class VoicePlaybackStatus { idle, loading, downloading, playing, paused, completed, error };

// What the voice player is doing with which message.
struct VoicePlaybackState {
  VoicePlaybackStatus status = VoicePlaybackStatus::idle;
  std::optional<QString> messageId;
  std::chrono::milliseconds position{0};
  std::chrono::milliseconds duration{0};
  double progress = 0;
  std::optional<QString> errorMessage;

  bool operator==(const VoicePlaybackState&) const = default;
};

}  // namespace tamrix
