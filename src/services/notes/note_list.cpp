#include "services/notes/note_list.h"

#include <algorithm>

namespace tamrix {

void NoteList::sort(std::vector<NoteEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const NoteEntry& a, const NoteEntry& b) {
    if (a.isPinned != b.isPinned) return a.isPinned;
    if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
    return a.createdAtMicros > b.createdAtMicros;
  });
}

Json NoteList::toJson(const std::vector<NoteEntry>& entries) {
  Json list = Json::array();
  for (const NoteEntry& entry : entries) list.push_back(entry.toJson());
  return list;
}

std::vector<NoteEntry> NoteList::decode(const Json& list, const QDateTime& now) {
  std::vector<NoteEntry> entries;
  if (!list.is_array()) return entries;
  entries.reserve(list.size());
  for (const Json& element : list) {
    if (element.is_object()) entries.push_back(NoteEntry::fromJson(element, now));
  }
  return entries;
}

QByteArray NoteList::fingerprint(bool visible, const std::vector<NoteEntry>& entries) {
  Json state = Json::object();
  state["visible"] = visible;
  state["entries"] = toJson(entries);
  return dumpJson(state);
}

}  // namespace tamrix
