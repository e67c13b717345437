#include "calls/audio/voice_ai_engine.h"

#include "calls/audio/voice_dsp_presets.h"
#include "calls/audio/voice_persona_service.h"

namespace tamrix {

VoiceAiEngine::VoiceAiEngine(VoicePersonaService& personas) : _personas(personas) {}

QByteArray VoiceAiEngine::applyOutbound(const QByteArray& frame) const {
  if (!_personas.shouldProcess()) return frame;
  try {
    return VoiceDspPresets::apply(*_personas.personaId(), frame);
  } catch (...) {
    _personas.setFallbackMode();
    return frame;
  }
}

}  // namespace tamrix
