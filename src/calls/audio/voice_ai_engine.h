#pragma once

#include <QByteArray>

namespace tamrix {

class VoicePersonaService;

// Applies the selected persona to one outgoing frame. An effect that fails never reaches the
// capture path: the frame goes out as captured and the selection falls back (shown on the call
// screen), to be tried again on the next frame.
class VoiceAiEngine {
public:
  explicit VoiceAiEngine(VoicePersonaService& personas);

  QByteArray applyOutbound(const QByteArray& frame) const;

private:
  VoicePersonaService& _personas;
};

}  // namespace tamrix
