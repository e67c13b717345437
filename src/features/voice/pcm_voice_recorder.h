#pragma once

#include "features/voice/voice_audio_recorder.h"
#include "features/voice/voice_encoder_worker.h"

#include <functional>
#include <memory>

namespace tamrix {

class PermissionService;
class VoicePcmSource;

// The voice recorder's platform side on this desktop: samples from a `VoicePcmSource` (the
// microphone in the program, generated tones in tests) go to the encoder worker, and each
// interval's worth of them is measured as its RMS level in dBFS. The microphone permission is
// the permission service's: granted while an input device is there.
class PcmVoiceRecorder final : public VoiceAudioRecorder {
  Q_OBJECT
public:
  using SourceFactory = std::function<std::unique_ptr<VoicePcmSource>()>;

  PcmVoiceRecorder(PermissionService& permissions, SourceFactory sources, QObject* parent = nullptr);
  ~PcmVoiceRecorder() override;

  QCoro::Task<bool> hasPermission() override;
  QCoro::Task<void> start(VoiceRecordConfig config, QString path) override;
  QCoro::Task<std::optional<QString>> stop() override;
  void release() override;
  void setLevelInterval(std::chrono::milliseconds interval) override;

private:
  void _take(const QByteArray& pcm);

  PermissionService& _permissions;
  SourceFactory _sources;
  std::unique_ptr<VoicePcmSource> _source;
  VoiceEncoderWorker _worker;
  QString _path;
  QByteArray _carry;
  int _levelSamples = 48 * 80;
  int _windowCount = 0;
  double _windowSquares = 0;
  bool _recording = false;
};

}  // namespace tamrix
