/*
 * Answers identity questions by asking the active slot and the session provider at each call, so
 * it holds no copy that could grow stale.
 */
#include "providers/session/session_identity.h"

#include "providers/session/auth_provider.h"
#include "services/account/active_slot.h"

namespace tamrix {

SessionIdentity::SessionIdentity(ActiveSlot& activeSlot, AuthProvider& auth, QObject* parent)
    : CurrentIdentity(parent), _activeSlot(activeSlot), _auth(auth) {
  // Only slot changes are passed on; a change in the provider raises no signal here.
  connect(&_activeSlot, &ActiveSlot::changed, this, [this] { Q_EMIT activeSlotChanged(); });
}

std::optional<QString> SessionIdentity::activeSlotId() const { return normalizeSlotId(_activeSlot.current()); }

std::optional<int64_t> SessionIdentity::currentUserId() const { return _auth.numericUserId(); }

Json SessionIdentity::currentUser() const { return _auth.currentUser().value_or(Json()); }

}  // namespace tamrix
