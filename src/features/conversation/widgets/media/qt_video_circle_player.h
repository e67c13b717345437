#pragma once

#include "features/conversation/widgets/media/video_circle_player.h"

#include <QVideoFrame>

#include <optional>

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace tamrix {

class Clock;

// The video circle player over `QMediaPlayer` into a `QVideoSink`; a muted circle opens no audio
// output until its sound is switched on.
class QtVideoCirclePlayer final : public VideoCirclePlayer {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kLoadLimit{12000};

  explicit QtVideoCirclePlayer(Clock& clock, QObject* parent = nullptr);
  ~QtVideoCirclePlayer() override;

  QCoro::Task<void> initialize(QString file) override;
  bool isInitialized() const override { return _initialized; }
  bool isPlaying() const override;
  void play() override;
  void pause() override;
  void setVolume(double volume) override;
  void setLooping(bool looping) override;
  std::chrono::milliseconds position() const override;
  std::chrono::milliseconds duration() const override;
  QImage frame() const override;
  bool hasError() const override;

private:
  Clock& _clock;
  QMediaPlayer* _player = nullptr;
  QVideoSink* _sink = nullptr;
  QAudioOutput* _audio = nullptr;
  double _volume = 0;
  bool _initialized = false;
  mutable std::optional<QVideoFrame> _pending;
  mutable QImage _frame;
};

}  // namespace tamrix
