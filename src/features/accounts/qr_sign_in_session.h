#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace tamrix {

// What the sign-in screen asks of the window's session once a QR session was approved.
class QrSignInSession {
public:
  virtual ~QrSignInSession() = default;

  virtual std::optional<QString> token() const = 0;
  virtual QCoro::Task<void> applyJwtSession(QString token, std::optional<Json> user) = 0;
  // Throws on failures that carry a cause.
  virtual QCoro::Task<bool> loginWithSignature() = 0;
  // Stored tokens cleared, keys kept.
  virtual QCoro::Task<void> restartSessionKeepingKeys() = 0;
  // Completes once the session's deferred setup (realtime connect, key check) ran, or after `limit`.
  virtual QCoro::Task<void> waitForSessionSetup(std::chrono::milliseconds limit) = 0;
};

}  // namespace tamrix
