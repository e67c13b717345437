/*
 * Forwards a recording's calls to an encoder that `open` obtains from a loaded module through a
 * factory function. Until there is one, `write` and `finish` return false and `error` gives the
 * lookup's text.
 */
#include "features/voice/voice_aac_encoder.h"

#include "platform/process/program_module.h"

namespace tamrix {

namespace {

using CreateEncoder = VoiceAudioEncoder* (*)();

}  // namespace

VoiceAacEncoder::VoiceAacEncoder() = default;

VoiceAacEncoder::~VoiceAacEncoder() = default;

bool VoiceAacEncoder::open(const QString& path) {
  // The encoder is kept once made, so another `open` on this object skips the module lookup.
  if (!_encoder) {
    QString error;
    auto create = reinterpret_cast<CreateEncoder>(
        platform::ProgramModule::entry(moduleName(), "tamrix_voice_codec_create_encoder", &error));
    if (!create) {
      _error = error;
      return false;
    }
    _encoder.reset(create());
  }
  return _encoder->open(path);
}

bool VoiceAacEncoder::write(std::span<const int16_t> samples) { return _encoder && _encoder->write(samples); }

bool VoiceAacEncoder::finish() { return _encoder && _encoder->finish(); }

QString VoiceAacEncoder::error() const { return _encoder ? _encoder->error() : _error; }

}  // namespace tamrix
