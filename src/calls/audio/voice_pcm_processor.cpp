/*
 * Keeps a locked copy of the selected persona id, refreshed on each `changed` signal, and runs
 * frames through the engine only while one is set.
 */
#include "calls/audio/voice_pcm_processor.h"

#include "calls/audio/voice_persona_service.h"

#include <QObject>

namespace tamrix {

VoicePcmProcessor::VoicePcmProcessor(VoicePersonaService& personas) : _personas(personas), _engine(personas) {
  _follow();
  _changes = QObject::connect(&personas, &VoicePersonaService::changed, [this] { _follow(); });
}

VoicePcmProcessor::~VoicePcmProcessor() { QObject::disconnect(_changes); }

void VoicePcmProcessor::_follow() {
  std::optional<QString> persona;
  if (_personas.shouldProcess()) persona = *_personas.personaId();
  std::lock_guard lock(_mutex);
  _persona = std::move(persona);
}

QByteArray VoicePcmProcessor::processOutboundMonoPcm(const QByteArray& frame) const {
  std::optional<QString> persona;
  {
    // Held just for the copy, so a running effect never blocks `_follow`.
    std::lock_guard lock(_mutex);
    persona = _persona;
  }
  return persona ? _engine.applyOutbound(*persona, frame) : frame;
}

}  // namespace tamrix
