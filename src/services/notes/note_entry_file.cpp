#include "services/notes/note_entry_file.h"

#include "services/notes/note_entry.h"
#include "utils/json_text_form.h"

namespace tamrix {

namespace {

QString textAt(const Json& map, const char* key) {
  if (!map.is_object() || !map.contains(key)) return {};
  return jsonTextForm(map[key]).value_or(QString());
}

}  // namespace

Json NoteEntryFile::toJson() const {
  return Json{{"path", toStd(path)}, {"name", toStd(name)}, {"mime", toStd(mime)}, {"size", size}};
}

NoteEntryFile NoteEntryFile::fromJson(const Json& map) {
  NoteEntryFile file;
  file.path = textAt(map, "path");
  file.name = textAt(map, "name");
  if (map.is_object() && map.contains("mime") && !map["mime"].is_null()) file.mime = textAt(map, "mime");
  file.size = map.is_object() && map.contains("size") ? NoteEntry::strictInt(map["size"]).value_or(0) : 0;
  return file;
}

NoteEntryFile NoteEntryFile::fromShareFile(const ShareFile& file) {
  NoteEntryFile out;
  out.path = file.path;
  out.name = file.name;
  out.mime = file.mimeType;
  out.size = file.size;
  return out;
}

}  // namespace tamrix
