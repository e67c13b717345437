#include "services/notes/notes_sync_merge.h"

#include "services/notes/note_list.h"

#include <QHash>

namespace tamrix {

NotesSyncMerge::Result NotesSyncMerge::merge(const std::optional<Base>& base, const Side& local, const Side& server) {
  Result result;
  QHash<QString, int> localIndex;
  QHash<QString, int> serverIndex;
  localIndex.reserve(static_cast<qsizetype>(local.entries.size()));
  serverIndex.reserve(static_cast<qsizetype>(server.entries.size()));
  for (int i = 0; i < static_cast<int>(local.entries.size()); ++i) localIndex.insert(local.entries[i].id, i);
  for (int i = 0; i < static_cast<int>(server.entries.size()); ++i) serverIndex.insert(server.entries[i].id, i);

  const auto keep = [&](const QString& id, bool onOtherSide) {
    if (id.trimmed().isEmpty()) return false;
    if (onOtherSide) return true;
    // Held by one side only: new when the base lacked it, deleted on the other side when not.
    return !base || !base->ids.contains(id);
  };
  QSet<QString> taken;
  taken.reserve(static_cast<qsizetype>(local.entries.size() + server.entries.size()));
  result.entries.reserve(local.entries.size() + server.entries.size());
  for (const NoteEntry& entry : local.entries) {
    if (taken.contains(entry.id) || !keep(entry.id, serverIndex.contains(entry.id))) continue;
    taken.insert(entry.id);
    result.entries.push_back(entry);
  }
  for (const NoteEntry& entry : server.entries) {
    if (taken.contains(entry.id) || !keep(entry.id, localIndex.contains(entry.id))) continue;
    taken.insert(entry.id);
    result.entries.push_back(entry);
  }
  NoteList::sort(result.entries);

  if (!base) {
    result.visible = local.visible || server.visible;
  } else if (local.visible != base->visible) {
    result.visible = local.visible;
  } else {
    result.visible = server.visible;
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
