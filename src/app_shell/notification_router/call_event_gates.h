#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/realtime/ttl_deduper.h"

#include <QHash>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

class CallSuppressionMemory;

// The synchronous checks a server call event passes before its handler acts: the per-call order
// of session epochs and event sequence numbers, and the de-duplication of invites (12 s) and of
// terminal events (120 s). One event can arrive on both channels, twice, late or out of order;
// each gate checks and updates its state in one step, so of two copies only the first passes.
class CallEventGates {
public:
  static constexpr std::chrono::milliseconds kInviteDedupTtl{12'000};
  static constexpr std::chrono::milliseconds kTerminalDedupTtl{120'000};
  static constexpr std::chrono::milliseconds kOrderStateTtl{1'800'000};
  static constexpr int kDedupCapacity = 256;

  struct OrderState {
    QString epoch;
    int64_t seq = 0;
    QString eventType;
    int64_t updatedAtMs = 0;  // monotonic
  };

  CallEventGates(CallSuppressionMemory& memory, Clock& clock);

  bool shouldApplyCallEventOrder(const Json& payload, const QString& eventType, const QString& source);
  bool shouldProcessCallInvite(const Json& payload, const QString& source);
  bool shouldProcessCallTerminalEvent(const Json& payload, const QString& source);

  // "call_invite:<recipient>:<call id[#instance]>:<epoch>", the invite de-duplication key.
  QString inviteDedupKey(const QString& callId, const Json& payload) const;
  // "call_terminal:<recipient>:<event type>:<call id>:<epoch>".
  QString terminalDedupKey(const QString& callId, const QString& eventType, const Json& payload) const;
  // The payload's epoch, else the call's stored one, else "no_epoch".
  QString resolveCallEpochForDedup(const QString& callId, const Json& payload) const;
  std::optional<OrderState> orderState(const QString& callId) const;

  // The debug record "📟 CALL_DIAG {…}" of a call event.
  static void logCallDiag(const QString& callId, const QString& event, const Json& extra, const QString& source,
                          const std::optional<QString>& droppedReason = std::nullopt);

private:
  void _pruneOrderStates();

  CallSuppressionMemory& _memory;
  Clock& _clock;
  TtlDeduper _inviteDeduper;
  TtlDeduper _terminalDeduper;
  QHash<QString, OrderState> _orderStates;
};

}  // namespace tamrix
