#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace tamrix::platform {

class HostChannel;

// The desktop's answer to `com.tamrix.app/active_slot`: there is no native shell that needs the
// active account, so the call is accepted and the slot only remembered.
class ActiveSlotHost {
public:
  static constexpr const char* kChannel = "active_slot";
  static constexpr const char* kSetActiveSlot = "setActiveSlot";

  // Registers the handler on `channel`; it stays registered after this object is gone.
  explicit ActiveSlotHost(HostChannel& channel);

  // The slot of the last call (nullopt after a call with none); `calls()` counts the calls.
  std::optional<QString> slot() const { return _state->slot; }
  int calls() const { return _state->calls; }

private:
  struct State {
    std::optional<QString> slot;
    int calls = 0;
  };
  std::shared_ptr<State> _state;
};

}  // namespace tamrix::platform
