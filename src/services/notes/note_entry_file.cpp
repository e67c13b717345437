/*
 * Maps a note's attached file to and from JSON and builds one from a shared file, borrowing the
 * integer reading of `NoteEntry`.
 */
#include "services/notes/note_entry_file.h"

#include "services/notes/note_entry.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

namespace tamrix {

Json NoteEntryFile::toJson() const {
  return Json{{"path", toStd(path)}, {"name", toStd(name)}, {"mime", toStd(mime)}, {"size", size}};
}

NoteEntryFile NoteEntryFile::fromJson(const Json& map) {
  NoteEntryFile file;
  file.path = mapread::textOrEmpty(map, "path");
  file.name = mapread::textOrEmpty(map, "name");
  // Assigned only from a value that is present and not null, so the generic type set by the
  // field's initialiser otherwise stays.
  if (map.is_object() && map.contains("mime") && !map["mime"].is_null()) file.mime = mapread::textOrEmpty(map, "mime");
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
