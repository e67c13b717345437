#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// The per-service QUIC routing as the realtime channel sees it: whether QUIC is wanted and
// usable for it, and what the transports report about the path they run on. The defaults want
// no QUIC and record nothing; the process-wide routing configuration replaces them.
class RealtimeRouting {
public:
  virtual ~RealtimeRouting() = default;

  // The service's route mode (else the global switch) asks for QUIC and the library is ready.
  virtual bool isQuicWantedAndAvailable() const { return false; }
  // The legacy transport (WebSocket) says what it runs on.
  virtual void reportLegacyRuntime(const QString& label, const std::optional<QString>& lastError, bool clearLastError) {
    (void)label, (void)lastError, (void)clearLastError;
  }
  // The QUIC transport became active (true) or gave up for the legacy path (false).
  virtual void reportQuicRuntime(bool active, const std::optional<QString>& lastError) {
    (void)active, (void)lastError;
  }
};

}  // namespace tamrix
