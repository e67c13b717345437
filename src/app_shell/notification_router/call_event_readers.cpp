/*
 * Turns the loosely keyed JSON of server call events into typed values: ids, sequence numbers,
 * event names and dedup keys. The functions hold no state and pass absence on as an empty
 * optional, an empty string or a fallback key. Key lookup goes through one helper that stops at
 * the first non-null value, except for the terminal reason, which keeps searching for usable text.
 * Recipient identity comes from TmxIdentityScope. The closing decision combines these readers with
 * the caller's own knowledge to tell whether a cancel or end belongs to a call this account placed
 * or ended.
 */
#include "app_shell/notification_router/call_event_readers.h"

#include "utils/tmx_identity_scope.h"

#include <cmath>

namespace tamrix {
namespace {

// A positive id from an integer, else from the trimmed text (floats are not ids here).
std::optional<int64_t> positiveIdOf(const Json* value) {
  // Integers are range-checked before the cast: zero, negatives and unsigned values above
  // INT64_MAX give none, so a huge id can't wrap into a negative one.
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const uint64_t raw = value->get<uint64_t>();
      if (raw == 0 || raw > uint64_t(INT64_MAX)) return std::nullopt;
      return int64_t(raw);
    }
    const int64_t raw = value->get<int64_t>();
    return raw > 0 ? std::optional<int64_t>(raw) : std::nullopt;
  }
  const auto text = TmxIdentityScope::textForm(*value);
  if (!text) return std::nullopt;
  // The whole trimmed text must be a base-10 number within range: " 42 " gives 42, while "42a",
  // "4.0" and an overflowing number leave `ok` false and give none.
  bool ok = false;
  const qlonglong parsed = text->trimmed().toLongLong(&ok);
  return ok && parsed > 0 ? std::optional<int64_t>(parsed) : std::nullopt;
}

}  // namespace

// The result points into `payload`, so it is valid only while that object lives unchanged. A
// payload that isn't an object gives null, as does one where each key is missing or null.
const Json* CallEventReaders::firstPresent(const Json& payload, std::initializer_list<const char*> keys) {
  if (!payload.is_object()) return nullptr;
  for (const char* key : keys) {
    const auto it = payload.find(key);
    if (it != payload.end() && !it->is_null()) return &*it;
  }
  return nullptr;
}

// An empty string and none differ here: a present but blank value comes back as an empty string,
// and later keys are not tried. With {"call_id": " ", "callId": "a1"}, callId() therefore finds no
// id.
std::optional<QString> CallEventReaders::firstPresentText(const Json& payload,
                                                          std::initializer_list<const char*> keys) {
  const Json* value = firstPresent(payload, keys);
  if (!value) return std::nullopt;
  const auto text = TmxIdentityScope::textForm(*value);
  if (!text) return std::nullopt;
  return text->trimmed();
}

std::optional<QString> CallEventReaders::callId(const Json& payload) {
  const auto text = firstPresentText(payload, {"call_id", "callId", "callID"});
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

QString CallEventReaders::eventType(const Json& payload, const QString& label) {
  const auto text = firstPresentText(payload, {"type", "event", "message_type"});
  // An explicit type wins even when it isn't one of the call events, so callers still need
  // isCallEventType. The label is consulted only when the type is missing or blank.
  if (text && !text->isEmpty()) return text->toLower();
  const QString lowered = label.toLower();
  for (const char* name : {"call_invite", "call_cancel", "call_ended", "call_answered_elsewhere"}) {
    if (lowered.contains(QLatin1String(name))) return QString::fromLatin1(name);
  }
  return QString();
}

bool CallEventReaders::isCallEventType(const QString& type) {
  return type == QLatin1String("call_invite") || type == QLatin1String("call_cancel") ||
         type == QLatin1String("call_ended") || type == QLatin1String("call_answered_elsewhere");
}

std::optional<int64_t> CallEventReaders::recipientUserId(const Json& payload) {
  return TmxIdentityScope::fromRecipientPayload(payload).userId();
}

std::optional<QString> CallEventReaders::recipientSlotId(const Json& payload) {
  return TmxIdentityScope::fromRecipientPayload(payload).slotId();
}

// The user id takes precedence over the slot id. The prefixes keep the two id spaces apart: user 7
// gives "u7", slot "7" gives "s7".
QString CallEventReaders::recipientDedupKey(const Json& payload) {
  const TmxIdentityScope scope = TmxIdentityScope::fromRecipientPayload(payload);
  if (scope.userId()) return QStringLiteral("u") + QString::number(*scope.userId());
  if (scope.slotId()) return QStringLiteral("s") + *scope.slotId();
  return QStringLiteral("legacy");
}

// Call "c1" with instance "2" gives "c1#2", so two invites of one call with different instances
// get different keys. Without an instance they share the key "c1".
QString CallEventReaders::inviteInstanceKey(const QString& callId, const Json& payload) {
  const auto instance = firstPresentText(payload, {"invite_instance", "inviteInstance"});
  if (instance && !instance->isEmpty()) return callId.trimmed() + QLatin1Char('#') + *instance;
  return callId.trimmed();
}

std::optional<QString> CallEventReaders::sessionEpoch(const Json& payload) {
  const auto text =
      firstPresentText(payload, {"call_session_epoch", "callSessionEpoch", "session_epoch", "sessionEpoch"});
  if (!text || text->isEmpty()) return std::nullopt;
  return text;
}

// Zero is a valid sequence number here, unlike in positiveIdOf. Values that are too large,
// negative or not numeric give none.
std::optional<int64_t> CallEventReaders::eventSeq(const Json& payload) {
  const Json* value = firstPresent(payload, {"event_seq", "eventSeq", "seq"});
  if (!value) return std::nullopt;
  if (value->is_number_integer()) {
    if (value->is_number_unsigned()) {
      const uint64_t raw = value->get<uint64_t>();
      return raw <= uint64_t(INT64_MAX) ? std::optional<int64_t>(int64_t(raw)) : std::nullopt;
    }
    const int64_t raw = value->get<int64_t>();
    if (raw >= 0) return raw;
  }
  const auto text = TmxIdentityScope::textForm(*value);
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = text->trimmed().toLongLong(&ok);
  return ok && parsed >= 0 ? std::optional<int64_t>(parsed) : std::nullopt;
}

std::optional<int64_t> CallEventReaders::terminalActorUserId(const Json& payload) {
  return positiveIdOf(firstPresent(payload, {"ended_by", "endedBy", "cancelled_by", "cancelledBy"}));
}

std::optional<int64_t> CallEventReaders::callInitiatorUserId(const Json& payload) {
  return positiveIdOf(firstPresent(payload, {"caller_id", "callerId", "host_id", "hostId", "created_by", "createdBy",
                                             "initiator_id", "initiatorId"}));
}

std::optional<QString> CallEventReaders::callDirection(const Json& payload) {
  const auto text = firstPresentText(payload, {"direction", "call_direction", "callDirection"});
  if (!text || text->isEmpty()) return std::nullopt;
  return text->toLower();
}

QString CallEventReaders::answeredDeviceId(const Json& payload) {
  return firstPresentText(payload, {"answered_device_id", "answeredDeviceId", "device_id", "deviceId"})
      .value_or(QString());
}

// Blank values are skipped rather than ending the search: {"reason": " ", "end_reason": "busy"}
// gives "busy".
std::optional<QString> CallEventReaders::terminalReason(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  for (const char* key : {"reason", "end_reason", "ended_reason", "cancel_reason", "endReason", "endedReason"}) {
    const auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) continue;
    const auto text = TmxIdentityScope::textForm(*it);
    if (text && !text->trimmed().isEmpty()) return text->trimmed();
  }
  return std::nullopt;
}

bool CallEventReaders::isSelfOriginatedOutgoingTerminal(const Json& payload, std::optional<int64_t> ownUserId,
                                                        std::optional<int64_t> heldInviteCallerUserId,
                                                        bool ringingThisCall) {
  const auto actor = terminalActorUserId(payload);
  const auto initiator = callInitiatorUserId(payload);
  const auto direction = callDirection(payload);
  const auto recipient = recipientUserId(payload);
  // While this call rings here, direction and recipient are ignored and only a match with the own
  // user id counts: as caller of the held invite, as initiator or as actor. Without a known own id
  // the answer is false, so the event isn't taken for the account's own.
  if (ringingThisCall) {
    return ownUserId && ((heldInviteCallerUserId && *heldInviteCallerUserId == *ownUserId) ||
                         (initiator && *initiator == *ownUserId) || (actor && *actor == *ownUserId));
  }
  if (direction && *direction == QLatin1String("outgoing")) {
    // An outgoing event counts as the account's own unless the ids contradict it. With own id 7,
    // actor 9 and initiator 9 give false; actor 9 and initiator 7 give true, as the other side
    // ended a call placed here. A missing actor or own id also gives true.
    const bool someoneElse = ownUserId && actor && *actor != *ownUserId && initiator != ownUserId;
    return !someoneElse;
  }
  // With any other direction, or none, the own id must match both actor and initiator. Failing
  // that, an actor who is also the event's recipient is enough, even when the own id is unknown.
  if (actor && ownUserId && *actor == *ownUserId && initiator == ownUserId) return true;
  return actor && recipient && *actor == *recipient;
}

}  // namespace tamrix
