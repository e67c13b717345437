#include "services/notes/note_json_memo.h"

namespace tamrix {

QByteArray NoteJsonMemo::listText(const std::vector<NoteEntry>& entries, uint64_t revision) {
  if (_revision == revision) return _revisionText;
  _revisionText = listText(entries);
  _revision = revision;
  return _revisionText;
}

QByteArray NoteJsonMemo::listText(const std::vector<NoteEntry>& entries) {
  QByteArray text;
  text.reserve(_lastSize + 64);
  text += '[';
  bool first = true;
  for (const NoteEntry& entry : entries) {
    if (!first) text += ',';
    first = false;
    auto kept = _kept.find(entry.id);
    if (kept != _kept.end() && kept->entry == entry) {
      text += kept->text;
      continue;
    }
    QByteArray encoded = dumpJson(entry.toJson());
    text += encoded;
    _kept.insert(entry.id, Kept{entry, std::move(encoded)});
  }
  text += ']';
  _lastSize = text.size();
  // Notes that went are forgotten once they outnumber the list (several lists share one memo: the
  // local one, the server's and the merged one).
  if (_kept.size() > 2 * static_cast<qsizetype>(entries.size()) + 64) {
    QHash<QString, Kept> current;
    current.reserve(static_cast<qsizetype>(entries.size()));
    for (const NoteEntry& entry : entries) {
      const auto kept = _kept.constFind(entry.id);
      if (kept != _kept.constEnd()) current.insert(entry.id, *kept);
    }
    _kept = std::move(current);
  }
  return text;
}

}  // namespace tamrix
