#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace tamrix::platform {

class HostChannel;

// The desktop's answer to `com.tamrix.app/notifications_native`: no native shell needs to know
// which chat is open (the program's own notifications read it from the chat list), so the calls
// are accepted and the chat only remembered.
class NotificationsNativeHost {
public:
  static constexpr const char* kChannel = "notifications_native";
  static constexpr const char* kSetActiveChatId = "setActiveChatId";
  static constexpr const char* kClearActiveChatId = "clearActiveChatId";

  // Registers the handlers on `channel`; they stay registered after this object is gone.
  explicit NotificationsNativeHost(HostChannel& channel);

  // The chat of the last "setActiveChatId", none after "clearActiveChatId".
  std::optional<int64_t> activeChatId() const { return _state->chatId; }
  int calls() const { return _state->calls; }

private:
  struct State {
    std::optional<int64_t> chatId;
    int calls = 0;
  };
  std::shared_ptr<State> _state;
};

}  // namespace tamrix::platform
