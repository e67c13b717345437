#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace tamrix {

// Who and where an account is: the server's numeric user id, the six-character account slot id
// and the device id. Read from loosely shaped server and local maps (snake_case and camelCase
// keys under several aliases) and written back into user maps under the canonical keys.
//
// Invariants: `userId` is above 0 when set; `slotId` is trimmed, upper-cased and non-empty when
// set; `deviceId` is trimmed and non-empty when set (its case is kept).
class TmxIdentityScope {
public:
  TmxIdentityScope() = default;
  TmxIdentityScope(std::optional<int64_t> userId, std::optional<QString> slotId, std::optional<QString> deviceId);

  // The scope with nothing known.
  static const TmxIdentityScope& empty();

  const std::optional<int64_t>& userId() const { return _userId; }
  const std::optional<QString>& slotId() const { return _slotId; }
  const std::optional<QString>& deviceId() const { return _deviceId; }
  bool isEmpty() const { return !_userId && !_slotId && !_deviceId; }

  // A positive integer read from any value (numbers truncated, texts parsed), else nullopt.
  static std::optional<int64_t> parseUserId(const Json& value);
  // A JSON number as a positive id: integers above zero that fit, floats truncated; nullopt for
  // anything else (other kinds included). The readers of ids from text add their own rules.
  static std::optional<int64_t> positiveFromNumber(const Json& value);
  // The value's text form trimmed and upper-cased; nullopt for null or an empty result.
  static std::optional<QString> normalizeSlotId(const Json& value);
  static std::optional<QString> normalizeSlotId(const QString& value);

  static TmxIdentityScope fromUserPayload(const Json& user);
  static TmxIdentityScope fromRecipientPayload(const Json& recipient);
  static TmxIdentityScope fromAccountScope(const Json& scope);

  // The user map with "slot_id", "device_id", "user_id" and "linked_user_id" written from what
  // it says itself; null for anything that is not a map.
  static Json normalizeUserPayload(const Json& user);
  // A copy of `user` with this scope's fields written into it.
  Json applyToUserPayload(const Json& user) const;
  // {"slotId", "userId", "deviceId"}, each only when known.
  Json toAccountScopePayload() const;
  bool matchesSlot(const Json& value) const;
  bool matchesSlot(const QString& value) const;

  bool operator==(const TmxIdentityScope&) const = default;

  // The text form of a JSON value as the readers see it: texts as they are, other values in their
  // JSON form; nullopt for null.
  static std::optional<QString> textForm(const Json& value);

private:
  using Keys = std::initializer_list<const char*>;
  static TmxIdentityScope _fromKeys(const Json& map, Keys userIdKeys, Keys slotIdKeys, Keys deviceIdKeys);

  std::optional<int64_t> _userId;
  std::optional<QString> _slotId;
  std::optional<QString> _deviceId;
};

}  // namespace tamrix
