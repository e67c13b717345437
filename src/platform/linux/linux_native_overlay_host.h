#pragma once

namespace tamrix::platform {

class HostChannel;

// The Linux side of "native_overlay": the desktop keeps the call in its floating call window, so
// there is no further overlay window to raise; `showOverlay` and `hideOverlay` answer true, and
// the call's overlay state follows its requests.
class LinuxNativeOverlayHost {
public:
  static constexpr const char* kChannel = "native_overlay";

  explicit LinuxNativeOverlayHost(HostChannel& channel);
};

}  // namespace tamrix::platform
