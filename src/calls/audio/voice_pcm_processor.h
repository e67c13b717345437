#pragma once

#include "calls/audio/voice_ai_engine.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>

#include <mutex>
#include <optional>

namespace tamrix {

class VoicePersonaService;

// The hook the QUIC capture path calls for every mono 20 ms frame before it is encoded: the
// selected voice persona, or the frame itself when none is selected. The capture path runs on the
// host's capture thread, so the selection is followed on the persona service's thread and read
// here as a copy.
class VoicePcmProcessor {
public:
  explicit VoicePcmProcessor(VoicePersonaService& personas);
  ~VoicePcmProcessor();
  VoicePcmProcessor(const VoicePcmProcessor&) = delete;
  VoicePcmProcessor& operator=(const VoicePcmProcessor&) = delete;

  // From any thread.
  QByteArray processOutboundMonoPcm(const QByteArray& frame) const;

private:
  void _follow();

  VoicePersonaService& _personas;
  VoiceAiEngine _engine;
  QMetaObject::Connection _changes;
  mutable std::mutex _mutex;
  // The persona frames go through; none when the service would not process them.
  std::optional<QString> _persona;
};

}  // namespace tamrix
