// The notes sync document the server keeps among the user's preferences (its "notes_sync_v1"
// member: "visible" and "entries"), read as a sync pass reads it (`NoteList::decode`) and merged
// with the local notes (`NotesSyncMerge`). Whatever the server holds, the notes read are written
// back to the same notes; a merge keeps each id at most once, sorted, none blank; a merge of a
// state with itself over its own base changes nothing; and a note deleted on one side since the
// last pass does not come back from the other.

#include "fuzz_support.h"
#include "services/notes/note_list.h"
#include "services/notes/notes_sync_merge.h"

#include <QSet>

namespace {

using tamrix::Json;
using tamrix::NoteEntry;
using tamrix::NoteList;
using tamrix::NotesSyncMerge;

const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(12, 30, 15, 250), Qt::UTC);

void checkMerged(const NotesSyncMerge::Result& merged) {
  QSet<QString> ids;
  for (const NoteEntry& entry : merged.entries) {
    TAMRIX_FUZZ_CHECK(!entry.id.trimmed().isEmpty());
    TAMRIX_FUZZ_CHECK(!ids.contains(entry.id));
    ids.insert(entry.id);
  }
  std::vector<NoteEntry> sorted = merged.entries;
  NoteList::sort(sorted);
  TAMRIX_FUZZ_CHECK(sorted == merged.entries);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<Json> document = tamrix::parseJson(tamrix::fuzz::bytesOf(data, size));
  if (!document || !document->is_object()) return 0;
  const Json notes = document->value("notes_sync_v1", Json::object());
  if (!notes.is_object()) return 0;
  const std::vector<NoteEntry> read = NoteList::decode(notes.value("entries", Json()), kNow);
  const bool visible = notes.value("visible", Json()) == Json(true);

  // Written back, the notes read are the same notes, and their fingerprint says so.
  const Json written = NoteList::toJson(read);
  const std::vector<NoteEntry> reread = NoteList::decode(written, kNow);
  TAMRIX_FUZZ_CHECK(reread == read);
  TAMRIX_FUZZ_CHECK(NoteList::fingerprint(visible, reread) == NoteList::fingerprint(visible, read));
  tamrix::NoteJsonMemo memo;
  TAMRIX_FUZZ_CHECK(NoteList::fingerprint(visible, read, &memo) == NoteList::fingerprint(visible, read));
  TAMRIX_FUZZ_CHECK(NoteList::fingerprint(visible, read, &memo) == NoteList::fingerprint(visible, read));

  // A first pass: no base, this device has nothing.
  const NotesSyncMerge::Side server{read, visible};
  const NotesSyncMerge::Result first = NotesSyncMerge::merge(std::nullopt, NotesSyncMerge::Side{{}, false}, server);
  checkMerged(first);
  TAMRIX_FUZZ_CHECK(first.visible == visible);

  // The same state on both sides over its own base stays as it is.
  const NotesSyncMerge::Base base = NotesSyncMerge::baseOf(first);
  const NotesSyncMerge::Side settled{first.entries, first.visible};
  const NotesSyncMerge::Result again = NotesSyncMerge::merge(base, settled, settled);
  TAMRIX_FUZZ_CHECK(again.entries == first.entries && again.visible == first.visible);
  TAMRIX_FUZZ_CHECK(NotesSyncMerge::baseOf(again) == base);

  // This device deletes every other note and hides the notes; the server still has them all.
  NotesSyncMerge::Side local{{}, !first.visible};
  QSet<QString> deleted;
  for (size_t i = 0; i < first.entries.size(); ++i) {
    if (i % 2)
      deleted.insert(first.entries[i].id);
    else
      local.entries.push_back(first.entries[i]);
  }
  const NotesSyncMerge::Result next = NotesSyncMerge::merge(base, local, settled);
  checkMerged(next);
  TAMRIX_FUZZ_CHECK(next.visible == local.visible);
  for (const NoteEntry& entry : next.entries) TAMRIX_FUZZ_CHECK(!deleted.contains(entry.id));
  TAMRIX_FUZZ_CHECK(next.entries.size() == local.entries.size());
  return 0;
}
