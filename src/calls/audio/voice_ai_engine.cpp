#include "calls/audio/voice_ai_engine.h"

#include "calls/audio/voice_dsp_presets.h"
#include "calls/audio/voice_persona_service.h"

#include <QMetaObject>

namespace tamrix {

VoiceAiEngine::VoiceAiEngine(VoicePersonaService& personas) : _personas(personas) {}

QByteArray VoiceAiEngine::applyOutbound(const QString& personaId, const QByteArray& frame) const {
  try {
    return VoiceDspPresets::apply(personaId, frame);
  } catch (...) {
    // At once on the service's thread, queued to it from a capture thread.
    VoicePersonaService* personas = &_personas;
    QMetaObject::invokeMethod(personas, [personas] { personas->setFallbackMode(); });
    return frame;
  }
}

}  // namespace tamrix
