#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// What a voice recording asks of the platform. Only noise suppression is wanted: a voice note
// keeps its own loudness, and nothing plays while it records, so there is no echo to cancel.
struct VoiceRecordConfig {
  int bitRate = 96000;
  int sampleRate = 48000;
  int channels = 1;
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = true;

  bool operator==(const VoiceRecordConfig&) const = default;
};

// The platform's audio recorder as the voice recorder drives it: a permission query, a start into
// a target file, a stop that hands back the written file, a release, and the input level in dBFS
// at a requested interval while it records.
class VoiceAudioRecorder : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~VoiceAudioRecorder() override = default;

  virtual QCoro::Task<bool> hasPermission() = 0;
  // Throws `AppException` when the recording cannot begin.
  virtual QCoro::Task<void> start(VoiceRecordConfig config, QString path) = 0;
  // The complete file's path, or none when nothing usable was written.
  virtual QCoro::Task<std::optional<QString>> stop() = 0;
  virtual void release() = 0;
  virtual void setLevelInterval(std::chrono::milliseconds interval) = 0;

Q_SIGNALS:
  void level(double dbfs);
};

}  // namespace tamrix
