#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

// Keeps secrets out of log lines and uploads: access and refresh tokens, signatures, private
// keys, passwords and secrets are replaced by "<redacted>" wherever a message, an error text or
// an extra map carries them, and URLs lose the value of their `token` query parameter.
class LogRedactor {
public:
  static inline const QString kMask = QStringLiteral("<redacted>");

  // The text with every secret it carries masked.
  static QString redactText(const QString& text);
  // The value with secrets masked: string values of sensitive keys (at any depth) become the
  // mask, every other string goes through `redactText`. Numbers and flags stay as they are.
  static Json redactJson(const Json& value);
  // Whether a map key names a secret ("token", "refresh_token", "accessToken", "password",
  // "signature", "private_key", "secret", "authorization" and their spellings).
  static bool isSensitiveKey(const QString& key);
};

}  // namespace tamrix
