#pragma once

#include "services/realtime/realtime_session.h"

namespace tamrix {

class AuthProvider;

// The signed-in session as the realtime channel and its autopilot read it: the provider's token,
// whether a visible sign-in runs, and its (single-flight) token refresh.
class AuthRealtimeSession final : public RealtimeSession {
  Q_OBJECT
public:
  explicit AuthRealtimeSession(AuthProvider& auth, QObject* parent = nullptr);

  std::optional<QString> sessionToken() const override;
  bool isSigningIn() const override;
  QCoro::Task<bool> refreshToken() override;

private:
  AuthProvider& _auth;
};

}  // namespace tamrix
