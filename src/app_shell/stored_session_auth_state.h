#pragma once

#include "router/router_auth_state.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

namespace tamrix {

class ActiveSlot;
class TokenManager;

// What the router knows of the session while no sign-in service runs in the window: what the stores
// hold. Signed in means a stored access token; the account is the active slot; without a token the
// window is signed out. Starts signed out until `refresh` has read the stores.
class StoredSessionAuthState : public QObject, public RouterAuthState {
  Q_OBJECT
public:
  StoredSessionAuthState(TokenManager& tokens, ActiveSlot& activeSlot, QObject* parent = nullptr);

  RouterAuthSnapshot routerAuthSnapshot() const override { return _snapshot; }
  RouterRefreshNotifier& routerRefreshNotifier() override { return _notifier; }

  // Reads the token, the stored user and the active slot again and tells the router when that
  // changes what it sees.
  QCoro::Task<void> refresh();
  bool hasRefreshed() const { return _refreshed; }

private:
  TokenManager& _tokens;
  ActiveSlot& _activeSlot;
  RouterAuthSnapshot _snapshot;
  RouterRefreshNotifier _notifier;
  bool _refreshed = false;
};

}  // namespace tamrix
