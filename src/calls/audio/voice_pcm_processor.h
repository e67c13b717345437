#pragma once

#include "calls/audio/voice_ai_engine.h"

#include <QByteArray>

namespace tamrix {

class VoicePersonaService;

// The hook the QUIC capture path calls for every mono 20 ms frame before it is encoded: the
// selected voice persona, or the frame itself when none is selected.
class VoicePcmProcessor {
public:
  explicit VoicePcmProcessor(VoicePersonaService& personas);

  QByteArray processOutboundMonoPcm(const QByteArray& frame) const;

private:
  VoicePersonaService& _personas;
  VoiceAiEngine _engine;
};

}  // namespace tamrix
