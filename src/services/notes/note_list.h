#pragma once

#include "core/json.h"
#include "services/notes/note_entry.h"
#include "services/notes/note_json_memo.h"

#include <QByteArray>
#include <QDateTime>

#include <vector>

namespace tamrix {

// The rules every list of notes the service keeps or writes follows: its order, its JSON form and
// the fingerprint passes compare states by.
class NoteList {
public:
  NoteList() = delete;

  // Pinned first, then newest first; entries that tie keep their order.
  static void sort(std::vector<NoteEntry>& entries);
  static Json toJson(const std::vector<NoteEntry>& entries);
  // Each map element of a list becomes an entry; anything else gives none.
  static std::vector<NoteEntry> decode(const Json& list, const QDateTime& now);
  // The JSON text of {"visible", "entries"}; only ever compared. With a memo, unchanged notes reuse
  // their text.
  static QByteArray fingerprint(bool visible, const std::vector<NoteEntry>& entries, NoteJsonMemo* memo = nullptr);
  // The same of the list's text as `NoteJsonMemo::listText` gives it.
  static QByteArray fingerprint(bool visible, const QByteArray& listText);
};

}  // namespace tamrix
