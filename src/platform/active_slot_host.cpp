/*
 * Answers the slot call by storing its argument as text, or none for a null argument, and counting
 * the call.
 */
#include "platform/active_slot_host.h"

#include "platform/host_channel.h"

namespace tamrix::platform {

ActiveSlotHost::ActiveSlotHost(HostChannel& channel) : _state(std::make_shared<State>()) {
  // The handler holds the state weakly: once the host is gone, calls still get an empty reply but
  // record nothing.
  std::weak_ptr<State> state = _state;
  channel.setHandler(QLatin1String(kChannel), QLatin1String(kSetActiveSlot),
                     [state](QVariant arguments) -> QCoro::Task<QVariant> {
                       if (auto s = state.lock()) {
                         ++s->calls;
                         s->slot = arguments.isNull() ? std::nullopt : std::optional<QString>(arguments.toString());
                       }
                       co_return QVariant();
                     });
}

}  // namespace tamrix::platform
