#pragma once

#include "features/voice/voice_pcm_source.h"

#include <memory>

class QAudioSource;
class QIODevice;

namespace tamrix {

// The desktop's default audio input through `QAudioSource`, asked for 48 kHz mono 16-bit.
class MicrophonePcmSource final : public VoicePcmSource {
  Q_OBJECT
public:
  explicit MicrophonePcmSource(QObject* parent = nullptr);
  ~MicrophonePcmSource() override;

  bool start() override;
  void stop() override;
  QString errorString() const override { return _error; }

private:
  void _read();

  std::unique_ptr<QAudioSource> _source;
  QIODevice* _device = nullptr;
  QString _error;
};

}  // namespace tamrix
