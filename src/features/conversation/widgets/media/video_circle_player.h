#pragma once

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>

namespace tamrix {

// The video player a video circle bubble drives: one local file, initialised, played and paused,
// its volume and looping set, its position, duration, picture and error read; `changed` after
// each change of its value.
class VideoCirclePlayer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~VideoCirclePlayer() override = default;

  // Throws when the file cannot be played.
  virtual QCoro::Task<void> initialize(QString file) = 0;
  virtual bool isInitialized() const = 0;
  virtual bool isPlaying() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void setVolume(double volume) = 0;
  virtual void setLooping(bool looping) = 0;
  virtual std::chrono::milliseconds position() const = 0;
  virtual std::chrono::milliseconds duration() const = 0;
  virtual QImage frame() const = 0;
  virtual bool hasError() const = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
