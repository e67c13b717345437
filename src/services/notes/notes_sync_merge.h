#pragma once

#include "services/notes/note_entry.h"

#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// The three-way merge of the local notes with the server's copy against the state both had after
// the last completed pass (its ids and flag). Without that base a deletion or a hide on one side
// could not be told from an addition on the other, and every pass would bring deleted notes back.
class NotesSyncMerge {
public:
  struct Base {
    QSet<QString> ids;
    bool visible = false;
    bool operator==(const Base&) const = default;
  };
  struct Side {
    std::vector<NoteEntry> entries;
    bool visible = false;
  };
  struct Result {
    std::vector<NoteEntry> entries;  // sorted, no blank ids
    bool visible = false;
  };

  NotesSyncMerge() = delete;

  // An id the base held that one side lacks was deleted there and goes; an id the base lacked is
  // new and stays; an id both sides hold keeps the local entry. The flag follows the side that
  // changed it, the local one when both did. Without a base: the union, shown when either shows.
  static Result merge(const std::optional<Base>& base, const Side& local, const Side& server);
  // The same of the lists where they lie: a pass merges the service's own notes without a copy.
  static Result merge(const std::optional<Base>& base, const std::vector<NoteEntry>& localEntries, bool localVisible,
                      const std::vector<NoteEntry>& serverEntries, bool serverVisible);
  // The base a completed pass leaves for the next one.
  static Base baseOf(const Result& merged);
};

}  // namespace tamrix
