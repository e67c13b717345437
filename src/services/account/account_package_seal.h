#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

// The seal of a device-link account package: AES-256-GCM under SHA-256 of the secret only the two
// devices know, in a base64 JSON envelope {"v", "cipher_text", "nonce", "mac"} that the server
// relays without being able to read it.
class AccountPackageSeal {
public:
  AccountPackageSeal() = delete;

  // Opens an encrypted package (base64 of the JSON envelope) with `secret`. Throws `AppException`
  // on a malformed envelope, a failed tag check (wrong secret or altered data) or a package that
  // is no JSON object.
  static Json open(const QString& encryptedPackage, const QString& secret);
  // The sealed form of `package`, a fresh nonce each time.
  static QString seal(const Json& package, const QString& secret);
};

}  // namespace tamrix
