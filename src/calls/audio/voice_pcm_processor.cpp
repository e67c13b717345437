#include "calls/audio/voice_pcm_processor.h"

#include "calls/audio/voice_persona_service.h"

namespace tamrix {

VoicePcmProcessor::VoicePcmProcessor(VoicePersonaService& personas) : _personas(personas), _engine(personas) {}

QByteArray VoicePcmProcessor::processOutboundMonoPcm(const QByteArray& frame) const {
  return _personas.shouldProcess() ? _engine.applyOutbound(frame) : frame;
}

}  // namespace tamrix
