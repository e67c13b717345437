#pragma once

#include <QImage>
#include <QString>

namespace tamrix::platform {

// The launcher's picture of the program follows the icon variant the person chose, through a
// desktop entry of our own in the user's applications folder ($XDG_DATA_HOME/applications) under
// the installed entry's name, which the desktop takes in place of the installed one: the installed
// entry as it is, with the variant's picture (a PNG among the user's icons) and a key that marks
// the file as ours. It is written anew from the installed entry each time, so it follows an entry
// an update changed. Only our own files are written or removed: an entry of that name the person
// made, or a program installed for the user alone put there, is left alone; without an installed
// entry (a run from the build folder) there is no launcher entry to follow.
class LinuxLauncherEntryIcon {
public:
  static constexpr const char* kEntryName = "tamrix.desktop";
  // Marks an entry as ours; its value names the picture.
  static constexpr const char* kOwnKey = "X-Tamrix-Icon";

  enum class Result { written, unchanged, removed, notInstalled, notOurs, failed };

  LinuxLauncherEntryIcon() = delete;

  // `name` is the picture's file name without its extension ("tamrix-mint") and `picture` the
  // picture; an empty name gives the launcher the installed picture back (our entry goes).
  static Result apply(const QString& name, const QImage& picture);
  // The installed entry: in the first data folder after the user's own that holds one; empty
  // when none does.
  static QString installedEntry();
  // Where our entry goes: $XDG_DATA_HOME/applications/tamrix.desktop.
  static QString userEntry();
  // Where the pictures go: $XDG_DATA_HOME/icons/hicolor/256x256/apps.
  static QString pictureFolder();
};

}  // namespace tamrix::platform
