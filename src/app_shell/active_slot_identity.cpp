/*
 * Reads the slot id afresh on each call, and relays a slot change without the new id, so listeners
 * must ask activeSlotId() again; setUser emits nothing.
 */
#include "app_shell/active_slot_identity.h"

#include "services/account/active_slot.h"

namespace tamrix {

ActiveSlotIdentity::ActiveSlotIdentity(ActiveSlot& slot, QObject* parent) : CurrentIdentity(parent), _slot(slot) {
  connect(&_slot, &ActiveSlot::changed, this, [this](const std::optional<QString>&) { Q_EMIT activeSlotChanged(); });
}

std::optional<QString> ActiveSlotIdentity::activeSlotId() const { return normalizeSlotId(_slot.current()); }

void ActiveSlotIdentity::setUser(std::optional<int64_t> userId, Json user) {
  _userId = userId;
  _user = std::move(user);
}

}  // namespace tamrix
