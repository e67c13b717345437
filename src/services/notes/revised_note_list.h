#pragma once

#include "services/notes/note_entry.h"

#include <cstdint>
#include <vector>

namespace tamrix {

// A list of notes that counts its changes: it can be changed only through `edit()`, which moves the
// revision on first, so a text made of the list at one revision is never taken for a later state.
// A reference from `edit()` is for the change at hand; the revision is read once it is done.
class RevisedNoteList {
public:
  const std::vector<NoteEntry>& get() const { return _list; }
  std::vector<NoteEntry>& edit() {
    ++_revision;
    return _list;
  }
  uint64_t revision() const { return _revision; }

private:
  std::vector<NoteEntry> _list;
  uint64_t _revision = 0;
};

}  // namespace tamrix
