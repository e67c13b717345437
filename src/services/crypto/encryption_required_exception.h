#pragma once

#include "core/errors/app_exception.h"

namespace tamrix {

// A send that would go out in plaintext where the chat's policy forbids it and the user did not
// confirm: the message is not sent, and nothing is kept for a retry. `reason` is the fallback
// reason the send would have recorded ("missing_user_key", "encryption_exception", …).
class EncryptionRequiredException : public AppException {
public:
  explicit EncryptionRequiredException(QString reason)
      : AppException(QStringLiteral("Политика чата требует шифрования, отправка без шифрования запрещена (") + reason +
                     QStringLiteral(")")),
        _reason(std::move(reason)) {}

  const QString& reason() const { return _reason; }

private:
  QString _reason;
};

}  // namespace tamrix
