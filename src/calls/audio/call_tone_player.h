#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tamrix {

// One sound of a call on its own output: 48 kHz mono S16LE PCM, a volume, looping or once.
// `play` returns once a looping sound has started, and once a single sound has ended; it throws
// when the sound cannot be played.
class CallTonePlayer : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~CallTonePlayer() override = default;

  // `asset` names the sound in logs; `pcm` is what is played.
  virtual void load(const QString& asset, const QByteArray& pcm) = 0;
  virtual void setVolume(double volume) = 0;
  virtual void setLooping(bool looping) = 0;
  virtual QCoro::Task<void> play() = 0;
  virtual void stop() = 0;

Q_SIGNALS:
  // A sound played to its end (a looping one only when the output gave up on it).
  void completed();
};

using CallTonePlayerFactory = std::function<std::unique_ptr<CallTonePlayer>()>;

}  // namespace tamrix
