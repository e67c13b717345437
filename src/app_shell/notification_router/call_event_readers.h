#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace tamrix {

// The one place where the keys of server call-event payloads are read. "First present" readers
// take the first key whose value is not null, even when that value proves unusable; "first usable"
// readers go on to the next key.
class CallEventReaders {
public:
  CallEventReaders() = delete;

  // The first key whose value is not null.
  static const Json* firstPresent(const Json& payload, std::initializer_list<const char*> keys);
  // Its text form, trimmed; none for no key.
  static std::optional<QString> firstPresentText(const Json& payload, std::initializer_list<const char*> keys);

  // "call_id", "callId", "callID": trimmed; none when empty.
  static std::optional<QString> callId(const Json& payload);
  // "type", "event", "message_type", lower-cased; else the call event named in the source label.
  static QString eventType(const Json& payload, const QString& label);
  static bool isCallEventType(const QString& type);
  static std::optional<int64_t> recipientUserId(const Json& payload);
  static std::optional<QString> recipientSlotId(const Json& payload);
  // "u<user id>", else "s<slot id>", else "legacy".
  static QString recipientDedupKey(const Json& payload);
  // "<call id>#<invite instance>", or the call id alone.
  static QString inviteInstanceKey(const QString& callId, const Json& payload);
  static std::optional<QString> sessionEpoch(const Json& payload);
  static std::optional<int64_t> eventSeq(const Json& payload);
  static std::optional<int64_t> terminalActorUserId(const Json& payload);
  static std::optional<int64_t> callInitiatorUserId(const Json& payload);
  static std::optional<QString> callDirection(const Json& payload);
  static QString answeredDeviceId(const Json& payload);
  static std::optional<QString> terminalReason(const Json& payload);

  // Whether a cancel or end event comes from a call this account started or ended itself.
  static bool isSelfOriginatedOutgoingTerminal(const Json& payload, std::optional<int64_t> ownUserId,
                                               std::optional<int64_t> heldInviteCallerUserId, bool ringingThisCall);
};

}  // namespace tamrix
