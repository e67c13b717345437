/*
 * Ties the realtime channel to the shared QUIC routing configuration: one method asks whether QUIC
 * may be used, the others publish which transport is running, and each call names the realtimeChat
 * service kind.
 */
#include "services/realtime/quic_realtime_routing.h"

#include "config/quic_routing_config.h"

namespace tamrix {

bool QuicRealtimeRouting::isQuicWantedAndAvailable() const {
  // The null test must come first, because the next call dereferences the pointer.
  return _prefs && QuicRoutingConfig::isQuicDesiredForService(*_prefs, QuicServiceKind::realtimeChat) &&
         QuicRoutingConfig::isQuicTransportAvailable(QuicServiceKind::realtimeChat);
}

void QuicRealtimeRouting::reportLegacyRuntime(const QString& label, const std::optional<QString>& lastError,
                                              bool clearLastError) {
  QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::realtimeChat, label, lastError, clearLastError);
}

void QuicRealtimeRouting::reportQuicRuntime(bool active, const std::optional<QString>& lastError) {
  QuicRuntimeStatus::Changes changes;
  if (active) {
    // A working QUIC link asks for the fallback, reason and error of an earlier failure to be
    // cleared.
    changes.clearFallback = changes.clearReason = changes.clearLastError = true;
    QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::quic,
                                           QStringLiteral("QUIC realtime active"), changes);
    return;
  }
  changes.fallbackTransport = QuicTransportKind::legacy;
  changes.reason = QStringLiteral("Stage 3: QUIC realtime path недоступен, включён WebSocket fallback.");
  // A nullopt error is passed on unchanged, beside the fallback transport and reason.
  changes.lastError = lastError;
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::legacy,
                                         QStringLiteral("Fallback to Legacy"), changes);
}

}  // namespace tamrix
