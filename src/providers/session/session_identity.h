#pragma once

#include "services/storage/current_identity.h"

namespace tamrix {

class ActiveSlot;
class AuthProvider;

// The signed-in identity as chat data reads it: the active slot from `ActiveSlot` (whose changes
// it passes on), the user and numeric user id from the session.
class SessionIdentity final : public CurrentIdentity {
  Q_OBJECT
public:
  SessionIdentity(ActiveSlot& activeSlot, AuthProvider& auth, QObject* parent = nullptr);

  std::optional<QString> activeSlotId() const override;
  std::optional<int64_t> currentUserId() const override;
  Json currentUser() const override;

private:
  ActiveSlot& _activeSlot;
  AuthProvider& _auth;
};

}  // namespace tamrix
