#pragma once

#include "core/json.h"
#include "services/uploads/pending_upload.h"
#include "services/uploads/upload_watch.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class BoxStore;
}
class AccountProfilesService;
class Clock;
class ClockTimer;
class CurrentIdentity;
class LeveledLogger;

// Bytes sent so far and the total.
using UploadProgress = std::function<void(qint64 sent, qint64 total)>;
// Uploads one entry and gives the server's answer as a map; throws on failure.
using UploadRunner = std::function<QCoro::Task<Json>(PendingUpload entry, UploadProgress onProgress)>;

// The queue through which outgoing chat files are uploaded, one at a time, by a runner the chat
// layer binds. Entries survive restarts and network loss: an upload cut by a restart is queued
// again, a failed attempt is retried up to seven times with growing delays, and failed or
// cancelled entries go after seven days.
//
// Entries belong to the account slot that was active when they were queued and are kept in that
// slot's box (`pending_uploads_<SLOT>`). The worker takes only the active slot's entries and stops
// between entries when the slot changes, so no file goes up under another account's token: a
// switch also unbinds the runner, which the new account's session binds again. The
// installation-wide box of earlier versions moves into the first slot box opened. Without a box
// (no store, no slot, or one that does not open) entries live and upload in memory only.
class UploadQueueService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kLegacyBox = "pending_uploads";
  static constexpr const char* kSlotBoxPrefix = "pending_uploads_";
  static constexpr int kMaxRetries = 7;
  static constexpr int64_t kExpiryMs = 604'800'000;  // 7 days

  // The delay before retry `retryCount` (1 to 7).
  static std::chrono::milliseconds retryDelay(int retryCount);
  static QString boxNameFor(const QString& slot);

  UploadQueueService(CurrentIdentity& identity, Clock& clock, QObject* parent = nullptr);
  ~UploadQueueService() override;

  // The store the slot boxes live in (null: memory only). Set before `initialize`.
  void setBoxStore(platform::BoxStore* store) { _store = store; }
  // `<data>/uploads`: where a sender keeps a file that must outlive the run (the program's
  // private temporary folder goes at exit). Created 0700; a file there is the queue's, deleted
  // when its entry is removed or expires.
  static QString filesFolderFor(const QString& dataDir);
  // Sets and creates the folder; false when it cannot be created.
  bool setFilesFolder(const QString& folder);
  const QString& filesFolder() const { return _filesFolder; }
  // Deletes the box of an account removed from this installation.
  void followAccountRemovals(AccountProfilesService& profiles);

  // Opens the active slot's box, re-queues interrupted uploads, forgets expired entries and kicks
  // the worker; once (a box that did not open is tried again on a later call). Never throws.
  void initialize();
  bool isInitialized() const { return _initialized; }

  // `fileName`: the name the server is told, when the file at `filePath` is a copy named otherwise.
  QCoro::Task<PendingUpload> enqueue(int64_t chatId, std::optional<Json> fields, QString filePath, QString mimeType,
                                     std::optional<QString> clientMessageId = std::nullopt,
                                     std::optional<QString> fileName = std::nullopt);
  // The entry's states from now on; its current state follows from the event loop.
  UploadWatch* watch(const QString& uuid);
  // The first final state the entry reaches (its current one when already final); none when it
  // is removed or the queue goes first.
  QCoro::Task<std::optional<PendingUpload>> waitUntilFinal(QString uuid);
  void cancel(const QString& uuid);
  void remove(const QString& uuid);
  void markBackendShapeFailure(const QString& uuid, const QString& reason);
  // The active slot's entries, oldest first.
  std::vector<PendingUpload> items() const;
  std::optional<PendingUpload> entry(const QString& uuid) const;

  void bindRunner(UploadRunner runner);
  bool hasRunner() const { return static_cast<bool>(_runner); }
  void onConnectivityRestored();
  void onAppResumed();
  bool isProcessing() const { return _processing; }

Q_SIGNALS:
  // After every change of an entry.
  void changed();

private:
  struct Record {
    PendingUpload entry;
    std::optional<QString> slot;
    uint64_t order = 0;
    int64_t notBeforeMs = 0;  // monotonic; a retry waits until then
    bool persisted = false;
    bool inFlight = false;
    bool removed = false;
  };
  using RecordPtr = std::shared_ptr<Record>;

  RecordPtr _find(const QString& uuid) const;
  bool _isActive(const Record& record) const;
  std::optional<QString> _activeSlot() const;
  void _add(RecordPtr record);
  void _attachLifecycleObserver();
  void _loadActiveBox();
  void _moveLegacyBoxInto(const QString& slot);
  void _rehydrateAndClean();
  void _onSlotChanged();
  void _onAccountRemoved(const QString& slot);
  void _persist(Record& record);
  void _unpersist(const Record& record);
  void _deleteOwnedFile(const PendingUpload& entry) const;
  void _emit(const Record& record);
  void _changed(Record& record);
  void _kick();
  void _armForWaiting();
  void _scheduleRetry(Record& record, const QString& reason);
  RecordPtr _nextDue() const;
  static QCoro::Task<void> _runPass(QPointer<UploadQueueService> self, uint64_t epoch);
  static QCoro::Task<void> _process(QPointer<UploadQueueService> self, RecordPtr record, UploadRunner runner);

  CurrentIdentity& _identity;
  // Null once the identity went: an upload resumed after that (its REST service ending its
  // requests) must not ask it for the active account.
  QPointer<CurrentIdentity> _identityGuard;
  Clock& _clock;
  platform::BoxStore* _store = nullptr;
  QString _filesFolder;
  std::unique_ptr<LeveledLogger> _log;
  bool _initialized = false;
  bool _boxLoaded = false;
  bool _processing = false;
  uint64_t _epoch = 0;
  uint64_t _nextOrder = 0;
  ClockTimer* _retryTimer = nullptr;
  UploadRunner _runner;
  std::map<QString, QPointer<UploadWatch>> _watches;
  std::vector<RecordPtr> _records;
  std::optional<QString> _loadedSlot;
  QMetaObject::Connection _slotConnection;
  QMetaObject::Connection _removalConnection;
  QMetaObject::Connection _lifecycleConnection;
};

}  // namespace tamrix
