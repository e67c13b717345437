#pragma once

#include "services/storage/current_identity.h"

namespace tamrix {

class ActiveSlot;

// The identity that the per-account stores follow: the installation's active slot. The numeric user
// and the user record come from the session once one is signed in (`setUser`).
class ActiveSlotIdentity final : public CurrentIdentity {
  Q_OBJECT
public:
  explicit ActiveSlotIdentity(ActiveSlot& slot, QObject* parent = nullptr);

  std::optional<QString> activeSlotId() const override;
  std::optional<int64_t> currentUserId() const override { return _userId; }
  Json currentUser() const override { return _user; }

  void setUser(std::optional<int64_t> userId, Json user);

private:
  ActiveSlot& _slot;
  std::optional<int64_t> _userId;
  Json _user;
};

}  // namespace tamrix
