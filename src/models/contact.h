#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tamrix {

// Where a contact's key came from. Every contact the book creates is `server`; `localE2E` survives
// only when it was stored so.
enum class EncryptionType { localE2E, server };

QString encryptionTypeName(EncryptionType type);

// A stored contact that cannot be read back: a missing or non-text id, an invalid date text.
class ContactFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// One entry of the contact book, keyed by the contact's six-character account slot id. A value
// replaced as a whole when anything changes; two contacts are the same contact when their ids are.
struct Contact {
  QString id;
  std::optional<int64_t> userId;
  std::optional<QString> displayName;
  std::optional<QString> localPublicKey;
  std::optional<QString> serverPublicKey;
  EncryptionType encryptionType = EncryptionType::server;
  QDateTime addedAt;
  std::optional<QDateTime> keyExchangedAt;
  bool isVerified = false;
  std::optional<QString> avatarUrl;
  bool isOnline = false;
  std::optional<QDateTime> lastSeen;

  bool operator==(const Contact& other) const { return id == other.id; }

  // "Contact(id: <id>, name: <displayName>, encryption: <type>, verified: <bool>)".
  QString toString() const;

  // The stored form, keys in their stored order.
  Json toJson() const;
  // Throws `ContactFormatError` for a missing or non-text `id` or a date text that is not ISO 8601.
  // A missing `added_at` reads as `now` (the current local time when none is given).
  static Contact fromJson(const Json& map, const std::optional<QDateTime>& now = std::nullopt);
};

// ISO 8601 with milliseconds: local times without a zone designator, UTC times ending in "Z".
QString contactIsoTime(const QDateTime& time);
// The user id of a stored or server map: an integer as it is, anything else as decimal text;
// nullopt when absent or unreadable.
std::optional<int64_t> contactUserIdFrom(const Json* value);

}  // namespace tamrix
