#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace tamrix {

// What the voice codec module gives the program: one recording encoded into an `.m4a` as its
// samples arrive (48 kHz mono 16-bit PCM). Blocking; one thread at a time drives it.
class VoiceAudioEncoder {
public:
  virtual ~VoiceAudioEncoder() = default;

  // Opens the output and writes the container header; false with `error()` set when it cannot
  // (nothing is left at `path` then).
  virtual bool open(const QString& path) = 0;
  // Feeds samples; false once the encoder has failed.
  virtual bool write(std::span<const int16_t> samples) = 0;
  // Drains and writes the trailer: the file is complete when this returns true. A failed encoder
  // removes its partial file.
  virtual bool finish() = 0;
  virtual QString error() const = 0;
  virtual bool isOpen() const = 0;
};

}  // namespace tamrix
