#pragma once

#include "core/json.h"
#include "models/share_intent_payload.h"

#include <QString>

#include <cstdint>

namespace tamrix {

// One file attached to a local note. `path` is a local path, a "file://" URI, an absolute web
// address or a server path ("/api/…", "/uploads/…"), as the note was saved with it.
struct NoteEntryFile {
  QString path;
  QString name;
  QString mime = QStringLiteral("application/octet-stream");
  int64_t size = 0;

  // Every key is always written, in this order: path, name, mime, size.
  Json toJson() const;
  // Lenient: a missing text is empty, a missing type the generic one, a size that is not an
  // integer (a fraction included) reads as 0.
  static NoteEntryFile fromJson(const Json& map);
  static NoteEntryFile fromShareFile(const ShareFile& file);

  bool operator==(const NoteEntryFile&) const = default;
};

}  // namespace tamrix
