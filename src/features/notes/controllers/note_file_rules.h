#pragma once

#include "services/notes/note_entry_file.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class FileUrlResolver;

// What a local note's files are and where they point: the kinds by the note rules (images, sound,
// PDF; the bubble and the edit dialog) and by the file row's narrower ones, the size text, the
// resolution of a stored path to a local path or a server URL, and the one header a server image
// is requested with.
class NoteFileRules {
public:
  enum class Kind { image, audio, pdf, file };

  static bool isImage(const NoteEntryFile& file);
  static bool isAudio(const NoteEntryFile& file);
  static bool isPdf(const NoteEntryFile& file);
  // The first of image, audio, PDF that matches by the note rules.
  static Kind kind(const NoteEntryFile& file);
  // The file row's kind: sound only by its MIME type or ".mp3", then PDF, else a plain file.
  static Kind rowKind(const NoteEntryFile& file);

  // "" below 1 byte, then B, KB, MB and GB with one decimal and a point.
  static QString formatSize(int64_t bytes);

  // A web address unchanged, "/api/…" and "/uploads/…" on the server's public base, anything else
  // unchanged as a local path; "" for a blank path.
  static QString resolvePath(const QString& stored, const FileUrlResolver& urls);
  static bool isRemote(const QString& resolved);
  // "Bearer <token>" for a server file on one of our hosts while a token is present, else none.
  static std::optional<QString> authorization(const QString& url, const std::optional<QString>& token);
};

}  // namespace tamrix
