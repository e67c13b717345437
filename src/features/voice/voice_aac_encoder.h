#pragma once

#include "features/voice/voice_audio_encoder.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace tamrix {

// One voice recording turned into an AAC-LC `.m4a` (96 kbit/s, noise suppressed) as the samples
// arrive. The encoding itself lives in the voice codec module, loaded the first time a recording
// is encoded, so that a start maps none of the codec libraries. Without that module `open` fails
// with an error that says so. Blocking and not thread-safe: one thread at a time drives it (the
// encoder worker keeps it on one).
class VoiceAacEncoder {
public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kBitRate = 96000;

  VoiceAacEncoder();
  ~VoiceAacEncoder();
  VoiceAacEncoder(const VoiceAacEncoder&) = delete;
  VoiceAacEncoder& operator=(const VoiceAacEncoder&) = delete;

  // Opens the output and writes the container header; false with `error()` set when any part of
  // the chain cannot be built (nothing is left at `path` then).
  bool open(const QString& path);
  // Feeds samples; false once the chain has failed (later writes are ignored).
  bool write(std::span<const int16_t> samples);
  // Drains the filter and the encoder and writes the trailer: the file is complete when this
  // returns true. A failed chain removes its partial file.
  bool finish();

  QString error() const;
  bool isOpen() const { return _encoder && _encoder->isOpen(); }

  // The module's name, as `ProgramModule` looks it up.
  static QString moduleName() { return QStringLiteral("voice_codec"); }

private:
  std::unique_ptr<VoiceAudioEncoder> _encoder;
  QString _error;
};

}  // namespace tamrix
