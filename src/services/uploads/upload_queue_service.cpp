/*
 * Keeps pending uploads in memory, mirrors them into a box for each account slot, and sends due
 * entries one at a time through the bound runner. Calls that can make work due end in `_kick`,
 * which starts a pass or arms the retry timer; a pass takes the oldest due entry, then stores its
 * outcome, announces it and plans a retry if it failed. `_epoch` changes with the active account,
 * so a pass begun for one account does not go on with another's entries. Nothing is sent before
 * `initialize` has run and a runner is bound.
 */
#include "services/uploads/upload_queue_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "services/account/account_profiles_service.h"
#include "services/storage/current_identity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>

#include <algorithm>

namespace tamrix {
namespace {


QString errorTextOf(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

}  // namespace

std::chrono::milliseconds UploadQueueService::retryDelay(int retryCount) {
  static constexpr int64_t kDelays[] = {200, 500, 1000, 2000, 5000, 10000, 30000};
  // Counts start at 1: the first retry waits 200 ms, the fourth 2000 ms. The clamp turns 0 into 1
  // and holds larger counts at `kMaxRetries`, which must not exceed the length of the table.
  return std::chrono::milliseconds(kDelays[std::clamp(retryCount, 1, kMaxRetries) - 1]);
}

QString UploadQueueService::boxNameFor(const QString& slot) { return QLatin1String(kSlotBoxPrefix) + slot; }


UploadQueueService::UploadQueueService(CurrentIdentity& identity, Clock& clock, QObject* parent)
    : QObject(parent),
      _identity(identity),
      _identityGuard(&identity),
      _clock(clock),
      _log(std::make_unique<LeveledLogger>(QStringLiteral("UploadQueueService"))) {
  _retryTimer = _clock.createTimer(this);
  _retryTimer->setSingleShot(true);
  connect(_retryTimer, &ClockTimer::timeout, this, [this] { _kick(); });
  _slotConnection = connect(&_identity, &CurrentIdentity::activeSlotChanged, this, [this] { _onSlotChanged(); });
}

UploadQueueService::~UploadQueueService() {
  // Closing the watches lets a `waitUntilFinal` still in progress end with an empty result.
  for (auto& [uuid, watch] : _watches) {
    if (watch) Q_EMIT watch->closed();
  }
}

QString UploadQueueService::filesFolderFor(const QString& dataDir) { return dataDir + QStringLiteral("/uploads"); }

bool UploadQueueService::setFilesFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) return false;
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Kept in canonical form because `_deleteOwnedFile` compares it with a canonical parent path; a
  // symbolic link in `folder` would otherwise make the two differ. When the folder can't be made,
  // the earlier value stays in force.
  _filesFolder = QDir(folder).canonicalPath();
  return true;
}

// Deletes a file only if it lies directly in the queue's own folder, so a user's original
// elsewhere, or a file in a subfolder, is left alone. With no folder set nothing is deleted.
void UploadQueueService::_deleteOwnedFile(const PendingUpload& entry) const {
  if (_filesFolder.isEmpty()) return;
  const QFileInfo file(entry.filePath);
  if (!file.exists() || QFileInfo(file.absolutePath()).canonicalFilePath() != _filesFolder) return;
  QFile::remove(file.absoluteFilePath());
}

void UploadQueueService::followAccountRemovals(AccountProfilesService& profiles) {
  // Dropping the earlier connection makes a second call replace the followed service instead of
  // handling one removal twice.
  QObject::disconnect(_removalConnection);
  _removalConnection = connect(&profiles, &AccountProfilesService::accountRemoved, this,
                               [this](const QString& slot) { _onAccountRemoved(slot); });
}

std::optional<QString> UploadQueueService::_activeSlot() const {
  return CurrentIdentity::normalizeSlotId(_identity.activeSlotId());
}

// Two empty optionals compare equal, so entries queued without a slot count as active while no
// slot is set.
bool UploadQueueService::_isActive(const Record& record) const { return record.slot == _activeSlot(); }

UploadQueueService::RecordPtr UploadQueueService::_find(const QString& uuid) const {
  for (const RecordPtr& record : _records) {
    if (record->entry.uuid == uuid) return record;
  }
  return nullptr;
}

void UploadQueueService::_add(RecordPtr record) {
  record->order = _nextOrder++;
  _records.push_back(std::move(record));
}

// Can be called repeatedly, and `enqueue` does so each time. The first call does the full start;
// later ones only retry a box that did not open, and return at once when there is nothing to
// retry.
void UploadQueueService::initialize() {
  // Without a store there is no box to try again; the queue goes on in memory.
  if (_initialized && (_boxLoaded || !_store)) return;
  // A failed load is logged and goes no further, so the first call still marks the queue as
  // initialized and uploads can run from memory.
  try {
    _loadActiveBox();
  } catch (...) {
    _log->severe(QStringLiteral("❌ UploadQueueService init error: ") + errorTextOf(std::current_exception()));
  }
  if (_initialized) {
    // A box that did not open is tried again at the next call; the entries meanwhile live in memory.
    if (_boxLoaded) {
      _rehydrateAndClean();
      _kick();
    }
    return;
  }
  _initialized = true;
  int queued = 0, uploading = 0, failed = 0;
  for (const RecordPtr& record : _records) {
    if (!_isActive(*record)) continue;
    queued += record->entry.status == PendingUploadStatus::queued;
    uploading += record->entry.status == PendingUploadStatus::uploading;
    failed += record->entry.status == PendingUploadStatus::failed;
  }
  _log->info(QStringLiteral("✅ UploadQueueService init (%1 pending, queued=%2, uploading=%3, failed=%4)")
                 .arg(items().size())
                 .arg(queued)
                 .arg(uploading)
                 .arg(failed));
  _rehydrateAndClean();
  _attachLifecycleObserver();
  _kick();
}

void UploadQueueService::_attachLifecycleObserver() {
  // The connection handle doubles as the mark that the observer is attached; without the test a
  // resume could kick more than once.
  if (_lifecycleConnection) return;
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) {
    _log->fine(QStringLiteral("Skip lifecycle observer attach: no GUI application"));
    return;
  }
  _lifecycleConnection =
      connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return;
        _log->info(QStringLiteral("🌅 App resumed — kicking upload worker"));
        onAppResumed();
      });
}

// Reads the active slot's box into memory (entries already held stay as they are). Throws when
// the box does not open; with no store or no slot there is nothing to read.
void UploadQueueService::_loadActiveBox() {
  const auto slot = _activeSlot();
  _loadedSlot = slot;
  // Reset before anything can throw, so a failed load leaves `initialize` free to try again.
  _boxLoaded = false;
  if (!_store) throw AppException(QStringLiteral("box store is not open, uploads stay in memory"));
  if (!slot) {
    _boxLoaded = true;
    return;
  }
  // Comes before the slot's box is read, so that entries moved in are loaded by the same call.
  _moveLegacyBoxInto(*slot);
  platform::Box* box = _store->openBox(boxNameFor(*slot));
  if (!box) throw AppException(QStringLiteral("cannot open %1: %2").arg(boxNameFor(*slot), _store->lastError()));
  std::vector<std::pair<QDateTime, RecordPtr>> loaded;
  for (const auto& [key, value] : box->entries()) {
    if (!value.is_string()) continue;
    // The try covers a single entry: an unreadable one is logged and stays in the box while the
    // others still load.
    try {
      const auto parsed = parseJson(value.get<std::string>());
      if (!parsed) throw AppException(QStringLiteral("not JSON"));
      auto record = std::make_shared<Record>();
      record->entry = PendingUpload::fromJson(*parsed);
      record->slot = slot;
      record->persisted = true;
      // The record in memory wins over its stored copy, since it may still be on the wire after a
      // switch to another account and back. A second record with the same uuid could be sent
      // twice.
      if (_find(record->entry.uuid)) continue;
      loaded.emplace_back(record->entry.createdAt, std::move(record));
    } catch (...) {
      _log->warning(
          QStringLiteral("Skip corrupt pending_upload key=%1: %2").arg(key, errorTextOf(std::current_exception())));
    }
  }
  // The box keeps keys in text order; the queue's order is the entries' age.
  std::stable_sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [time, record] : loaded) _add(std::move(record));
  _boxLoaded = true;
}

// Copies first and deletes afterwards: the shared box goes only when `putAll` has succeeded or
// there was nothing to copy. Keys that the target already holds are not overwritten. The slot that
// is active at the first successful move receives all the entries.
void UploadQueueService::_moveLegacyBoxInto(const QString& slot) {
  if (!_store->boxExists(QLatin1String(kLegacyBox))) return;
  platform::Box* legacy = _store->openBox(QLatin1String(kLegacyBox));
  platform::Box* target = _store->openBox(boxNameFor(slot));
  if (!legacy || !target) return;
  std::vector<std::pair<QString, Json>> moved;
  for (const auto& [key, value] : legacy->entries()) {
    if (!target->containsKey(key)) moved.emplace_back(key, value);
  }
  if (!moved.empty() && !target->putAll(moved)) return;  // the shared box stays for a later try
  _store->deleteBoxFromDisk(QLatin1String(kLegacyBox));
  if (!moved.empty()) {
    _log->info(QStringLiteral("📦 Moved %1 pending uploads into %2").arg(moved.size()).arg(boxNameFor(slot)));
  }
}

// Puts entries that were cut off in the middle of an upload back in the queue, then drops old
// failed and cancelled ones. A record in flight is passed over in the first step, because its
// `_process` is still going to set the outcome.
void UploadQueueService::_rehydrateAndClean() {
  int rehydrated = 0;
  for (const RecordPtr& record : _records) {
    if (!_isActive(*record) || record->inFlight || record->entry.status != PendingUploadStatus::uploading) continue;
    record->entry.status = PendingUploadStatus::queued;
    // A new attempt sends the file from its start, so the earlier count no longer applies.
    record->entry.progressBytes = 0;
    _persist(*record);
    ++rehydrated;
  }
  if (rehydrated > 0) _log->info(QStringLiteral("🔁 Rehydrated %1 interrupted uploads → queued").arg(rehydrated));

  const QDateTime now = _clock.nowUtc();
  std::vector<RecordPtr> expired;
  for (const RecordPtr& record : _records) {
    const auto status = record->entry.status;
    if (!_isActive(*record) || (status != PendingUploadStatus::failed && status != PendingUploadStatus::cancelled))
      continue;
    // An entry that was never attempted, such as one cancelled while waiting, is aged from its
    // creation.
    const QDateTime last = record->entry.lastAttemptAt.value_or(record->entry.createdAt);
    if (last.msecsTo(now) > kExpiryMs) expired.push_back(record);
  }
  // Removed in a loop of its own because `remove` erases from `_records`, which would invalidate
  // the iterators of the loop above.
  for (const RecordPtr& record : expired) remove(record->entry.uuid);
  if (!expired.empty())
    _log->info(QStringLiteral("🧹 Cleaned %1 expired failed/cancelled (>7d)").arg(expired.size()));
}

void UploadQueueService::_onSlotChanged() {
  // Makes a running pass stop after its current entry; it then sees the new number and kicks for
  // the new account.
  ++_epoch;
  _retryTimer->stop();
  // The runner uploads with the session of the account it was bound for: the new account's
  // entries wait until its chat layer binds one again.
  _runner = nullptr;
  // The entries the box keeps leave memory with their account; one still on the wire finishes
  // into its own box. Entries that only memory holds stay, waiting for their account.
  std::erase_if(_records, [](const RecordPtr& record) {
    if (!record->persisted || record->inFlight) return false;
    record->removed = true;
    return true;
  });
  if (!_initialized) return;
  try {
    if (_store) _loadActiveBox();
  } catch (...) {
    _log->severe(QStringLiteral("❌ UploadQueueService init error: ") + errorTextOf(std::current_exception()));
  }
  _rehydrateAndClean();
  Q_EMIT changed();
  _kick();
}

void UploadQueueService::_onAccountRemoved(const QString& slot) {
  const auto removed = CurrentIdentity::normalizeSlotId(slot);
  if (!removed) return;
  // The uuids are gathered first, since `remove` changes the list being walked. The box is deleted
  // last: `remove` may open it, and it can hold entries that memory never loaded.
  std::vector<QString> gone;
  for (const RecordPtr& record : _records) {
    if (record->slot == removed) gone.push_back(record->entry.uuid);
  }
  for (const QString& uuid : gone) remove(uuid);
  if (_store) _store->deleteBoxFromDisk(boxNameFor(*removed));
}

QCoro::Task<PendingUpload> UploadQueueService::enqueue(int64_t chatId, std::optional<Json> fields, QString filePath,
                                                       QString mimeType, std::optional<QString> clientMessageId,
                                                       std::optional<QString> fileName) {
  initialize();
  auto record = std::make_shared<Record>();
  PendingUpload& entry = record->entry;
  const QDateTime now = _clock.nowUtc();
  entry.uuid = PendingUpload::makeUuid(now.toMSecsSinceEpoch() * 1000, QRandomGenerator::global()->generate());
  // The clock gives milliseconds, so entries made within the same one differ only in their random
  // part. The loop draws again if the uuid is already held in memory.
  while (_find(entry.uuid)) {
    entry.uuid = PendingUpload::makeUuid(now.toMSecsSinceEpoch() * 1000, QRandomGenerator::global()->generate());
  }
  entry.chatId = chatId;
  entry.filePath = filePath;
  entry.mimeType = mimeType;
  entry.endpoint = FileUploadEndpoint::path();
  // Fields that are not an object are dropped, just as `fromJson` would drop them on the next
  // load.
  if (fields && fields->is_object()) entry.fields = std::move(fields);
  entry.clientMessageId = std::move(clientMessageId);
  entry.fileName = std::move(fileName);
  entry.createdAt = now;
  const QFileInfo info(filePath);
  // A missing file does not stop the entry from being queued; it gets size 0 and the runner is
  // left to report the problem.
  entry.totalBytes = info.exists() ? info.size() : 0;
  record->slot = _activeSlot();
  _add(record);
  _persist(*record);
  _changed(*record);
  _kick();
  // Copied after the kick. QCoro tasks start running at once, so with a runner bound the returned
  // entry may already say uploading.
  PendingUpload created = record->entry;
  co_return created;
}

UploadWatch* UploadQueueService::watch(const QString& uuid) {
  // Callers asking for the same uuid share one watch. The QPointer turns null if that watch is
  // destroyed, and the next call then makes a new one.
  QPointer<UploadWatch>& slot = _watches[uuid];
  if (!slot) slot = new UploadWatch(uuid, this);
  UploadWatch* watch = slot;
  if (_find(uuid)) {
    QPointer<UploadQueueService> self(this);
    // The current state goes out through the event loop, so the caller has time to connect first.
    // The entry is looked up again at delivery: it may have moved on by then, or be gone, in which
    // case nothing is sent.
    QMetaObject::invokeMethod(
        watch,
        [self, uuid, watch] {
          if (!self) return;
          if (RecordPtr record = self->_find(uuid)) Q_EMIT watch->changed(record->entry);
        },
        Qt::QueuedConnection);
  }
  return watch;
}

// An entry that is already final ends the wait too, because `watch` queues its current state. For
// a uuid not in memory no state is queued, and the wait lasts until the watch reports a final
// status, closes or is destroyed.
QCoro::Task<std::optional<PendingUpload>> UploadQueueService::waitUntilFinal(QString uuid) {
  auto latch = std::make_shared<OneShotLatch<std::optional<PendingUpload>>>(LatchResumption::fromEventLoop);
  UploadWatch* watching = watch(uuid);
  connect(watching, &UploadWatch::changed, watching, [latch](const PendingUpload& entry) {
    if (isFinalUploadStatus(entry.status)) latch->release(entry);
  });
  connect(watching, &UploadWatch::closed, watching, [latch] { latch->release(std::nullopt); });
  connect(watching, &QObject::destroyed, [latch] { latch->release(std::nullopt); });
  co_await latch->wait();
  std::optional<PendingUpload> outcome = latch->outcome();
  co_return outcome;
}

// Changes only the status and does not stop a transfer on the wire. When the runner returns,
// `_process` finds the entry cancelled and keeps it so, whether the upload succeeded or failed.
void UploadQueueService::cancel(const QString& uuid) {
  RecordPtr record = _find(uuid);
  if (!record) return;
  record->entry.status = PendingUploadStatus::cancelled;
  _persist(*record);
  _changed(*record);
}

void UploadQueueService::remove(const QString& uuid) {
  RecordPtr record = _find(uuid);
  if (record) {
    // Set because `_process` may hold this record through its own pointer: the mark stops it from
    // reporting progress or writing the entry back to the box.
    record->removed = true;
    std::erase(_records, record);
    _unpersist(*record);
    _deleteOwnedFile(record->entry);
  }
  if (auto it = _watches.find(uuid); it != _watches.end()) {
    QPointer<UploadWatch> watching = it->second;
    // Taken out of the map before `closed` is emitted, so a handler that calls `watch` again gets
    // a new object and not the one about to be deleted.
    _watches.erase(it);
    if (watching) {
      Q_EMIT watching->closed();
      watching->deleteLater();
    }
  }
  Q_EMIT changed();
}

void UploadQueueService::markBackendShapeFailure(const QString& uuid, const QString& reason) {
  RecordPtr record = _find(uuid);
  if (!record) return;
  // Fails the entry outright, whatever its status was, without counting or planning a retry.
  record->entry.status = PendingUploadStatus::failed;
  record->entry.lastError = QStringLiteral("backend_shape:") + reason;
  _persist(*record);
  _changed(*record);
}

std::vector<PendingUpload> UploadQueueService::items() const {
  std::vector<PendingUpload> out;
  for (const RecordPtr& record : _records) {
    if (_isActive(*record)) out.push_back(record->entry);
  }
  return out;
}

std::optional<PendingUpload> UploadQueueService::entry(const QString& uuid) const {
  // Unlike `items`, this also finds an entry of an inactive account if memory still holds it.
  if (RecordPtr record = _find(uuid)) return record->entry;
  return std::nullopt;
}

void UploadQueueService::bindRunner(UploadRunner runner) {
  _runner = std::move(runner);
  // Kicks deferred for lack of a runner are not remembered, so binding one has to start the
  // waiting work itself.
  _kick();
}

void UploadQueueService::onConnectivityRestored() {
  if (!_initialized) return;
  bool any = false;
  for (const RecordPtr& record : _records) {
    if (!_isActive(*record) || record->entry.status != PendingUploadStatus::queued) continue;
    // The network is back: a waiting retry goes now.
    record->notBeforeMs = 0;
    any = true;
  }
  if (!any) return;
  _log->info(QStringLiteral("📶 Connectivity restored, kicking worker"));
  // The waits it was set for are over; if any entry still has to wait later, the timer is armed
  // anew.
  _retryTimer->stop();
  _kick();
}

void UploadQueueService::onAppResumed() {
  if (_initialized) _kick();
}

void UploadQueueService::_persist(Record& record) {
  // The test for `removed` keeps a late write from bringing a deleted entry back. A record without
  // a slot has no box and lives in memory only.
  if (!_store || !record.slot || record.removed) return;
  platform::Box* box = _store->openBox(boxNameFor(*record.slot));
  // The entry is stored as a string holding JSON text, which is why `_loadActiveBox` passes over
  // values that are not strings. If the write fails, `persisted` keeps its earlier value and the
  // upload goes on.
  if (box && box->put(record.entry.uuid, Json(dumpJson(record.entry.toJson()).toStdString()))) {
    record.persisted = true;
    return;
  }
  _log->warning(QStringLiteral("⚠️ Upload %1 kept in memory only: %2")
                    .arg(record.entry.uuid, _store ? _store->lastError() : QString()));
}

void UploadQueueService::_unpersist(const Record& record) {
  if (!_store || !record.slot || !record.persisted) return;
  if (platform::Box* box = _store->openBox(boxNameFor(*record.slot))) box->remove(record.entry.uuid);
}

void UploadQueueService::_emit(const Record& record) {
  auto it = _watches.find(record.entry.uuid);
  if (it != _watches.end() && it->second) Q_EMIT it->second->changed(record.entry);
}

void UploadQueueService::_changed(Record& record) {
  _emit(record);
  Q_EMIT changed();
}

void UploadQueueService::_kick() {
  // A kick during a pass can be dropped, since the pass calls `_nextDue` again after each entry
  // and finds new work by itself.
  if (!_initialized || _processing) return;
  if (!_runner) {
    _log->fine(QStringLiteral("Worker kick deferred — runner not bound yet"));
    return;
  }
  if (_nextDue()) {
    // Not awaited: the pass runs on across suspensions by itself. It gets a QPointer because the
    // queue may be destroyed in the meantime.
    _runPass(QPointer<UploadQueueService>(this), _epoch);
  } else {
    _armForWaiting();
  }
}

// Picks the oldest entry whose wait is over, so a newer one overtakes an older one that is still
// in its retry delay. With equal creation times the one earlier in the list wins, as the
// comparison is strict. The waits use the monotonic clock, which a change of the system time does
// not move.
UploadQueueService::RecordPtr UploadQueueService::_nextDue() const {
  const int64_t now = _clock.monotonicMs();
  RecordPtr best;
  for (const RecordPtr& record : _records) {
    if (!_isActive(*record) || record->inFlight || record->entry.status != PendingUploadStatus::queued) continue;
    if (record->notBeforeMs > now) continue;
    if (!best || record->entry.createdAt < best->entry.createdAt) best = record;
  }
  return best;
}

// A queued entry that waits out its retry delay is attempted when the delay is over, without any
// other kick: the one retry timer is set to the soonest of those delays.
void UploadQueueService::_armForWaiting() {
  const int64_t now = _clock.monotonicMs();
  std::optional<int64_t> soonest;
  for (const RecordPtr& record : _records) {
    if (!_isActive(*record) || record->inFlight || record->entry.status != PendingUploadStatus::queued) continue;
    if (record->notBeforeMs <= now) continue;
    soonest = soonest ? std::min(*soonest, record->notBeforeMs) : record->notBeforeMs;
  }
  if (!soonest) return;
  const auto wait = std::chrono::milliseconds(*soonest - now);
  // A timer that fires sooner is left alone. With 300 ms remaining and a wait of 1000 ms, the
  // early kick finds nothing due and arms the timer for the other 700 ms.
  if (_retryTimer->isActive() && _retryTimer->remaining() <= wait) return;
  _retryTimer->start(wait);
}

QCoro::Task<void> UploadQueueService::_runPass(QPointer<UploadQueueService> self, uint64_t epoch) {
  if (!self || self->_processing) co_return;
  self->_processing = true;
  try {
    // Tested again after each entry, because during the await the queue or the identity may be
    // destroyed, the account may change, or the runner may be cleared.
    while (self && self->_identityGuard && self->_epoch == epoch && self->_runner) {
      RecordPtr next = self->_nextDue();
      if (!next) break;
      UploadRunner runner = self->_runner;
      auto processing = _process(self, next, runner);
      co_await processing;
    }
  } catch (...) {
    if (self) self->_log->severe(QStringLiteral("❌ Upload worker error: ") + errorTextOf(std::current_exception()));
  }
  if (!self) co_return;
  // Has to be cleared before `_kick`, which returns at once while a pass is marked as running.
  self->_processing = false;
  if (!self->_identityGuard) co_return;
  if (self->_epoch != epoch) {
    // The account changed between entries: the new account's entries start now.
    self->_kick();
  } else {
    self->_armForWaiting();
  }
}

QCoro::Task<void> UploadQueueService::_process(QPointer<UploadQueueService> self, RecordPtr record,
                                               UploadRunner runner) {
  // The reference stays valid across the await because the shared pointer keeps the record alive
  // even after it leaves `_records`.
  PendingUpload& entry = record->entry;
  entry.status = PendingUploadStatus::uploading;
  entry.lastAttemptAt = self->_clock.nowUtc();
  entry.lastError.reset();
  record->inFlight = true;
  self->_persist(*record);
  self->_changed(*record);

  UploadProgress progress = [self, record](qint64 sent, qint64 total) {
    // Reports can still arrive after a removal or a cancel, and are ignored then. A total that is
    // not positive leaves the known size as it was.
    if (!self || record->removed || record->entry.status == PendingUploadStatus::cancelled) return;
    record->entry.progressBytes = sent;
    if (total > 0) record->entry.totalBytes = total;
    self->_changed(*record);
  };
  std::optional<Json> result;
  // The exception is carried out of the catch block so that success and failure pass the same
  // checks for a vanished queue or a removed record.
  std::exception_ptr failure;
  try {
    // The runner gets a snapshot, while `cancel` and the progress reports go on changing the live
    // entry.
    const PendingUpload attempt = entry;
    auto running = runner(attempt, progress);
    Json answer = co_await running;
    result = std::move(answer);
  } catch (...) {
    failure = std::current_exception();
  }
  // Cleared before the outcome is handled: `_nextDue` and `_armForWaiting` skip records in flight,
  // so a retry would otherwise never be picked up.
  record->inFlight = false;
  // The upload ends when the REST service goes, which may be after the account's identity went.
  if (!self || !self->_identityGuard || record->removed) co_return;
  const QString uuid = entry.uuid;
  if (!failure) {
    // `cancel` has already stored and announced this status, so nothing is written here and the
    // answer is dropped.
    if (entry.status == PendingUploadStatus::cancelled) {
      self->_log->info(
          QStringLiteral("Upload %1 completed on transport, но cancel выиграл race — оставляем cancelled").arg(uuid));
    } else {
      entry.responseData = std::move(result);
      entry.status = PendingUploadStatus::uploaded;
      // The last progress report may have fallen short of the total, so the count is set to the
      // full size.
      entry.progressBytes = entry.totalBytes;
      self->_persist(*record);
      self->_changed(*record);
    }
  } else if (entry.status == PendingUploadStatus::cancelled) {
    self->_log->info(
        QStringLiteral("Upload %1 threw, но cancel был запрошен — оставляем cancelled (без retry)").arg(uuid));
  } else {
    const QString text = errorTextOf(failure);
    self->_log->warning(QStringLiteral("Upload %1 failed: %2").arg(uuid, text));
    self->_scheduleRetry(*record, text);
  }
  // An entry of an account no longer active leaves memory once its box holds the outcome.
  if (!self->_isActive(*record) && record->persisted) {
    record->removed = true;
    std::erase(self->_records, record);
  }
}

void UploadQueueService::_scheduleRetry(Record& record, const QString& reason) {
  PendingUpload& entry = record.entry;
  ++entry.retryCount;
  entry.lastError = reason;
  // The failure is counted before the test, so the first attempt is followed by `kMaxRetries`
  // further ones. With a limit of 3, failures one to three queue the entry again and the fourth
  // ends it.
  if (entry.retryCount > kMaxRetries) {
    entry.status = PendingUploadStatus::failed;
    _persist(record);
    _changed(record);
    _log->warning(QStringLiteral("Upload %1 → failed after %2 retries (reason: %3)")
                      .arg(entry.uuid)
                      .arg(kMaxRetries)
                      .arg(reason));
    return;
  }
  entry.status = PendingUploadStatus::queued;
  const auto delay = retryDelay(entry.retryCount);
  // This deadline is not part of the stored entry, so a wait does not survive a reload; the retry
  // count does.
  record.notBeforeMs = _clock.monotonicMs() + delay.count();
  _persist(record);
  _changed(record);
  _log->info(QStringLiteral("Upload %1 retry #%2 in %3ms (reason: %4)")
                 .arg(entry.uuid)
                 .arg(entry.retryCount)
                 .arg(delay.count())
                 .arg(reason));
  // This may push back a timer set for another entry. When the pass ends with the account
  // unchanged, `_armForWaiting` brings it forward to the soonest wait.
  if (_isActive(record)) _retryTimer->start(delay);
}

}  // namespace tamrix
