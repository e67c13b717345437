#pragma once

#include <QByteArray>
#include <QString>

namespace tamrix {

class VoicePersonaService;

// Applies a persona to one outgoing frame. An effect that fails never reaches the capture path:
// the frame goes out as captured and the selection falls back (shown on the call screen), to be
// tried again on the next frame. It may run on any thread; the fallback is told on the persona
// service's own.
class VoiceAiEngine {
public:
  explicit VoiceAiEngine(VoicePersonaService& personas);

  QByteArray applyOutbound(const QString& personaId, const QByteArray& frame) const;

private:
  VoicePersonaService& _personas;
};

}  // namespace tamrix
