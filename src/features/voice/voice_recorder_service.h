#pragma once

#include "features/composer/controllers/recorder_state.h"
#include "features/composer/controllers/voice_compose_module.h"
#include "features/composer/controllers/voice_recorder_port.h"
#include "features/voice/voice_audio_recorder.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// Records one voice message at a time into `<temporary folder>/voice_<ms>.m4a`. Every change of
// state goes out on `stateChanged` after the step that made it (queued); a finished recording
// goes out on `recorded` at once, inside the stop, before the idle state. The last 64 levels are
// the waveform; a recording stops itself after 60 s. Any failure of the platform recorder throws
// the instance away and makes a new one, so the next start begins clean.
class VoiceRecorderService : public VoiceRecorderPort {
  Q_OBJECT
public:
  using RecorderFactory = std::function<std::unique_ptr<VoiceAudioRecorder>()>;

  static constexpr std::chrono::milliseconds kMaxDuration{60'000};
  static constexpr std::chrono::milliseconds kLevelInterval{80};
  static constexpr std::chrono::milliseconds kReleaseWindow{200};
  static constexpr int kWindowCapacity = 64;

  VoiceRecorderService(Clock& clock, RecorderFactory recorders, QString tempDir, QObject* parent = nullptr);
  ~VoiceRecorderService() override;

  // A level in dBFS as 0..100: −60 and below (and anything not finite) is 0, 0 and above is 100.
  static int normalizeAmplitude(double dbfs);

  RecorderState state() const override { return _state; }

  QCoro::Task<void> startRecording() override;
  QCoro::Task<std::optional<RecordedVoice>> stopRecording() override;
  QCoro::Task<void> cancelRecording();
  QCoro::Task<void> dispose();

private:
  enum class Level { debug, info, warning, error };
  void _log(Level level, const QString& text, const QString& error = {});

  QCoro::Task<bool> _ensureIdle();
  QCoro::Task<void> _recoverFromErrorState(QString reason);
  void _publish(RecorderState state);
  void _publishError(const QString& message);
  void _onLevel(double dbfs);
  void _subscribeAmplitude();
  void _scheduleAutoStop();
  void _reset();
  void _recreateRecorder();
  VoiceAudioRecorder& _recorderInstance();
  QString _stateName() const;

  Clock& _clock;
  RecorderFactory _recorders;
  QString _tempDir;
  std::unique_ptr<VoiceAudioRecorder> _recorder;
  RecorderState _state;
  QMetaObject::Connection _levelSubscription;
  ClockTimer* _autoStop = nullptr;
  std::optional<int64_t> _startMs;
  QString _plannedPath;
  std::vector<int> _window;
  bool _closed = false;
};

}  // namespace tamrix
