#pragma once

#include "services/realtime/realtime_routing.h"

namespace tamrix {

namespace platform {
class Preferences;
}

// The realtime channel's view of the per-service QUIC routing configuration.
class QuicRealtimeRouting : public RealtimeRouting {
public:
  // Without a preferences store QUIC is never wanted.
  explicit QuicRealtimeRouting(platform::Preferences* prefs) : _prefs(prefs) {}

  bool isQuicWantedAndAvailable() const override;
  void reportLegacyRuntime(const QString& label, const std::optional<QString>& lastError, bool clearLastError) override;
  void reportQuicRuntime(bool active, const std::optional<QString>& lastError) override;

private:
  platform::Preferences* _prefs;
};

}  // namespace tamrix
