/*
 * Reads an account's identity from JSON maps and writes it back in one form. The three payload
 * readers differ mainly in the key lists they hand to _fromKeys, where the order of the keys is
 * their precedence. Values are normalized on the way in, by the constructor or by the parsers that
 * _fromKeys calls, so matchesSlot only has to normalize its argument and compare. Writing back
 * touches only the fields that are known.
 */
#include "utils/tmx_identity_scope.h"

#include "utils/json_text_form.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace tamrix {
namespace {

// Null counts as absent, so a null under one alias lets the next alias be tried. The pointer
// refers into the map.
const Json* fieldOf(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<QString> trimmedNonEmpty(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

// Unusable arguments are dropped without an error: a user id of 0 or -5 and a blank slot or device
// id all end as unset.
TmxIdentityScope::TmxIdentityScope(std::optional<int64_t> userId, std::optional<QString> slotId,
                                   std::optional<QString> deviceId)
    : _userId(userId && *userId > 0 ? userId : std::nullopt),
      _slotId(slotId ? normalizeSlotId(*slotId) : std::nullopt),
      _deviceId(trimmedNonEmpty(deviceId)) {}

const TmxIdentityScope& TmxIdentityScope::empty() {
  static const TmxIdentityScope scope;
  return scope;
}

std::optional<QString> TmxIdentityScope::textForm(const Json& value) { return jsonTextForm(value); }

std::optional<int64_t> TmxIdentityScope::positiveFromNumber(const Json& value) {
  // Unsigned comes first because is_number_integer is true for unsigned values too. Above the
  // int64_t maximum the cast would not keep the value, so such numbers are refused.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n == 0 || n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // 9.2e18 lies just under 2^63, so the cast below stays in range. 42.9 gives 42, while 0.9
    // truncates to 0 and is refused.
    if (!std::isfinite(d) || d < 1 || d >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

std::optional<int64_t> TmxIdentityScope::parseUserId(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Only JSON numbers are truncated: 42.9 gives 42, but the text "42.9" fails the digit pattern
  // below and gives none.
  if (value.is_number()) return positiveFromNumber(value);
  const auto text = textForm(value);
  if (!text) return std::nullopt;
  static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
  const QString trimmed = text->trimmed();
  if (!decimal.match(trimmed).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong n = trimmed.toLongLong(&ok);
  // ok is false when the digits overflow 64 bits; the sign check refuses "0" and "-7", which the
  // pattern lets through.
  if (!ok || n <= 0) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::optional<QString> TmxIdentityScope::normalizeSlotId(const QString& value) {
  QString normalized = value.trimmed().toUpper();
  if (normalized.isEmpty()) return std::nullopt;
  return normalized;
}

std::optional<QString> TmxIdentityScope::normalizeSlotId(const Json& value) {
  const auto text = textForm(value);
  if (!text) return std::nullopt;
  return normalizeSlotId(*text);
}

// The three fields are searched independently, and a key that is present but unreadable does not
// end the search: {"user_id": "abc", "userId": 7} gives 7. Anything but a map gives an empty
// scope, since fieldOf then finds nothing.
TmxIdentityScope TmxIdentityScope::_fromKeys(const Json& map, Keys userIdKeys, Keys slotIdKeys, Keys deviceIdKeys) {
  TmxIdentityScope scope;
  for (const char* key : userIdKeys) {
    if (const Json* value = fieldOf(map, key)) {
      if (auto id = parseUserId(*value)) {
        scope._userId = id;
        break;
      }
    }
  }
  for (const char* key : slotIdKeys) {
    if (const Json* value = fieldOf(map, key)) {
      if (auto slot = normalizeSlotId(*value)) {
        scope._slotId = slot;
        break;
      }
    }
  }
  for (const char* key : deviceIdKeys) {
    if (const Json* value = fieldOf(map, key)) {
      if (auto device = trimmedNonEmpty(textForm(*value))) {
        scope._deviceId = device;
        break;
      }
    }
  }
  return scope;
}

TmxIdentityScope TmxIdentityScope::fromUserPayload(const Json& user) {
  if (!user.is_object()) return empty();
  TmxIdentityScope scope = _fromKeys(user, {"user_id", "userId", "linked_user_id", "linkedUserId"},
                                     {"slot_id", "slotId"}, {"device_id", "deviceId"});
  const Json* id = fieldOf(user, "id");
  if (id) {
    // A numeric "id" is the user id, a non-numeric text one is the slot id.
    if (!scope._userId) scope._userId = parseUserId(*id);
    // A text that reads as a user id never becomes the slot, even when another key supplied the
    // user id: {"user_id": 7, "id": "123456"} leaves the slot unset.
    if (!scope._slotId && id->is_string() && !parseUserId(*id)) scope._slotId = normalizeSlotId(*id);
  }
  return scope;
}

// Keys that name the recipient or target come before the plain ones, so a plain "user_id" counts
// only if none of those holds a usable id.
TmxIdentityScope TmxIdentityScope::fromRecipientPayload(const Json& recipient) {
  return _fromKeys(recipient,
                   {"recipient_user_id", "recipientUserId", "target_user_id", "targetUserId", "user_id", "userId"},
                   {"recipient_slot_id", "recipientSlotId", "target_slot_id", "targetSlotId", "slot_id", "slotId"},
                   {"recipient_device_id", "recipientDeviceId", "device_id", "deviceId"});
}

TmxIdentityScope TmxIdentityScope::fromAccountScope(const Json& scope) {
  return _fromKeys(scope, {"userId", "user_id", "linkedUserId", "linked_user_id"}, {"slotId", "slot_id"},
                   {"deviceId", "device_id"});
}

// Input that is not a map starts as an empty one. Fields unknown to this scope keep whatever the
// map already says.
Json TmxIdentityScope::applyToUserPayload(const Json& user) const {
  Json out = user.is_object() ? user : Json::object();
  if (_slotId) out["slot_id"] = toStd(*_slotId);
  if (_deviceId) out["device_id"] = toStd(*_deviceId);
  if (_userId) {
    out["user_id"] = *_userId;
    const Json* linked = fieldOf(out, "linked_user_id");
    const auto linkedId = linked ? parseUserId(*linked) : std::nullopt;
    // A readable linked id is kept, even if it differs from the user id, and is rewritten as a
    // number: "42" becomes 42. Otherwise the user id stands in.
    out["linked_user_id"] = linkedId ? *linkedId : *_userId;
  }
  return out;
}

// Aliases stay beside the canonical keys: {"userId": "7"} keeps that entry and gains "user_id" and
// "linked_user_id", both 7.
Json TmxIdentityScope::normalizeUserPayload(const Json& user) {
  if (!user.is_object()) return Json();
  return fromUserPayload(user).applyToUserPayload(user);
}

Json TmxIdentityScope::toAccountScopePayload() const {
  Json out = Json::object();
  if (_slotId) out["slotId"] = toStd(*_slotId);
  if (_userId) out["userId"] = *_userId;
  if (_deviceId) out["deviceId"] = toStd(*_deviceId);
  return out;
}

// Two unknown slots do not match: a value without a slot, or a scope without one, gives false. "
// ab12cd " matches a stored "AB12CD".
bool TmxIdentityScope::matchesSlot(const Json& value) const {
  const auto slot = normalizeSlotId(value);
  return slot && _slotId && *slot == *_slotId;
}

bool TmxIdentityScope::matchesSlot(const QString& value) const {
  const auto slot = normalizeSlotId(value);
  return slot && _slotId && *slot == *_slotId;
}

}  // namespace tamrix
