#pragma once

namespace tamrix::platform {

class HostChannel;

// The Linux side of "share_intent": nothing is shared into the program on this desktop, so
// clearing the shared content is accepted and does nothing.
class LinuxShareIntentHost {
public:
  static constexpr const char* kChannel = "share_intent";
  explicit LinuxShareIntentHost(HostChannel& channel);
};

}  // namespace tamrix::platform
