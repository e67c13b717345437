#pragma once

#include "providers/session/router_auth_state.h"

namespace tamrix::testing {

// The session as the router sees it, set directly by a test. `set` notifies the router the way the
// sessions service does: only when one of the four values changes.
class FakeRouterAuth : public RouterAuthState {
public:
  static RouterAuthSnapshot signedIn(const QString& slot = QStringLiteral("AB12CD")) {
    return RouterAuthSnapshot{true, slot, true, false};
  }

  RouterAuthSnapshot routerAuthSnapshot() const override { return _snapshot; }
  RouterRefreshNotifier& routerRefreshNotifier() override { return _notifier; }

  void set(const RouterAuthSnapshot& snapshot) {
    _snapshot = snapshot;
    _notifier.update(snapshot);
  }

private:
  RouterAuthSnapshot _snapshot;
  RouterRefreshNotifier _notifier;
};

}  // namespace tamrix::testing
