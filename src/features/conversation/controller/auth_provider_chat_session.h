/*
 * Declares the adapter that lets the conversation read the signed-in user through its own session
 * interface.
 */
#pragma once

#include "features/conversation/controller/chat_controller_session.h"

namespace tamrix {

class AuthProvider;

// The window's `AuthProvider` as the conversation's session.
class AuthProviderChatSession final : public ChatControllerSession {
public:
  explicit AuthProviderChatSession(const AuthProvider& auth) : _auth(auth) {}

  std::optional<int64_t> numericUserId() const override;
  std::optional<int64_t> postgresUserId() const override;
  Json currentUser() const override;

private:
  // Held by reference, not owned: the provider has to outlive this session.
  const AuthProvider& _auth;
};

}  // namespace tamrix
