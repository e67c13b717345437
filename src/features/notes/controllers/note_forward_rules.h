#pragma once

#include "services/notes/note_entry.h"

#include <QString>

namespace tamrix {

// The texts a forwarded note travels with: the "↪ из заметок" header and the note's text, the safe
// name a downloaded file is written under, and a concrete MIME type for a wildcard one.
class NoteForwardRules {
public:
  static QString payload(const NoteEntry& note);
  // Letters and digits of any script, ".", "_" and "-" kept, everything else "_"; the URL's last
  // path segment when the name is blank; "note_file" when nothing, or only dots, is left.
  static QString sanitizeFileName(const QString& name, const QString& url);
  // A MIME type holding "*" made concrete by the path's ending, else its "*" as "octet-stream".
  static QString normalizeWildcardMime(const QString& mime, const QString& path);
};

}  // namespace tamrix
