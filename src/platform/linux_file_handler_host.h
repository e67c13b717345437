#pragma once

#include <QString>

#include <functional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "file_handler": copies into the Downloads folder under a plain name (the last
// segment of what the caller gives, "name (1).ext" on a clash, never executable), shows a file in
// the file manager over org.freedesktop.FileManager1 (sharing shows it too), and opens it with the
// desktop's default application. The save dialog is answered as not supported.
class LinuxFileHandlerHost {
public:
  static constexpr const char* kChannel = "file_handler";
  // Shows a file in the file manager; true when it was asked to.
  using Revealer = std::function<bool(const QString& path)>;
  using Opener = std::function<bool(const QString& path)>;

  // `downloadsDir` empty: the user's Downloads folder.
  explicit LinuxFileHandlerHost(HostChannel& channel, QString downloadsDir = {}, Revealer revealer = {},
                                Opener opener = {});

  // A free path in `dir` for `fileName` reduced to its last segment.
  static QString freePathFor(const QString& dir, const QString& fileName);
  // The session bus's file manager, when one is there.
  static bool revealOverDBus(const QString& path);

private:
  QString _downloads;
};

}  // namespace tamrix::platform
