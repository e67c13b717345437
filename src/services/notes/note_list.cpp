/*
 * Orders, encodes, decodes and fingerprints whole lists of notes, leaving each single note to
 * `NoteEntry`. The functions hold no state of their own; a caller may lend a `NoteJsonMemo`, which
 * then supplies the list's text.
 */
#include "services/notes/note_list.h"

#include <algorithm>

namespace tamrix {

void NoteList::sort(std::vector<NoteEntry>& entries) {
  // The times are read once: comparing local times converts them on every comparison.
  struct Key {
    bool pinned;
    int64_t ms;
    int micros;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  bool sorted = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    keys.push_back(Key{entries[i].isPinned, entries[i].createdAt.toMSecsSinceEpoch(), entries[i].createdAtMicros, i});
    if (i > 0) {
      const Key& a = keys[i - 1];
      const Key& b = keys[i];
      // Marks the list unsorted when a neighbour pair stands the wrong way round, such as 1000 ms
      // before 2000 ms with equal pins. Ties pass, and checking neighbours is enough because the
      // order is transitive.
      if (a.pinned != b.pinned ? !a.pinned : (a.ms != b.ms ? a.ms < b.ms : a.micros < b.micros)) sorted = false;
    }
  }
  if (sorted) return;
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.pinned != b.pinned) return a.pinned;
    if (a.ms != b.ms) return a.ms > b.ms;
    return a.micros > b.micros;
  });
  std::vector<NoteEntry> ordered;
  ordered.reserve(entries.size());
  // Each index occurs once, so no note is moved from twice. `entries` holds emptied notes until
  // the next line replaces it.
  for (const Key& key : keys) ordered.push_back(std::move(entries[key.index]));
  entries = std::move(ordered);
}

Json NoteList::toJson(const std::vector<NoteEntry>& entries) {
  Json list = Json::array();
  for (const NoteEntry& entry : entries) list.push_back(entry.toJson());
  return list;
}

// All entries share one `now`, so notes without a readable time tie and keep their order when
// sorted.
std::vector<NoteEntry> NoteList::decode(const Json& list, const QDateTime& now) {
  std::vector<NoteEntry> entries;
  if (!list.is_array()) return entries;
  entries.reserve(list.size());
  for (const Json& element : list) {
    if (element.is_object()) entries.push_back(NoteEntry::fromJson(element, now));
  }
  return entries;
}

QByteArray NoteList::fingerprint(bool visible, const std::vector<NoteEntry>& entries, NoteJsonMemo* memo) {
  if (memo) return fingerprint(visible, memo->listText(entries));
  Json state = Json::object();
  state["visible"] = visible;
  state["entries"] = toJson(entries);
  return dumpJson(state);
}

// The head is spelled by hand and must match what `dumpJson` writes in the other overload, key
// order and spacing included, or equal states would compare as different. An empty visible list
// gives {"visible":true,"entries":[]}.
QByteArray NoteList::fingerprint(bool visible, const QByteArray& listText) {
  const QByteArrayView head =
      visible ? QByteArrayView(R"({"visible":true,"entries":)") : QByteArrayView(R"({"visible":false,"entries":)");
  QByteArray print;
  print.reserve(head.size() + listText.size() + 1);
  print.append(head).append(listText).append('}');
  return print;
}

}  // namespace tamrix
