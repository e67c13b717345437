#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

enum class VoiceSendStatus { idle, uploading, sending, success, error };

// Where the current voice send is: upload progress 0..1, the failure's text with `error`, the
// server's message with `success`.
struct VoiceSendState {
  VoiceSendStatus status = VoiceSendStatus::idle;
  double progress = 0;
  std::optional<QString> errorMessage;
  std::optional<Json> message;

  bool operator==(const VoiceSendState&) const = default;
};

}  // namespace tamrix
