#pragma once

#include "services/notes/note_entry.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace tamrix {

// The JSON text of each note as last written, reused while the note is unchanged: an edit among
// thousands of notes writes one note anew, not all of them, each time the list is stored or
// fingerprinted. A note is reused only when it equals the one the text was made from.
class NoteJsonMemo {
public:
  // The compact JSON text of the list, as `dumpJson(NoteList::toJson(entries))` writes it.
  QByteArray listText(const std::vector<NoteEntry>& entries);

private:
  // The list and text of the last call: a pass fingerprints the very list an edit just stored,
  // and that text is given back without walking the notes' texts again.
  std::vector<NoteEntry> _lastEntries;
  QByteArray _lastText;
  bool _hasLast = false;
  struct Kept {
    NoteEntry entry;
    QByteArray text;
  };
  QHash<QString, Kept> _kept;
  qsizetype _lastSize = 0;
};

}  // namespace tamrix
