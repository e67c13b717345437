#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tamrix::platform {

class HostChannel;

// The Linux side of "file_handler": copies into the Downloads folder under a plain name (the last
// segment of what the caller gives, "name (1).ext" on a clash, never executable), shows a file in
// the file manager over org.freedesktop.FileManager1 (sharing shows it too), and opens it with the
// desktop's default application. The save dialog is answered once the window's layer installs
// one (`installSaveAs`); until then it is not supported.
class LinuxFileHandlerHost {
public:
  static constexpr const char* kChannel = "file_handler";
  // Shows a file in the file manager; true when it was asked to.
  using Revealer = std::function<bool(const QString& path)>;
  using Opener = std::function<bool(const QString& path)>;
  // Asks the user where to save a file suggested as `fileName`; none when cancelled.
  using SaveDialog = std::function<std::optional<QString>(const QString& fileName)>;

  // `downloadsDir` empty: the user's Downloads folder.
  explicit LinuxFileHandlerHost(HostChannel& channel, QString downloadsDir = {}, Revealer revealer = {},
                                Opener opener = {});

  // A free path in `dir` for `fileName` reduced to its last segment.
  static QString freePathFor(const QString& dir, const QString& fileName);
  // Answers "saveFileAs" {fileName, data} with the chosen path (none when cancelled): the data is
  // written there, never executable.
  static void installSaveAs(HostChannel& channel, SaveDialog dialog);
  // The session bus's file manager, when one is there.
  static bool revealOverDBus(const QString& path);

private:
  QString _downloads;
};

}  // namespace tamrix::platform
