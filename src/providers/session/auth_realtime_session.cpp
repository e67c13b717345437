/*
 * Adapts the session provider to the realtime channel's interface. Each query asks the provider
 * afresh and its change signal is passed on, so no copy of the token is held here.
 */
#include "providers/session/auth_realtime_session.h"

#include "providers/session/auth_provider.h"

namespace tamrix {

AuthRealtimeSession::AuthRealtimeSession(AuthProvider& auth, QObject* parent) : RealtimeSession(parent), _auth(auth) {
  connect(&_auth, &AuthProvider::changed, this, &RealtimeSession::changed);
}

std::optional<QString> AuthRealtimeSession::sessionToken() const {
  const auto& token = _auth.token();
  // An empty token counts as none, so callers have one case to test.
  if (!token || token->isEmpty()) return std::nullopt;
  return token;
}

bool AuthRealtimeSession::isSigningIn() const { return _auth.isLoading(); }

QCoro::Task<bool> AuthRealtimeSession::refreshToken() {
  QPointer<AuthProvider> auth(&_auth);
  if (!auth) co_return false;
  const bool ok = co_await auth->refreshToken();
  co_return ok;
}

}  // namespace tamrix
