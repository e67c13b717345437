#pragma once

#include <functional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "lifecycle": `moveToBackground` minimises the program's window (what the
// main screen's back does on the desktop). A program without a window to minimise answers with
// a host error.
class LinuxLifecycleHost {
public:
  static constexpr const char* kChannel = "lifecycle";
  // Minimises the window; false when there is none.
  using Minimizer = std::function<bool()>;

  explicit LinuxLifecycleHost(HostChannel& channel, Minimizer minimize = {});

  // The focused window, else the first visible top-level window, minimised.
  static bool minimizeActiveWindow();
};

}  // namespace tamrix::platform
