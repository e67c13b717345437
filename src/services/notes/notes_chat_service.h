#pragma once

#include "core/guarded_run.h"
#include "core/single_flight.h"
#include "models/share_intent_payload.h"
#include "services/notes/note_entry.h"
#include "services/notes/note_files_folder.h"
#include "services/notes/note_json_memo.h"
#include "services/notes/notes_slot_store.h"
#include "services/notes/notes_sync_merge.h"
#include "services/notes/revised_note_list.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QNetworkAccessManager;

namespace tamrix {

class ApiService;
class Clock;
class ClockTimer;
class ImeInsetsController;
class NotesChatSender;
class NotesMessagePost;
class NotesLegacyMigration;
namespace platform {
class Preferences;
}

// Everything the client knows of the person's notes, per account slot: the id of the server's
// notes chat (resolved once, kept), the older local notes with the flag that lists the notes chat,
// their sync through the `notes_sync_v1` key of the server's preferences document, shares into
// the notes chat, and the one-time copy of the local notes into it. Every change of the notes, the
// flag or the chat id emits `changed()`.
//
// A slot switch resets the chat id, reloads the notes and the flag of the new slot, cancels the
// pending sync and makes every pass, resolution and copy of the old slot drop what it brings back.
class NotesChatService : public QObject {
  Q_OBJECT
public:
  static constexpr int64_t kUnresolvedChatId = -900001;
  static constexpr std::chrono::milliseconds kResolveLimit{3000};
  static constexpr std::chrono::milliseconds kSyncDebounce{900};
  static constexpr std::chrono::milliseconds kKeyboardStep{450};
  static constexpr std::chrono::milliseconds kUnchangedSkip{12'000};
  static constexpr const char* kDocumentKey = "notes_sync_v1";
  // Reads of the document a pass makes at most before it writes (the first one included).
  static constexpr int kWriteReads = 3;

  // `keyboard` may be null (no on-screen keyboard to wait for).
  NotesChatService(platform::Preferences& preferences, Clock& clock, ImeInsetsController* keyboard,
                   std::optional<QString> slot, QObject* parent = nullptr);
  ~NotesChatService() override;

  // Where the notes' own files are kept, one folder per slot under `root` (the program's data
  // folder). Without it a note keeps the paths it was given and no file counts as the notes' own.
  void setFilesRoot(const QString& root);
  // Whether `path` is a file of the active slot's notes: the only files the migration uploads and a
  // forward sends, whatever a note (a synced one included) names.
  bool ownsFile(const QString& path) const { return _files.owns(path); }

  // Loads the slot's notes, flag and chat id (once), then resolves the chat id and syncs.
  QCoro::Task<void> init();
  bool isInitialized() const { return _initialized; }

  // The REST client and the sender of the window; attached late, and again by later screens. An
  // attach also tells that the client now speaks for the active slot's session.
  void attachApiService(ApiService* api);
  void setSender(NotesChatSender* sender) { _sender = sender; }
  // Where the copy of older notes posts and uploads without a sender.
  void setMessagePost(NotesMessagePost* post) { _post = post; }
  // Follows the active account slot (none: nothing is kept or sent). Until the REST client carries
  // another token than at the switch, or is attached again, nothing is asked or sent: the token of
  // the slot left behind would read and write that account's document and notes chat.
  void setActiveSlot(const std::optional<QString>& slot);
  const std::optional<QString>& activeSlot() const { return _store.slot(); }

  // The notes chat id as known when the call ends, `kUnresolvedChatId` while none is. Concurrent
  // callers share one running request of at most 3 s; `force` asks the server even when known.
  QCoro::Task<int64_t> ensureServerBackedChatId(bool force = false);
  int64_t runtimeNotesChatId() const { return _chatId; }

  bool isVisible() const { return _visible; }
  void setVisible(bool value);
  // A copy: a caller may change the notes while it walks them.
  std::vector<NoteEntry> entries() const { return _entries.get(); }

  QString addTextNote(const QString& text);
  QString addManualNote(std::vector<NoteEntryFile> files, const QString& text);
  // Never empties a note: a blank text with no files changes nothing.
  void updateEntry(const QString& id, const QString& text, std::vector<NoteEntryFile> files);
  void togglePinned(const QString& id);
  void deleteEntry(const QString& id);

  // One sync pass; see the class comment of the merge for what wins.
  QCoro::Task<void> syncWithCloud(bool forcePull);

  // Shared content as a local note; gives its id.
  QString addSharePayload(const SharePayload& payload);
  // Shared content into the server's notes chat: the existing files in order, the text as the
  // caption of the first one sent, or alone when none was. Without a sender it becomes a local note.
  // Throws `AppException` when no notes chat id can be had.
  QCoro::Task<void> sendSharePayloadToServer(SharePayload payload);

  // The fingerprint of the notes and flag as they are now, the one a sync pass starts from.
  QByteArray localFingerprint();

  bool isSyncInFlight() const { return _syncInFlight; }
  // How many passes went to the server since the service was made (what the sync rules count).
  int syncPassesRun() const { return _syncPassesRun; }
  bool isResolving() const { return _resolveFlight.inFlight(); }
  bool isMigrationRunning() const { return _migrationRunning; }
  bool hasPendingSync() const;

Q_SIGNALS:
  void changed();

private:
  friend class NotesLegacyMigration;
  using Run = GuardedRun<NotesChatService>;

  void _loadSlot();
  QString _buildId() const;
  QDateTime _nowLocal() const;
  void _upsertEntry(NoteEntry entry);
  // The files picked for a note, copied into the notes' own folder; a path the note names already
  // (`named`) stays as it is.
  std::vector<NoteEntryFile> _adoptFiles(std::vector<NoteEntryFile> files,
                                         const std::vector<NoteEntryFile>& named = {}) const;
  // Removes those of `before` that are the notes' own files and that no note names any more.
  void _releaseFilesGone(const std::vector<NoteEntryFile>& before) const;
  // The notes for a change of the note `id`; null (and the revision kept) when there is no such note.
  std::vector<NoteEntry>* _editedEntry(const QString& id);
  QByteArray _entriesText();
  // Each answers whether the value reached the disk; a failed write is told and kept in mind, so
  // that the sync base never runs ahead of what a restart reads back.
  bool _persistEntries();
  bool _persistVisible();
  void _scheduleCloudSync(bool immediate = false, bool forcePull = false);
  void _armTimer(std::chrono::milliseconds delay, bool forcePull);
  bool _keyboardBusy() const;
  bool _sessionReady() const;
  std::optional<NotesSyncMerge::Base> _syncBase() const;
  void _storeSyncBase(const NotesSyncMerge::Base& base);
  void _startMigration(int64_t chatId);
  QNetworkAccessManager& _network();

  static QCoro::Task<int64_t> _resolve(Run run, QPointer<ApiService> api, Clock* clock);
  static QCoro::Task<void> _syncPass(Run run, bool forcePull);
  static QCoro::Task<void> _sendShare(Run run, SharePayload payload);

  platform::Preferences& _prefs;
  Clock& _clock;
  QPointer<ImeInsetsController> _keyboard;
  NotesSlotStore _store;
  NoteFilesFolder _files;
  RunEpoch _epoch;
  RevisedNoteList _entries;
  // The notes' JSON texts for storing and fingerprinting without writing every note anew; the text
  // of the list at its revision is stored by an edit and fingerprinted by the pass that follows.
  NoteJsonMemo _memo;
  bool _visible = false;
  // Whether the notes and the flag held here are the ones on disk (a failed write leaves the old).
  bool _entriesStored = true;
  bool _visibleStored = true;
  int64_t _chatId = kUnresolvedChatId;
  bool _initialized = false;
  QPointer<ApiService> _api;
  NotesChatSender* _sender = nullptr;
  NotesMessagePost* _post = nullptr;
  SingleFlight<int64_t> _resolveFlight;
  bool _migrationRunning = false;
  bool _syncInFlight = false;
  int _syncPassesRun = 0;
  bool _syncQueued = false;
  bool _queuedForcePull = false;
  bool _timerForcePull = false;
  ClockTimer* _syncTimer = nullptr;
  std::optional<QDateTime> _lastSyncAt;
  std::optional<QByteArray> _lastSyncedFingerprint;
  std::unique_ptr<QNetworkAccessManager> _networkAccess;
  // The client's token when the slot last switched; none once the session is known to follow.
  std::optional<std::optional<QString>> _tokenAtSwitch;
};

}  // namespace tamrix
