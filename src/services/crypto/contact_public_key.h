#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// A contact device's RSA public key record; the recipient list of every encryption is a list of
// these. The JSON form is also what recipient keys look like on the encryption workers.
struct ContactPublicKey {
  int64_t userId = 0;
  QString publicKey;
  std::optional<QString> deviceId;
  int64_t version = 1;
  QString source = QStringLiteral("unknown");
  std::optional<QDateTime> updatedAt;
  std::optional<QString> name;
  std::optional<QString> email;
  bool isVerified = false;
  bool isMutualQrVerified = false;
  bool isRemoteTrusted = false;

  Json toJson() const;
  // Throws `E2eError` (format) for a missing or unreadable `user_id` or `public_key`. A record
  // read from JSON has no device id.
  static ContactPublicKey fromJson(const Json& map);
  // nullopt for an absent, empty or unreadable stored text.
  static std::optional<ContactPublicKey> fromStorage(const std::optional<QString>& text);

  bool operator==(const ContactPublicKey&) const = default;
};

// ISO-8601 in UTC with milliseconds ("2024-01-02T03:04:05.000Z"), the form every stored or sent
// time of the key records takes.
QString e2eIsoTime(const QDateTime& time);
// A date-time from a JSON value: a non-empty ISO-8601 text; nullopt otherwise.
std::optional<QDateTime> e2eParseIsoTime(const Json& value);
// The text form of a JSON value: a text as it is, numbers in decimal, booleans as true/false,
// null as nullopt, lists and maps in their compact JSON form.
std::optional<QString> e2eTextForm(const Json& value);

}  // namespace tamrix
