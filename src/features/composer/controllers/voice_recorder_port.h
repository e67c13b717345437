#pragma once

#include "features/composer/controllers/recorder_state.h"
#include "features/composer/controllers/voice_compose_module.h"

#include <QCoroTask>
#include <QObject>

#include <optional>

namespace tamrix {

// What the composer's record button and its recording row use of a voice recorder: its published
// state, the start and stop of a recording, and the two signals it follows. The voice area's
// recorder is one; the composer never learns which.
class VoiceRecorderPort : public QObject {
  Q_OBJECT
public:
  explicit VoiceRecorderPort(QObject* parent = nullptr) : QObject(parent) {}
  ~VoiceRecorderPort() override = default;

  virtual RecorderState state() const = 0;
  virtual QCoro::Task<void> startRecording() = 0;
  // The finished recording, or none when there was nothing to keep.
  virtual QCoro::Task<std::optional<RecordedVoice>> stopRecording() = 0;

Q_SIGNALS:
  // Every change of state, after the step that made it.
  void stateChanged(tamrix::RecorderState state);
  // A finished recording, before the state that follows it.
  void recorded(tamrix::RecordedVoice voice);
};

}  // namespace tamrix
