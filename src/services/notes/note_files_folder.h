#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// Where the files of one account's local notes live: `<root>/<SLOT>`, one folder of its own for
// each file so that two files of one name never meet. A note's file stays there until the last
// note naming it goes; what is anywhere else (another folder of this machine, a path another
// device synced) is not a file of the notes, and is never uploaded or forwarded from here.
class NoteFilesFolder {
public:
  NoteFilesFolder() = default;
  explicit NoteFilesFolder(QString root) : _root(std::move(root)) {}

  bool isSet() const { return !_root.isEmpty(); }
  void bind(const std::optional<QString>& slot) { _slot = slot; }
  // The folder of the bound slot; empty without a root or a slot.
  QString folder() const;

  // The path a note keeps for a file picked, pasted or recorded at `path`: a copy in a folder of
  // its own under the slot's folder. A file already inside, a path that is no local file, or a
  // copy that cannot be made keeps `path` unchanged.
  QString adopt(const QString& path) const;
  // Whether `path` names an existing file inside the slot's folder, through any link.
  bool owns(const QString& path) const;
  // Removes the file (and its own folder) when it is one of ours; anything else is left alone.
  void release(const QString& path) const;

private:
  QString _root;
  std::optional<QString> _slot;
};

}  // namespace tamrix
