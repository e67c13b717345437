#pragma once

#include <QString>

#include <functional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "quick_look": the desktop has no common quick preview, so `preview` {path,
// title} opens the file with its default application, true when it was asked to. A file that
// would run code there (launchers, scripts, programs, by name and by content) is never handed
// over: the answer is false.
class LinuxQuickLookHost {
public:
  static constexpr const char* kChannel = "quick_look";
  using Opener = std::function<bool(const QString& path)>;
  // True for a file that opening would run.
  using Runnable = std::function<bool(const QString& path)>;

  // `opener` empty: the desktop's default application.
  LinuxQuickLookHost(HostChannel& channel, Runnable runnable, Opener opener = {});
};

}  // namespace tamrix::platform
