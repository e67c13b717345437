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
// output until its sound is switched on. Each new picture is turned into an image on the
// background pool, one at a time and only once the one before was drawn, so a paint only draws;
// `changed` follows when the image is ready. Pictures of a format our converter does not know
// convert on the loop when they are drawn.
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

  // Whether a picture is being turned into an image now.
  bool isConverting() const { return _converting; }

private:
  void _convertLatest() const;

  Clock& _clock;
  QMediaPlayer* _player = nullptr;
  QVideoSink* _sink = nullptr;
  QAudioOutput* _audio = nullptr;
  double _volume = 0;
  bool _initialized = false;
  mutable std::optional<QVideoFrame> _pending;
  mutable QImage _frame;
  mutable bool _converting = false;
  // The image was drawn since it was made: the next picture may be converted.
  mutable bool _wanted = true;
};

}  // namespace tamrix
