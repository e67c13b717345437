/*
 * Keeps the call list in memory over a key-value box, and both under one account at a time. A slot
 * change or an explicit initialisation leads to `setActiveUserId`, which opens the account's box,
 * loads the newest records, refills the search index and emits `changed`; a sync then sends
 * deletes, uploads and finally asks for news. New calls go to the box first, then to the list, the
 * index and the server. The network steps are static coroutines holding a guarded pointer and the
 * `_epoch` they began with, and after each wait they stop if either no longer holds.
 */
#include "calls/history/call_history_manager.h"

#include "calls/history/call_history_codec.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "platform/box_store.h"
#include "services/account/active_slot.h"
#include "services/api/api_service.h"
#include "services/search/search_service.h"

#include <algorithm>
#include <exception>

namespace tamrix::calls {

namespace {

// Names the box used when there is no account. Its records are moved into the first account's box
// that is opened later.
constexpr const char* kSharedBox = "call_history";
constexpr const char* kHistoryPath = "/webrtc/calls/history";

QString errorText(const std::exception& error) { return QString::fromUtf8(error.what()); }

// Strictly greater, so entries with equal start times compare as equivalent and a stable sort
// leaves them in their present order.
bool newerFirst(const CallHistoryEntry& a, const CallHistoryEntry& b) { return a.startedAt > b.startedAt; }

// Blank text comes back as an empty string, not as none, so callers still have to test for
// emptiness.
std::optional<QString> trimmedOrNone(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  return text->trimmed();
}

}  // namespace

CallHistoryManager::CallHistoryManager(Collaborators collaborators, QObject* parent)
    : QObject(parent), _c(std::move(collaborators)) {
  // Does nothing while no slot is given; `attachStorage` makes the connection later in that case.
  _followActiveSlot();
}

// Replaces both collaborators and moves the connection to the new slot. It does not open a box
// itself: that waits for `initialize` or the next slot change.
void CallHistoryManager::attachStorage(std::function<platform::BoxStore*()> boxes, ActiveSlot* activeSlot) {
  _c.boxes = std::move(boxes);
  _c.activeSlot = activeSlot;
  _followActiveSlot();
}

void CallHistoryManager::_followActiveSlot() {
  // Dropping the earlier connection first keeps a second `attachStorage` from running every slot
  // change twice.
  disconnect(_slotFollow);
  if (!_c.activeSlot) return;
  // The coroutine started by the signal can outlive this object, so it gets a guarded pointer that
  // turns null instead of a raw `this`.
  QPointer<CallHistoryManager> self(this);
  _slotFollow = connect(_c.activeSlot, &ActiveSlot::changed, this,
                        [self](const std::optional<QString>& slot) { _followSlot(self, slot); });
}

QCoro::Task<void> CallHistoryManager::_followSlot(QPointer<CallHistoryManager> self, std::optional<QString> slot) {
  if (!self || self->_disposed) co_return;
  if (!self->_initialized) {
    // Initialising reads the new slot and syncs after it.
    co_await self->initialize();
    co_return;
  }
  co_await self->setActiveUserId(slot);
  // The manager may have been destroyed or disposed while the switch was awaited, so both are
  // tested again before its members are read.
  if (!self || self->_disposed) co_return;
  // The epoch is read after the switch, so this sync belongs to the newly opened account and not
  // to the one just left.
  co_await _syncWithServer(self, self->_epoch);
  if (self) self->_notify();
}

// Refills the index at once from the current list, so a service attached after loading still gets
// the calls already listed. With null, later indexing steps do nothing.
void CallHistoryManager::setSearchService(SearchService* search) {
  _search = search;
  _syncSearchIndex();
}

std::optional<QString> CallHistoryManager::_resolvePersistedActiveUserId() const {
  // When this callback is set, its answer is final: even none does not fall through to the stored
  // value.
  if (_c.persistedUserId) return _normalize(_c.persistedUserId());
  platform::BoxStore* store = _store();
  platform::Box* meta = store ? store->openBox(QStringLiteral("cache_meta")) : nullptr;
  if (!meta) return std::nullopt;
  const std::optional<Json> value = meta->get(QStringLiteral("active_user_id"));
  if (!value || value->is_null()) return std::nullopt;
  // The stored id may be a JSON number as well as a string: 42 is dumped to the text "42" and then
  // normalised like any other id.
  return _normalize(value->is_string() ? toQString(value->get<std::string>()) : toQString(value->dump()));
}

CallHistoryManager::~CallHistoryManager() = default;

// Gives one spelling per account, so that comparisons and box names agree: " ab12 " becomes
// "AB12", and an id of blanks only counts as no account.
std::optional<QString> CallHistoryManager::_normalize(const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  const QString normal = id->trimmed().toUpper();
  if (normal.isEmpty()) return std::nullopt;
  return normal;
}

// "AB12" gives "call_history_AB12"; no account gives the shared "call_history". Expects an id that
// has already been through `_normalize`.
QString CallHistoryManager::_boxNameFor(const std::optional<QString>& id) {
  return id ? QStringLiteral("call_history_") + *id : QString::fromLatin1(kSharedBox);
}

// Holds the delete markers apart from the records: "call_history_deletes_AB12" for account "AB12",
// "call_history_deletes" without one.
QString CallHistoryManager::_pendingDeletesBoxFor(const std::optional<QString>& id) {
  return QStringLiteral("call_history_deletes") + (id ? QStringLiteral("_") + *id : QString());
}

// The callback is asked on each use, because the store can be null early on and appear later.
platform::BoxStore* CallHistoryManager::_store() const { return _c.boxes ? _c.boxes() : nullptr; }

// Follows `_activeUserId`, so the result belongs to the account open now. Coroutines must fetch it
// again after a wait and an epoch check instead of keeping the pointer.
platform::Box* CallHistoryManager::_pendingDeletes() const {
  platform::BoxStore* store = _store();
  return store && _box ? store->openBox(_pendingDeletesBoxFor(_activeUserId)) : nullptr;
}

void CallHistoryManager::_log(const QString& line) const {
  if (_c.log) _c.log(line);
}

void CallHistoryManager::_notify() {
  if (!_disposed) Q_EMIT changed();
}

bool CallHistoryManager::_isListed(const QString& callId) const {
  return std::any_of(_history.begin(), _history.end(), [&callId](const auto& e) { return e.callId == callId; });
}

QCoro::Task<void> CallHistoryManager::initialize() {
  // Repeated calls are harmless after a success. `_initialized` is set only once a box is open, so
  // a failed attempt can be repeated.
  if (_initialized || _disposed) co_return;
  _log(QStringLiteral("📚 Инициализация хранилища истории звонков..."));
  if (!_store()) {
    // Storage comes later in start-up; the next slot change tries again.
    _log(QStringLiteral("❌ Ошибка инициализации истории: хранилище не готово"));
    co_return;
  }
  // The live slot wins; the account of an earlier run is consulted only when the slot is absent or
  // empty.
  std::optional<QString> id = _c.activeSlot ? _c.activeSlot->current() : std::nullopt;
  if (!id) id = _resolvePersistedActiveUserId();
  QPointer<CallHistoryManager> self(this);
  co_await setActiveUserId(id);
  if (!self) co_return;
  // `setActiveUserId` reports failure only by leaving `_box` null, so this is the test of whether
  // the switch worked.
  if (!_box) {
    _log(QStringLiteral("❌ Ошибка инициализации истории: box не открыт"));
    co_return;
  }
  _initialized = true;
  _log(QStringLiteral("✅ История звонков загружена (%1 записей)").arg(_history.size()));
  // Not awaited: initialisation finishes with the local list, and the sync carries on by itself.
  _syncWithServer(QPointer<CallHistoryManager>(this), _epoch);
}

// Switches box, list and per-account state together. There is no suspension inside, so other code
// on this thread does not see a half-finished switch, apart from listeners called by `changed`.
QCoro::Task<void> CallHistoryManager::setActiveUserId(std::optional<QString> rawId) {
  const std::optional<QString> id = _normalize(rawId);
  platform::BoxStore* store = _store();
  if (_disposed) co_return;
  // The same account is skipped only while its box is really open; if the store has closed it
  // meanwhile, the box is opened and loaded again.
  if (id == _activeUserId && _box && store && store->isBoxOpen(_boxName)) co_return;
  if (!store) {
    _log(QStringLiteral(
        "⚠️ CallHistory: не удалось переключить box: хранилище не готово"));
    co_return;
  }
  const QString name = _boxNameFor(id);
  if (_box) store->closeBox(_boxName);
  _box = nullptr;
  platform::Box* opened = store->openBox(name);
  if (!opened) {
    _history.clear();
    _log(QStringLiteral("⚠️ CallHistory: не удалось переключить box: ") + store->lastError());
    _notify();
    co_return;
  }
  _box = opened;
  _boxName = name;
  _activeUserId = id;
  _viewedMissedCallIds.clear();
  // From here on, coroutines started for the previous box fail their epoch check and write nothing
  // into the new one.
  ++_epoch;
  // A sync of the old epoch leaves without clearing this flag, so it has to be cleared here or the
  // new account could not sync.
  _isSyncing = false;
  // Without an account the open box is the shared one itself, and migrating would clear the
  // records it had just found.
  if (id) _migrateSharedBox();
  // A delete whose undo window was open when the program or the account went is final now.
  if (platform::Box* pending = _pendingDeletes()) {
    // The changes are collected first and written after the loop, so the box is not modified while
    // its entries are being walked.
    std::vector<std::pair<QString, Json>> confirmed;
    for (const auto& [key, value] : pending->entries()) {
      if (!value.value("confirmed", false))
        confirmed.emplace_back(key, Json{{"id", value.value("id", "")}, {"confirmed", true}});
    }
    if (!confirmed.empty()) pending->putAll(confirmed);
  }
  _loadFromLocal();
}

// Moves records made without an account into the open account box, then empties the shared box so
// that a second account does not receive them too.
void CallHistoryManager::_migrateSharedBox() {
  platform::BoxStore* store = _store();
  platform::Box* shared = store->openBox(QString::fromLatin1(kSharedBox));
  if (!shared || shared->isEmpty()) return;
  for (const auto& [key, bytes] : shared->byteEntries()) {
    std::optional<CallHistoryEntry> entry = CallHistoryCodec::decode(bytes);
    // A record the account already holds under the same call id wins over the shared copy;
    // undecodable ones are not carried over.
    if (!entry || _box->containsKey(entry->callId)) continue;
    CallHistoryEntry copy = *entry;
    copy.resultDetail.reset();
    _box->putBytes(copy.callId, CallHistoryCodec::encode(copy));
  }
  shared->clear();
}

void CallHistoryManager::_loadFromLocal() {
  if (!_box) return;
  // Every record is checked, but only the listed newest are decoded.
  std::vector<std::pair<int64_t, const QByteArray*>> keyed;
  keyed.reserve(_box->byteEntries().size());
  QStringList damaged;
  for (const auto& [key, bytes] : _box->byteEntries()) {
    // The scan yields just the start time and sync flag, which is enough to check and order a
    // record without building the whole entry.
    if (const std::optional<CallHistoryCodec::Key> found = CallHistoryCodec::scan(bytes)) {
      keyed.emplace_back(found->startedMs, &bytes);
      continue;
    }
    QString error;
    // Decoded again only to obtain the error text for the log; the result is not used.
    CallHistoryCodec::decode(bytes, &error);
    damaged.push_back(key);
    _log(QStringLiteral("⚠️ CallHistory: повреждённая запись ") + key +
         QStringLiteral(" удалена: ") + error);
  }
  // With 120 readable records only the 50 newest are put in order and decoded; with 7, all 7 are.
  // The others stay in the box.
  const size_t keep = std::min<size_t>(keyed.size(), kListLimit);
  std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(keep), keyed.end(),
                    [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<CallHistoryEntry> listed;
  listed.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    if (std::optional<CallHistoryEntry> entry = CallHistoryCodec::decode(*keyed[i].second))
      listed.push_back(std::move(*entry));
  }
  // The pointers into the box are done with: the damaged records go now.
  if (!damaged.isEmpty()) _box->removeAll(damaged);
  _history = std::move(listed);
  // The index is rebuilt from the new list, which also removes the documents of the account that
  // was open before.
  _syncSearchIndex();
  _notify();
}

bool CallHistoryManager::_saveToLocal(const CallHistoryEntry& entry) {
  // Without a box the history lives in memory only, and that counts as success, so recording does
  // not throw for lack of storage.
  if (!_box) return true;
  return _box->putBytes(entry.callId, CallHistoryCodec::encode(entry));
}

void CallHistoryManager::_sortList() { std::stable_sort(_history.begin(), _history.end(), newerFirst); }

// Puts the entry in front without looking at its time. Recording passes `cut`, so a 51st entry
// pushes the oldest off the list but not out of the box; download and restore leave the list uncut
// and sort it afterwards.
void CallHistoryManager::_insertNewest(CallHistoryEntry entry, bool cut) {
  _history.insert(_history.begin(), std::move(entry));
  if (cut && _history.size() > static_cast<size_t>(kListLimit)) _history.resize(kListLimit);
}

namespace {

// The call document of an entry: its name and a description of the non-blank facts.
struct CallDocument {
  QString callId;
  std::optional<int64_t> chatId;
  QString result;
  QString summary;
  int64_t startedMs = 0;
  QString name;
};

CallDocument documentOf(const CallHistoryEntry& entry) {
  QStringList parts;
  // The order here is the order in the summary, where present facts are joined by " • ". A call
  // without a chat title or detail shows just direction and result.
  const std::optional<QString> facts[] = {trimmedOrNone(entry.chatTitle), callDirectionWord(entry.direction),
                                          callResultWord(entry.result), trimmedOrNone(entry.resultDetail)};
  for (const std::optional<QString>& part : facts) {
    if (part && !part->trimmed().isEmpty()) parts.push_back(*part);
  }
  const QString name = entry.peerName && !entry.peerName->trimmed().isEmpty() ? entry.peerName->trimmed() : entry.title;
  return {entry.callId,
          entry.chatId,
          callResultWord(entry.result),
          parts.join(QStringLiteral(" • ")),
          entry.startedAt.toMSecsSinceEpoch(),
          name};
}

// The document and the guarded pointer are taken by value, because the caller returns while this
// may still be waiting on the index.
QCoro::Task<void> indexDocument(QPointer<SearchService> search, CallDocument doc) {
  if (!search) co_return;
  co_await search->indexCall(doc.callId, doc.chatId, doc.result, doc.summary, doc.startedMs, doc.name);
}

// The index holds the documents of the list as it stood when the re-index began, in order.
QCoro::Task<void> reindexDocuments(QPointer<SearchService> search, std::vector<CallDocument> docs) {
  if (!search) co_return;
  co_await search->clearIndexedCalls();
  for (const CallDocument& doc : docs) {
    // The service can disappear during any of the waits, so it is tested before each document.
    if (!search) co_return;
    co_await search->indexCall(doc.callId, doc.chatId, doc.result, doc.summary, doc.startedMs, doc.name);
  }
}

}  // namespace

void CallHistoryManager::_indexEntry(const CallHistoryEntry& entry) {
  // The returned task is dropped on purpose: a QCoro task starts at the call and runs on without
  // its handle.
  if (_search) indexDocument(_search, documentOf(entry));
}

void CallHistoryManager::_syncSearchIndex() {
  if (!_search) return;
  std::vector<CallDocument> docs;
  docs.reserve(_history.size());
  for (const CallHistoryEntry& entry : _history) docs.push_back(documentOf(entry));
  reindexDocuments(_search, std::move(docs));
}

// Tells a generic caption from a real name, ignoring case and outer blanks: " Звонок " is a
// placeholder, "Анна" is not.
bool CallHistoryManager::isPlaceholderCallTitle(const std::optional<QString>& title) {
  if (!title || title->trimmed().isEmpty()) return true;
  const QString lower = title->trimmed().toLower();
  return lower == QStringLiteral("входящий звонок") || lower == QStringLiteral("неизвестный") ||
         lower == QStringLiteral("звонок");
}

// Besides generic words, a generated name counts only when it carries this very user's id: for id
// 42 "User-42" is a placeholder and "user-7" is not. Without an id, "user-42" passes as a real
// name.
bool CallHistoryManager::isPlaceholderPeerName(const std::optional<QString>& name, std::optional<int64_t> userId) {
  if (!name || name->trimmed().isEmpty()) return true;
  const QString lower = name->trimmed().toLower();
  if (lower == QStringLiteral("неизвестный") || lower == QStringLiteral("входящий звонок") ||
      lower == QStringLiteral("пользователь"))
    return true;
  if (!userId) return false;
  const QString digits = QString::number(*userId);
  for (const char* prefix : {"user-", "user ", "user_"}) {
    if (lower == QString::fromLatin1(prefix) + digits) return true;
  }
  return false;
}

// The order of tests decides. A failed phase gives failed even after 30 seconds of talk; otherwise
// any positive duration gives completed. With zero duration, ended gives cancelled for an outgoing
// call and missed for an incoming one, and other phases give cancelled.
CallResult CallHistoryManager::mapCallResult(CallPhase endPhase, std::chrono::microseconds duration, bool isOutgoing) {
  if (endPhase == CallPhase::failed) return CallResult::failed;
  if (duration > std::chrono::microseconds::zero()) return CallResult::completed;
  if (endPhase == CallPhase::ended) return isOutgoing ? CallResult::cancelled : CallResult::missed;
  return CallResult::cancelled;
}

QCoro::Task<void> CallHistoryManager::recordCall(FinishedCall call) {
  // One record per call: the flag stays set until `resetCaptureState`, so further end events of
  // the same call are ignored.
  if (_capturedCurrentCall) co_return;
  const bool anyRemote =
      std::any_of(call.participants.begin(), call.participants.end(), [](const Participant& p) { return !p.isLocal; });
  // With no id, no title and nobody remote there is nothing to identify the call by, so it is not
  // recorded.
  if (!call.callId && !call.callTitle && !anyRemote) co_return;
  const QDateTime now = _c.clock.nowUtc();
  // A call without an id gets one from the clock, such as "local_1700000000000" for that
  // millisecond, since the box needs a key.
  const QString id = call.callId ? *call.callId : QStringLiteral("local_%1").arg(now.toMSecsSinceEpoch());
  if (_lastRecordedCallId == id) co_return;
  const CallResult result = mapCallResult(call.endPhase, call.duration, call.isOutgoing);
  std::optional<Participant> peer = call.primaryPeer;
  if (!peer) {
    std::vector<Participant> remote;
    for (const Participant& p : call.participants) {
      if (!p.isLocal) remote.push_back(p);
    }
    // Sorting makes the choice independent of the order of participants: with remote users 30 and
    // 12, user 12 becomes the peer.
    std::sort(remote.begin(), remote.end(), [](const auto& a, const auto& b) { return a.userId < b.userId; });
    if (!remote.empty()) peer = remote.front();
  }
  std::optional<QString> name;
  if (peer) name = peer->displayName.trimmed();
  const std::optional<QString> title = trimmedOrNone(call.callTitle);
  // A real title replaces a placeholder name: title "Анна" and peer name "user-42" for user 42
  // give "Анна". A real peer name is kept, whatever the title.
  if (!isPlaceholderCallTitle(title) &&
      isPlaceholderPeerName(name, peer ? std::optional<int64_t>(peer->userId) : std::nullopt))
    name = title;
  const std::optional<QString> avatar =
      peer && peer->avatarUrl && !peer->avatarUrl->isEmpty() ? peer->avatarUrl : call.peerAvatarUrl;

  CallHistoryEntry entry;
  entry.id = id;
  entry.callId = id;
  entry.title = name ? *name : call.callTitle.value_or(QStringLiteral("Звонок"));
  // The record is made when the call ends, so the start is counted back: a duration of 90,500,700
  // µs puts it 90,500 ms before now, the rest being dropped.
  entry.startedAt = now.addMSecs(-std::chrono::duration_cast<std::chrono::milliseconds>(call.duration).count());
  entry.direction = call.isOutgoing ? CallDirection::outgoing : CallDirection::incoming;
  entry.result = result;
  entry.withVideo = call.withVideo;
  entry.duration = call.duration;
  entry.encrypted = call.isEncrypted;
  if (peer) entry.peerUserId = peer->userId;
  entry.peerName = name ? name : call.callTitle;
  entry.peerAvatarUrl = avatar;
  entry.chatId = call.chatId;
  entry.chatTitle = call.callTitle;
  entry.resultDetail = call.resultDetail;
  // Stays false until the server has accepted the record, so a failed upload is picked up by a
  // later sync.
  entry.synced = false;
  // Thrown before the list and the capture flags change, so the same call can be recorded again.
  // The exception reaches whoever awaits the task.
  if (!_saveToLocal(entry)) throw std::runtime_error("call history record not stored");
  _insertNewest(entry, true);
  _capturedCurrentCall = true;
  _lastRecordedCallId = id;
  _log(QStringLiteral("📝 Звонок записан в историю: ") + entry.title + QStringLiteral(", ") +
       callResultWord(entry.result));
  _indexEntry(entry);
  _notify();
  // Not awaited: the caller is done once the call is stored, and the upload reports its outcome
  // only to the log.
  _uploadEntry(QPointer<CallHistoryManager>(this), _epoch, entry);
}

QCoro::Task<void> CallHistoryManager::recordMissedCall(MissedCall call) {
  // The same call can arrive by more than one way, so it is skipped if it was the last one
  // recorded or is already listed.
  if (_lastRecordedCallId == call.callId || _isListed(call.callId)) co_return;
  CallHistoryEntry entry;
  entry.id = call.callId;
  entry.callId = call.callId;
  entry.title = call.callerName;
  entry.peerName = call.callerName;
  entry.startedAt = _c.clock.nowUtc();
  entry.direction = CallDirection::incoming;
  entry.result = call.result;
  entry.withVideo = call.withVideo;
  entry.peerUserId = call.callerId;
  entry.peerAvatarUrl = call.callerAvatarUrl;
  entry.chatId = call.chatId;
  entry.chatTitle = call.chatTitle;
  if (!_saveToLocal(entry)) throw std::runtime_error("call history record not stored");
  _insertNewest(entry, true);
  _lastRecordedCallId = call.callId;
  _log((entry.result == CallResult::declined ? QStringLiteral("📵 Отклонённый вызов записан: ")
                                             : QStringLiteral("📵 Пропущенный вызов записан: ")) +
       entry.title);
  _indexEntry(entry);
  _notify();
  _uploadEntry(QPointer<CallHistoryManager>(this), _epoch, entry);
}

// Has to run between calls; otherwise `recordCall` would ignore the next one. It also forgets the
// last id.
void CallHistoryManager::resetCaptureState() {
  _capturedCurrentCall = false;
  _lastRecordedCallId.reset();
}

// Returns early if a sync is already running, and still emits `changed` then.
QCoro::Task<void> CallHistoryManager::forceSync() {
  QPointer<CallHistoryManager> self(this);
  co_await _syncWithServer(self, _epoch);
  if (self) _notify();
}

QCoro::Task<void> CallHistoryManager::_syncWithServer(QPointer<CallHistoryManager> self, int epoch) {
  if (!self || self->_isSyncing || self->_disposed) co_return;
  const std::optional<QString> token = self->_c.api.token();
  if (!token || token->isEmpty()) {
    self->_log(QStringLiteral("⏳ Пропускаем синхронизацию истории - нет токена авторизации"));
    co_return;
  }
  self->_isSyncing = true;
  self->_log(QStringLiteral("🔄 Синхронизация истории с сервером..."));
  co_await _flushConfirmedDeletes(self, epoch);
  // On a changed epoch `_isSyncing` is left alone, because it may by now belong to the sync of the
  // new account.
  if (!self || self->_epoch != epoch) co_return;
  const std::vector<CallHistoryEntry> unsynced = self->_unsyncedRecords();
  if (!unsynced.empty()) {
    self->_log(QStringLiteral("📤 Отправка %1 несинхронизированных записей...").arg(unsynced.size()));
    for (const CallHistoryEntry& entry : unsynced) {
      const bool sent = co_await _upload(self, epoch, entry);
      // A failed upload does not stop the rest; that record stays unsynced and is taken again by a
      // later sync.
      if (!self || self->_epoch != epoch) co_return;
      (void)sent;
    }
  }
  co_await _downloadFromServer(self, epoch);
  if (!self || self->_epoch != epoch) co_return;
  self->_log(QStringLiteral("✅ Синхронизация завершена"));
  self->_isSyncing = false;
}

std::vector<CallHistoryEntry> CallHistoryManager::_unsyncedRecords() const {
  // Every record of the box, not only the listed ones: a call pushed out of the list before it
  // reached the server still goes there.
  std::vector<CallHistoryEntry> unsynced;
  if (!_box) {
    for (const CallHistoryEntry& entry : _history) {
      if (!entry.synced) unsynced.push_back(entry);
    }
    std::stable_sort(unsynced.begin(), unsynced.end(), newerFirst);
  } else {
    std::vector<std::pair<int64_t, const QByteArray*>> keyed;
    for (const auto& [key, bytes] : _box->byteEntries()) {
      const std::optional<CallHistoryCodec::Key> found = CallHistoryCodec::scan(bytes);
      if (found && !found->synced) keyed.emplace_back(found->startedMs, &bytes);
    }
    // Newest first, so with 70 unsynced records the newest 50 go now, and the other 20 follow once
    // those are marked.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [ms, bytes] : keyed) {
      if (unsynced.size() >= static_cast<size_t>(kUploadsPerSync)) break;
      if (std::optional<CallHistoryEntry> entry = CallHistoryCodec::decode(*bytes))
        unsynced.push_back(std::move(*entry));
    }
  }
  if (unsynced.size() > static_cast<size_t>(kUploadsPerSync)) unsynced.resize(kUploadsPerSync);
  return unsynced;
}

// Updates only the copy in the list; the stored copy is rewritten separately through
// `_saveToLocal`.
void CallHistoryManager::_markSynced(const QString& callId) {
  for (CallHistoryEntry& listed : _history) {
    if (listed.callId == callId) listed.synced = true;
  }
}

QCoro::Task<bool> CallHistoryManager::_upload(QPointer<CallHistoryManager> self, int epoch, CallHistoryEntry entry) {
  bool sent = false;
  QString failure;
  try {
    co_await self->_c.api.post(QString::fromLatin1(kHistoryPath), entry.toJson());
    sent = true;
  } catch (const std::exception& error) {
    // The text is kept rather than logged here, because the manager may be gone by the time the
    // request fails.
    failure = errorText(error);
  }
  if (!self || self->_epoch != epoch) co_return false;
  if (!sent) {
    self->_log(QStringLiteral("⚠️ Не удалось отправить запись ") + entry.callId +
               QStringLiteral(": ") + failure);
    co_return false;
  }
  entry.synced = true;
  // A record deleted while its upload ran stays deleted.
  if (!self->_box || self->_box->containsKey(entry.callId)) self->_saveToLocal(entry);
  self->_markSynced(entry.callId);
  co_return true;
}

// Sends a just recorded or restored call, outside a sync and without a result for the caller. On
// failure the stored record keeps its unsynced flag, which is what `_unsyncedRecords` looks for.
QCoro::Task<void> CallHistoryManager::_uploadEntry(QPointer<CallHistoryManager> self, int epoch,
                                                   CallHistoryEntry entry) {
  if (!self) co_return;
  const QString callId = entry.callId;
  bool sent = false;
  QString failure;
  try {
    co_await self->_c.api.post(QString::fromLatin1(kHistoryPath), entry.toJson());
    sent = true;
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!self || self->_epoch != epoch) co_return;
  if (!sent) {
    self->_log(QStringLiteral("⚠️ Не удалось синхронизировать запись: ") + failure);
    co_return;
  }
  entry.synced = true;
  if (!self->_box || self->_box->containsKey(callId)) self->_saveToLocal(entry);
  self->_markSynced(callId);
  self->_log(QStringLiteral("✅ Запись синхронизирована с сервером"));
}

// Expects a live `self`, which `_syncWithServer` has just checked; the first wait comes after the
// list has been read.
QCoro::Task<void> CallHistoryManager::_downloadFromServer(QPointer<CallHistoryManager> self, int epoch) {
  std::optional<QDateTime> since;
  for (const CallHistoryEntry& entry : self->_history) {
    // Only synced entries count: with synced calls at 10:00 and 12:00 and an unsynced one at
    // 13:00, the request asks from 12:00. With none synced, no lower bound is sent.
    if (entry.synced && (!since || entry.startedAt > *since)) since = entry.startedAt;
  }
  Json query = Json{{"limit", std::to_string(kDownloadLimit)}};
  if (since) query["since"] = callHistoryIsoText(since->toUTC()).toStdString();
  Json response;
  QString failure;
  try {
    ApiService::GetOptions options;
    options.queryParams = query;
    response = co_await self->_c.api.get(QString::fromLatin1(kHistoryPath), options);
  } catch (const std::exception& error) {
    failure = errorText(error);
  }
  if (!self || self->_epoch != epoch) co_return;
  if (!failure.isEmpty()) {
    self->_log(QStringLiteral("⚠️ Ошибка загрузки с сервера: ") + failure);
    co_return;
  }
  // A reply that is not an object or lacks the list is treated like an empty one and ends the
  // download quietly.
  const Json items = response.is_object() && response.contains("history") ? response["history"] : Json();
  if (items.is_null() || (items.is_array() && items.empty())) co_return;
  if (!items.is_array()) {
    self->_log(QStringLiteral("⚠️ Ошибка загрузки с сервера: history is not a list"));
    co_return;
  }
  self->_log(QStringLiteral("📥 Получено %1 записей с сервера").arg(items.size()));
  platform::Box* pending = self->_pendingDeletes();
  int added = 0;
  for (const Json& item : items) {
    if (!item.is_object()) {
      self->_log(QStringLiteral("⚠️ Ошибка загрузки с сервера: an item is not a map"));
      co_return;
    }
    Result<CallHistoryEntry> read = CallHistoryEntry::fromJson(item, self->_c.clock.nowUtc());
    if (!read.ok()) {
      self->_log(QStringLiteral("⚠️ Ошибка загрузки с сервера: ") + read.failure().message());
      co_return;
    }
    const CallHistoryEntry& entry = read.value();
    // A call deleted here whose delete has not reached the server yet does not come back.
    if (self->_isListed(entry.callId) || (pending && pending->containsKey(entry.callId))) continue;
    if (!self->_saveToLocal(entry)) {
      self->_log(QStringLiteral("⚠️ Ошибка загрузки с сервера: ") +
                 QStringLiteral("запись не сохранена"));
      co_return;
    }
    // Added uncut, so a list of 50 can grow past its limit here; the next load from the box cuts
    // it again. Sorting waits until after the loop, as the order matters only at the end.
    self->_insertNewest(entry, false);
    self->_indexEntry(entry);
    ++added;
  }
  if (added > 0) {
    self->_sortList();
    self->_notify();
    self->_log(QStringLiteral("✅ Добавлено %1 новых записей").arg(added));
  }
}

QCoro::Task<bool> CallHistoryManager::deleteEntry(QString callId) {
  const auto found =
      std::find_if(_history.begin(), _history.end(), [&callId](const auto& e) { return e.callId == callId; });
  if (found == _history.end()) {
    _log(QStringLiteral("⚠️ Ошибка удаления записи: Not found"));
    co_return false;
  }
  // Copied now, because erasing below invalidates `found`. The server is addressed by this id,
  // while box and markers are keyed by the call id.
  const QString id = found->id;
  // The marker is written before the record is removed, so if it cannot be written the record
  // stays both stored and listed.
  if (_box) {
    platform::Box* pending = _pendingDeletes();
    // The server's copy is kept (and remembered, so a restart still deletes it) until the undo
    // window closes.
    if (!pending || !pending->put(callId, Json{{"id", id.toStdString()}, {"confirmed", false}}) ||
        !_box->remove(callId)) {
      _log(QStringLiteral("⚠️ Ошибка удаления записи: ") + _store()->lastError());
      co_return false;
    }
  }
  _history.erase(
      std::remove_if(_history.begin(), _history.end(), [&callId](const auto& e) { return e.callId == callId; }),
      _history.end());
  if (_search) _search->removeCall(callId);
  _notify();
  co_return true;
}

QCoro::Task<void> CallHistoryManager::confirmDelete(QString callId) {
  platform::Box* pending = _pendingDeletes();
  if (!pending) co_return;
  const std::optional<Json> record = pending->get(callId);
  // No marker means the delete was undone or already settled, so nothing is sent.
  if (!record) co_return;
  // Confirmed in storage before the request goes out, so a delete that fails or is cut short is
  // repeated by `_flushConfirmedDeletes`.
  pending->put(callId, Json{{"id", record->value("id", "")}, {"confirmed", true}});
  const QString id = toQString(record->value("id", std::string()));
  co_await _sendDelete(QPointer<CallHistoryManager>(this), _epoch, callId, id);
}

// Returns true once the server is known to hold no copy, and only then drops the marker. A 404
// counts as gone; a 500 or a lost connection keeps the marker for the next sync.
QCoro::Task<bool> CallHistoryManager::_sendDelete(QPointer<CallHistoryManager> self, int epoch, QString callId,
                                                  QString id) {
  if (!self) co_return false;
  const std::optional<QString> segment = ApiService::encodePathSegment(id);
  bool gone = !segment;  // an id no path can carry names nothing on the server
  if (segment) {
    try {
      co_await self->_c.api.del(QString::fromLatin1(kHistoryPath) + QLatin1Char('/') + *segment);
      gone = true;
    } catch (const ApiHttpException& error) {
      // The server has no such record: nothing is left to delete.
      gone = error.statusCode == 404;
    } catch (const std::exception&) {
      gone = false;
    }
  }
  // After a switch the pending box would be another account's, so the marker is left; when the old
  // account returns, the delete is sent again.
  if (!self || self->_epoch != epoch) co_return false;
  if (gone) {
    if (platform::Box* pending = self->_pendingDeletes()) pending->remove(callId);
  }
  co_return gone;
}

QCoro::Task<void> CallHistoryManager::_flushConfirmedDeletes(QPointer<CallHistoryManager> self, int epoch) {
  platform::Box* pending = self->_pendingDeletes();
  if (!pending) co_return;
  // Copied out first, because `_sendDelete` removes markers from the same box while this list is
  // worked through. Unconfirmed markers are passed over, as they can still be undone.
  std::vector<std::pair<QString, QString>> confirmed;
  for (const auto& [key, value] : pending->entries()) {
    if (value.value("confirmed", false)) confirmed.emplace_back(key, toQString(value.value("id", std::string())));
  }
  for (const auto& [callId, id] : confirmed) {
    const bool gone = co_await _sendDelete(self, epoch, callId, id);
    if (!self || self->_epoch != epoch) co_return;
    (void)gone;
  }
}

QCoro::Task<void> CallHistoryManager::restoreEntry(CallHistoryEntry entry) {
  if (_isListed(entry.callId)) co_return;
  platform::Box* pending = _pendingDeletes();
  // A marker still present means the server's copy was not yet removed. So an undo before
  // confirmation keeps a synced entry synced and uploads nothing, while an undo after the delete
  // went through posts it anew.
  const bool serverStillHasIt = !pending || pending->containsKey(entry.callId);
  CallHistoryEntry restored = entry;
  // After the delete went out the server holds nothing: the copy goes up again.
  if (!serverStillHasIt) restored.synced = false;
  _insertNewest(restored, false);
  _sortList();
  if (!_saveToLocal(restored)) throw std::runtime_error("call history record not stored");
  // Removing the marker is what cancels the delete; left in place, it would be confirmed at the
  // next opening of the box and sent.
  if (pending) pending->remove(entry.callId);
  _indexEntry(restored);
  _notify();
  _log(QStringLiteral("♻️ Запись восстановлена: ") + restored.title);
  if (!restored.synced) _uploadEntry(QPointer<CallHistoryManager>(this), _epoch, restored);
}

// Covers the listed calls only. The viewed ids live in memory and are cleared on an account
// switch; the logged number includes calls that were already viewed.
void CallHistoryManager::markMissedAsViewed() {
  int missed = 0;
  for (const CallHistoryEntry& entry : _history) {
    if (entry.result != CallResult::missed) continue;
    _viewedMissedCallIds.insert(entry.callId);
    ++missed;
  }
  _notify();
  _log(QStringLiteral(
           "👁️ Пропущенные звонки помечены как просмотренные (%1)")
           .arg(missed));
}

// Counts over the list, so a missed call pushed off it no longer adds to the number.
int CallHistoryManager::unviewedMissedCount() const {
  return static_cast<int>(std::count_if(_history.begin(), _history.end(), [this](const CallHistoryEntry& e) {
    return e.result == CallResult::missed && !_viewedMissedCallIds.contains(e.callId);
  }));
}

// Can be called repeatedly. Afterwards slot changes are not followed, the store has the box back,
// and `changed` is no longer emitted; the list itself stays readable.
void CallHistoryManager::dispose() {
  if (_disposed) return;
  disconnect(_slotFollow);
  if (platform::BoxStore* store = _store(); store && _box) store->closeBox(_boxName);
  _box = nullptr;
  // Makes coroutines still waiting on the network stop at their next epoch check, now that the box
  // is closed.
  ++_epoch;
  _disposed = true;
}

}  // namespace tamrix::calls
