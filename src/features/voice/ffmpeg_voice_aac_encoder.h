#pragma once

#include "features/voice/voice_audio_encoder.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

namespace tamrix {

// One voice recording turned into an `.m4a` as the samples arrive: 48 kHz mono 16-bit PCM through
// libavfilter's `afftdn` (noise suppression only: a voice note keeps its own loudness and nothing
// is played back to cancel), libswresample into the encoder's planar float, libavcodec's native
// `aac` (AAC-LC, 96 kbit/s) and libavformat's MP4 muxer. Blocking and not thread-safe: one thread
// at a time drives it (the encoder worker keeps it on one). Lives in the voice codec module with
// the libraries it needs.
class FfmpegVoiceAacEncoder : public VoiceAudioEncoder {
public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kBitRate = 96000;

  FfmpegVoiceAacEncoder();
  ~FfmpegVoiceAacEncoder() override;
  FfmpegVoiceAacEncoder(const FfmpegVoiceAacEncoder&) = delete;
  FfmpegVoiceAacEncoder& operator=(const FfmpegVoiceAacEncoder&) = delete;

  // Opens the output and writes the container header; false with `error()` set when any part of
  // the chain cannot be built (nothing is left at `path` then).
  bool open(const QString& path) override;
  // Feeds samples; false once the chain has failed (later writes are ignored).
  bool write(std::span<const int16_t> samples) override;
  // Drains the filter and the encoder and writes the trailer: the file is complete when this
  // returns true. A failed chain removes its partial file.
  bool finish() override;

  QString error() const override { return _error; }
  bool isOpen() const override { return _open; }

private:
  struct Chain;

  bool _fail(const QString& step, int code);
  bool _pullFiltered();
  bool _encodeAvailable(bool flush);
  bool _sendFrame(bool flush);
  void _close(bool removeFile);

  std::unique_ptr<Chain> _chain;
  QString _path;
  QString _error;
  bool _open = false;
  bool _failed = false;
};

}  // namespace tamrix
