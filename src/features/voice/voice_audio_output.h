#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// What the voice player needs of a platform audio player: one local file at a time, its transport,
// and events for its state, position and duration.
class VoiceAudioOutput : public QObject {
  Q_OBJECT
public:
  enum class Processing { idle, loading, ready, completed };

  using QObject::QObject;
  ~VoiceAudioOutput() override = default;

  // Throws `AppException` when the file cannot be opened.
  virtual QCoro::Task<void> load(QString path) = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(std::chrono::milliseconds position) = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
  virtual std::optional<std::chrono::milliseconds> duration() const = 0;

Q_SIGNALS:
  void stateChanged(bool playing, tamrix::VoiceAudioOutput::Processing processing);
  void positionChanged(std::chrono::milliseconds position);
  void durationChanged(std::chrono::milliseconds duration);
};

}  // namespace tamrix
