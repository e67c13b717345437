#include "app_shell/notification_router/call_event_gates.h"

#include "app_shell/notification_router/call_event_readers.h"
#include "app_shell/notification_router/call_suppression_memory.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "utils/tmx_identity_scope.h"

#include <QDateTime>

namespace tamrix {
namespace {

std::optional<qlonglong> decimalOf(const QString& text) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

}  // namespace

CallEventGates::CallEventGates(CallSuppressionMemory& memory, Clock& clock)
    : _memory(memory),
      _clock(clock),
      _inviteDeduper(kInviteDedupTtl, kDedupCapacity, clock),
      _terminalDeduper(kTerminalDedupTtl, kDedupCapacity, clock) {}

void CallEventGates::logCallDiag(const QString& callId, const QString& event, const Json& extra, const QString& source,
                                 const std::optional<QString>& droppedReason) {
  try {
    Json record = Json::object();
    record["event"] = toStd(event);
    record["source"] = toStd(source);
    record["platform"] = wire::kClientPlatform;
    if (!callId.trimmed().isEmpty()) record["call_id"] = toStd(callId.trimmed());
    if (droppedReason && !droppedReason->trimmed().isEmpty())
      record["dropped_reason"] = toStd(droppedReason->trimmed());
    if (extra.is_object()) {
      for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    }
    record["ts"] = toStd(QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
    AppLogger::instance().d(QStringLiteral("📟 CALL_DIAG ") + QString::fromUtf8(dumpJson(record)));
  } catch (...) {
  }
}

std::optional<CallEventGates::OrderState> CallEventGates::orderState(const QString& callId) const {
  const auto it = _orderStates.constFind(callId.trimmed());
  if (it == _orderStates.constEnd()) return std::nullopt;
  return it.value();
}

void CallEventGates::_pruneOrderStates() {
  const int64_t now = _clock.monotonicMs();
  for (auto it = _orderStates.begin(); it != _orderStates.end();)
    it = now - it.value().updatedAtMs >= kOrderStateTtl.count() ? _orderStates.erase(it) : std::next(it);
}

bool CallEventGates::shouldApplyCallEventOrder(const Json& payload, const QString& eventType, const QString& source) {
  const auto callId = CallEventReaders::callId(payload);
  if (!callId) return true;
  const auto epoch = CallEventReaders::sessionEpoch(payload);
  const auto seq = CallEventReaders::eventSeq(payload);
  if (!epoch || !seq) return true;
  if (!_orderStates.isEmpty()) _pruneOrderStates();
  const OrderState incoming{*epoch, *seq, eventType, _clock.monotonicMs()};
  const auto it = _orderStates.find(*callId);
  if (it == _orderStates.end()) {
    _orderStates.insert(*callId, incoming);
    return true;
  }
  const OrderState& local = it.value();
  if (local.epoch != *epoch) {
    const auto incomingNumber = decimalOf(*epoch);
    const auto localNumber = decimalOf(local.epoch);
    if (incomingNumber && localNumber && *incomingNumber < *localNumber) {
      logCallDiag(
          *callId, QStringLiteral("event_dropped"),
          Json{
              {"event_type", toStd(eventType)}, {"incoming_epoch", toStd(*epoch)}, {"local_epoch", toStd(local.epoch)}},
          source, QStringLiteral("older_epoch"));
      AppLogger::instance().w(QStringLiteral("⏮️ call event dropped by epoch (callId=%1, source=%2, event=%3, "
                                             "incoming_epoch=%4, local_epoch=%5)")
                                  .arg(*callId, source, eventType, *epoch, local.epoch));
      return false;
    }
    it.value() = incoming;
    return true;
  }
  if (*seq < local.seq) {
    logCallDiag(*callId, QStringLiteral("event_dropped"),
                Json{{"event_type", toStd(eventType)},
                     {"incoming_seq", *seq},
                     {"local_seq", local.seq},
                     {"local_event_type", toStd(local.eventType)}},
                source, QStringLiteral("older_seq"));
    AppLogger::instance().w(
        QStringLiteral("⏮️ stale call event dropped by seq (callId=%1, source=%2, event=%3, "
                       "incoming_seq=%4, local_seq=%5, local_event=%6)")
            .arg(*callId, source, eventType, QString::number(*seq), QString::number(local.seq), local.eventType));
    return false;
  }
  if (*seq == local.seq && eventType != local.eventType) {
    logCallDiag(
        *callId, QStringLiteral("event_dropped"),
        Json{{"event_type", toStd(eventType)}, {"incoming_seq", *seq}, {"local_event_type", toStd(local.eventType)}},
        source, QStringLiteral("same_seq_different_type"));
    AppLogger::instance().w(QStringLiteral("⚠️ call event dropped: same seq with different type (callId=%1, "
                                           "source=%2, incoming_event=%3, local_event=%4, seq=%5)")
                                .arg(*callId, source, eventType, local.eventType, QString::number(*seq)));
    return false;
  }
  it.value() = incoming;
  return true;
}

QString CallEventGates::resolveCallEpochForDedup(const QString& callId, const Json& payload) const {
  if (const auto epoch = CallEventReaders::sessionEpoch(payload)) return *epoch;
  const auto state = orderState(callId);
  if (state && !state->epoch.isEmpty()) return state->epoch;
  return QStringLiteral("no_epoch");
}

QString CallEventGates::inviteDedupKey(const QString& callId, const Json& payload) const {
  return QStringLiteral("call_invite:%1:%2:%3")
      .arg(CallEventReaders::recipientDedupKey(payload), CallEventReaders::inviteInstanceKey(callId, payload),
           resolveCallEpochForDedup(callId, payload));
}

QString CallEventGates::terminalDedupKey(const QString& callId, const QString& eventType, const Json& payload) const {
  return QStringLiteral("call_terminal:%1:%2:%3:%4")
      .arg(CallEventReaders::recipientDedupKey(payload), eventType, callId.trimmed(),
           resolveCallEpochForDedup(callId, payload));
}

bool CallEventGates::shouldProcessCallInvite(const Json& payload, const QString& source) {
  const auto callId = CallEventReaders::callId(payload);
  if (!callId) return true;
  if (!shouldApplyCallEventOrder(payload, QStringLiteral("call_invite"), source)) return false;
  if (_memory.isTerminalSuppressedSync(*callId)) {
    logCallDiag(*callId, QStringLiteral("event_dropped"), Json{{"event_type", "call_invite"}}, source,
                QStringLiteral("terminal_suppressed"));
    AppLogger::instance().w(
        QStringLiteral("🧯 Dedup: suppress call_invite for terminal call (%1) from %2").arg(*callId, source));
    return false;
  }
  const QString key = inviteDedupKey(*callId, payload);
  if (!_inviteDeduper.markIfNew(key)) {
    logCallDiag(*callId, QStringLiteral("event_dropped"), Json{{"event_type", "call_invite"}}, source,
                QStringLiteral("dedup_invite"));
    AppLogger::instance().w(
        QStringLiteral("⚠️ Dedup: пропускаем дубль call_invite (%1) из %2").arg(*callId, source));
    return false;
  }
  return true;
}

bool CallEventGates::shouldProcessCallTerminalEvent(const Json& payload, const QString& source) {
  QString eventType;
  if (payload.is_object()) {
    const auto it = payload.find("type");
    if (it != payload.end() && !it->is_null()) {
      if (const auto text = TmxIdentityScope::textForm(*it)) eventType = text->trimmed();
    }
  }
  eventType = eventType.isEmpty() ? QStringLiteral("call_terminal") : eventType.toLower();
  const auto callId = CallEventReaders::callId(payload);
  if (!callId) return true;
  if (!shouldApplyCallEventOrder(payload, eventType, source)) return false;
  const QString key = terminalDedupKey(*callId, eventType, payload);
  if (!_terminalDeduper.markIfNew(key)) {
    logCallDiag(*callId, QStringLiteral("event_dropped"), Json{{"event_type", toStd(eventType)}}, source,
                QStringLiteral("dedup_terminal"));
    AppLogger::instance().w(QStringLiteral("⚠️ Dedup: пропускаем дубль %1 (%2) из %3")
                                .arg(eventType, *callId, source));
    return false;
  }
  return true;
}

}  // namespace tamrix
