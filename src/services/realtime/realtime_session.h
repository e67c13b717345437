#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

// What the realtime channel and its autopilot need of the signed-in session: the bearer token,
// whether a sign-in is running, and a token refresh. The session object of the accounts
// subsystem implements it; `changed` follows every change of those.
class RealtimeSession : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~RealtimeSession() override = default;

  // The current bearer token; none when signed out.
  virtual std::optional<QString> sessionToken() const = 0;
  // True while a sign-in with signature runs.
  virtual bool isSigningIn() const = 0;
  // Asks the server for a new token; true when one was applied. Never throws.
  virtual QCoro::Task<bool> refreshToken() = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
