#include "services/notes/notes_sync_merge.h"

#include "services/notes/note_list.h"

#include <QHash>

#include <algorithm>

namespace tamrix {

NotesSyncMerge::Result NotesSyncMerge::merge(const std::optional<Base>& base, const Side& local, const Side& server) {
  return merge(base, local.entries, local.visible, server.entries, server.visible);
}

NotesSyncMerge::Result NotesSyncMerge::merge(const std::optional<Base>& base,
                                             const std::vector<NoteEntry>& localEntries, bool localVisible,
                                             const std::vector<NoteEntry>& serverEntries, bool serverVisible) {
  Result result;
  // One table for the three questions asked of an id (held here, held there, taken already): a pass
  // over thousands of notes looks each id up twice, not five times in three tables.
  enum : quint8 { kLocal = 1, kServer = 2, kTaken = 4 };
  QHash<QString, quint8> seen;
  seen.reserve(static_cast<qsizetype>(std::max(localEntries.size(), serverEntries.size())));
  for (const NoteEntry& entry : localEntries) seen[entry.id] |= kLocal;
  for (const NoteEntry& entry : serverEntries) seen[entry.id] |= kServer;

  const auto keep = [&](const QString& id, bool onOtherSide) {
    if (id.trimmed().isEmpty()) return false;
    if (onOtherSide) return true;
    // Held by one side only: new when the base lacked it, deleted on the other side when not.
    return !base || !base->ids.contains(id);
  };
  const auto take = [&](const std::vector<NoteEntry>& entries, quint8 other) {
    for (const NoteEntry& entry : entries) {
      quint8& flags = *seen.find(entry.id);
      if ((flags & kTaken) || !keep(entry.id, flags & other)) continue;
      flags |= kTaken;
      result.entries.push_back(entry);
    }
  };
  result.entries.reserve(seen.size());
  take(localEntries, kServer);
  take(serverEntries, kLocal);
  NoteList::sort(result.entries);

  if (!base) {
    result.visible = localVisible || serverVisible;
  } else if (localVisible != base->visible) {
    result.visible = localVisible;
  } else {
    result.visible = serverVisible;
  }
  return result;
}

NotesSyncMerge::Base NotesSyncMerge::baseOf(const Result& merged) {
  Base base;
  base.visible = merged.visible;
  base.ids.reserve(static_cast<qsizetype>(merged.entries.size()));
  for (const NoteEntry& entry : merged.entries) base.ids.insert(entry.id);
  return base;
}

}  // namespace tamrix
