#pragma once

#include "core/guarded_run.h"
#include "core/json.h"
#include "services/notes/note_entry.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

class ApiService;
class NotesChatService;

// The one-time copy of the local notes into the server's notes chat, as ordinary messages, entry
// by entry, its progress in the slot's preferences so that a cut-short or partly failed copy goes
// on where it stopped and a finished one never runs again. It copies; the notes stay.
class NotesLegacyMigration {
public:
  static constexpr std::chrono::milliseconds kEntryLimit{45'000};
  static constexpr const char* kTempPrefix = "tamrix_notes_migrate_";

  struct PreparedFile {
    QString path;
    QString name;
    QString mime;
    bool isTemporary = false;  // downloaded for the copy: its folder goes once it was used
  };

  NotesLegacyMigration() = delete;

  // One pass over the slot's notes, started by every resolution that gave a chat id above 0.
  static QCoro::Task<void> runPass(GuardedRun<NotesChatService> run, int64_t chatId);

  // Makes the copy appear as forwarded from the note's source message; empty without a source.
  static Json forwardFields(const NoteEntry& entry);
  // Trimmed; "file://" dropped and percent-decoded; web addresses kept; server paths completed
  // with `publicBase` (the server's base without "/api/v1"); anything else a local path.
  static QString normalizePath(const QString& path, const QString& publicBase);
  // Every character but ASCII letters, digits, "_", "." and "-" becomes "_"; "attachment" when empty or only dots.
  static QString sanitizeFileName(const QString& name);

private:
  static QCoro::Task<void> _copyEntry(GuardedRun<NotesChatService> run, NoteEntry entry, int64_t chatId);
  static QCoro::Task<std::vector<PreparedFile>> _prepareFiles(GuardedRun<NotesChatService> run,
                                                              std::vector<NoteEntryFile> files);
  static QCoro::Task<std::optional<QString>> _download(GuardedRun<NotesChatService> run, QString url, QString name);
  static QCoro::Task<void> _sendText(GuardedRun<NotesChatService> run, QString clientId, NoteEntry entry,
                                     int64_t chatId, QString text);
  static QCoro::Task<void> _sendFile(GuardedRun<NotesChatService> run, QString clientId, NoteEntry entry,
                                     PreparedFile file, int64_t chatId, QString caption);
  static void _discard(const PreparedFile& file);
};

}  // namespace tamrix
