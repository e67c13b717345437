/*
 * Builds the router's view of the session from the token store and the active slot. A slot change
 * triggers a new read, and each completed read replaces the whole snapshot.
 */
#include "app_shell/stored_session_auth_state.h"

#include "services/account/active_slot.h"
#include "services/token_manager.h"

namespace tamrix {

StoredSessionAuthState::StoredSessionAuthState(TokenManager& tokens, ActiveSlot& activeSlot, QObject* parent)
    : QObject(parent), _tokens(tokens), _activeSlot(activeSlot) {
  connect(&_activeSlot, &ActiveSlot::changed, this, [this](const std::optional<QString>&) { refresh(); });
}

QCoro::Task<void> StoredSessionAuthState::refresh() {
  QPointer<StoredSessionAuthState> guard(this);
  TokenManager* tokens = &_tokens;
  const auto token = co_await tokens->getToken();
  if (!guard) co_return;
  const auto user = co_await tokens->getUserData();
  if (!guard) co_return;
  const bool hasToken = token && !token->trimmed().isEmpty();
  RouterAuthSnapshot next;
  next.authenticated = hasToken;
  if (hasToken) next.activeAccountId = _activeSlot.current().value_or(QString());
  // A token that is only whitespace counts as none, and user data cannot count without a token.
  next.hasTokenAndUser = hasToken && user && !user->trimmed().isEmpty();
  next.deviceLinkRequired = false;
  // Stored before the notifier runs, so a listener that asks for the snapshot reads the new one.
  _snapshot = next;
  _refreshed = true;
  _notifier.update(next);
}

}  // namespace tamrix
