#pragma once

#include "services/notes/note_entry.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// The JSON text of each note as last written, reused while the note is unchanged: an edit among
// thousands of notes writes one note anew, not all of them, each time the list is stored or
// fingerprinted. A note is reused only when it equals the one the text was made from.
class NoteJsonMemo {
public:
  // The compact JSON text of the list, as `dumpJson(NoteList::toJson(entries))` writes it.
  QByteArray listText(const std::vector<NoteEntry>& entries);
  // The same for the one list whose owner moves `revision` on with every change of it: asked again
  // at the revision of the last such call, the text is given back without walking the notes. An edit
  // stores the list and a pass fingerprints that very list; comparing the notes themselves would
  // cost a copy of every note per call.
  QByteArray listText(const std::vector<NoteEntry>& entries, uint64_t revision);

private:
  struct Kept {
    NoteEntry entry;
    QByteArray text;
  };
  QHash<QString, Kept> _kept;
  qsizetype _lastSize = 0;
  std::optional<uint64_t> _revision;
  QByteArray _revisionText;
};

}  // namespace tamrix
