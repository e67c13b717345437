#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Whether a pushed message that names a chat this device does not know may be re-attached to the
// local direct chat of its sender (the servers of two backends may number one chat differently).
// Only a plain message from someone else in a one-to-one chat qualifies: anything own, imported,
// forwarded, typed or group-like stays where it was addressed, so it can never land in the wrong
// conversation. None of these ever throws on odd values.
class ChatEventRemapGuard {
public:
  ChatEventRemapGuard() = delete;

  static bool isDirectChatCandidateForChatRemap(const Json& chat);
  // The sender's slot id, trimmed and upper-cased; none when absent or blank.
  static std::optional<QString> extractSenderSlotIdForChatRemap(const Json& message);
  static bool shouldAllowSenderSlotChatRemap(const Json& message, std::optional<int64_t> currentUserId);

  // The readers behind them, public for the notification router and tests.
  // Text form trimmed and lower-cased; none for null and for an empty result.
  static std::optional<QString> _normalizedValue(const Json* value);
  // "true"/"1"/"yes" and "false"/"0"/"no" after normalising; none otherwise.
  static std::optional<bool> _parseBoolValue(const Json* value);
  // A whole number in the trimmed text form; none for a real such as 5.0.
  static std::optional<int64_t> _parseIntValue(const Json* value);
  static bool _hasSpecialMessageMarkers(const Json& message);
};

}  // namespace tamrix
