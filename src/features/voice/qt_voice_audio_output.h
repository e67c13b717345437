/*
 * Gives the voice player a concrete output that keeps no playback state of its own: `isPlaying`
 * and `duration` ask the player on each call.
 */
#pragma once

#include "features/voice/voice_audio_output.h"

class QAudioOutput;
class QMediaPlayer;

namespace tamrix {

// The voice player's output over `QMediaPlayer` and `QAudioOutput` (GStreamer underneath).
class QtVoiceAudioOutput final : public VoiceAudioOutput {
  Q_OBJECT
public:
  explicit QtVoiceAudioOutput(QObject* parent = nullptr);
  ~QtVoiceAudioOutput() override;

  QCoro::Task<void> load(QString path) override;
  void play() override;
  void pause() override;
  void seek(std::chrono::milliseconds position) override;
  void stop() override;
  bool isPlaying() const override;
  std::optional<std::chrono::milliseconds> duration() const override;

private:
  void _emitState();

  // Both objects are created in the constructor as children of this one, which therefore deletes
  // them.
  QAudioOutput* _output = nullptr;
  QMediaPlayer* _player = nullptr;
};

}  // namespace tamrix
