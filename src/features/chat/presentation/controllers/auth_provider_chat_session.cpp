/*
 * Forwards the chat session's user queries to the auth provider, turning an absent current user
 * into a null JSON value.
 */
#include "features/chat/presentation/controllers/auth_provider_chat_session.h"

#include "providers/auth_provider.h"

namespace tamrix {

std::optional<int64_t> AuthProviderChatSession::numericUserId() const { return _auth.numericUserId(); }
std::optional<int64_t> AuthProviderChatSession::postgresUserId() const { return _auth.postgresUserId(); }
Json AuthProviderChatSession::currentUser() const { return _auth.currentUser().value_or(Json()); }

}  // namespace tamrix
