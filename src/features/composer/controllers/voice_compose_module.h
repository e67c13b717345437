#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// A finished recording: the audio file, its duration (at least 1 ms), its waveform (0..100, at
// most 64 values), its sample rate and codec text.
struct RecordedVoice {
  QString path;
  std::chrono::milliseconds duration{1};
  std::vector<int> waveform;
  int sampleRate = 48000;
  QString codec = QStringLiteral("aac/m4a");

  bool operator==(const RecordedVoice&) const = default;
};

// What the composer uses of a conversation's voice services: the send of a recording through
// its voice controller, the reset of that controller's send state and the recorder's cancel.
class VoiceComposeModule {
public:
  virtual ~VoiceComposeModule() = default;
  // The server's message map, or none when the send failed. `plaintextConfirmed`: the user
  // agreed to send this one without end-to-end encryption where the chat's policy asks for it.
  virtual QCoro::Task<std::optional<Json>> sendVoiceMessage(RecordedVoice voice, QString clientMessageId,
                                                            std::function<void(double)> onProgress,
                                                            std::optional<QString> replyTo,
                                                            bool plaintextConfirmed) = 0;
  virtual void resetSendState() = 0;
  virtual QCoro::Task<void> cancelRecording() = 0;
};

}  // namespace tamrix
