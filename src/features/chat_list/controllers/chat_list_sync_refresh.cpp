// The background refresh of the chat list: scheduling, fetch and merge, commit and the auxiliary
// steps.
#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_active_calls.h"
#include "features/chat_list/controllers/chat_list_folders.h"
#include "features/chat_list/controllers/chat_list_previews.h"
#include "features/chat_list/controllers/chat_list_receipts.h"
#include "features/chat_list/controllers/chat_list_row_builder.h"
#include "features/chat_list/controllers/chat_list_row_set.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/controllers/chat_list_sync.h"
#include "logging/logger.h"
#include "logging/perf_trace.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QSet>
#include <QtConcurrent>

#include <unordered_map>
#include <unordered_set>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

std::optional<int64_t> refreshIntOf(const Json& map, std::initializer_list<const char*> keys) {
  const Json* v = mapread::firstPresent(map, keys);
  return v ? safeInt(*v) : std::nullopt;
}

QString refreshErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

// Shorter lists are digested where they arrived: a turn of the pool costs more.
constexpr size_t kPoolDigestedChats = 64;

std::vector<std::string> sourceDigests(const std::vector<Json>& chats) {
  std::vector<std::string> digests;
  digests.reserve(chats.size());
  for (const Json& chat : chats) digests.push_back(HeldChat::sourceDigest(chat));
  return digests;
}

}  // namespace

bool ChatListSync::isRefreshDue(std::optional<int64_t> lastMs, std::chrono::milliseconds interval) const {
  return !lastMs || nowMs() - *lastMs >= interval.count();
}

QString ChatListSync::refreshLine(int request, const QString& action, int64_t startedMs) const {
  return QStringLiteral("📊 chat_list_refresh request=%1 action=%2 chats=%3 total_ms=%4")
      .arg(request)
      .arg(action)
      .arg(_parts.store.size())
      .arg(nowMs() - startedMs);
}

void ChatListSync::scheduleRefresh(std::chrono::milliseconds debounce) {
  if (_parts.life.disposed) return;
  std::chrono::milliseconds delay = debounce;
  if (_lastRefreshStartedAtMs) {
    const int64_t since = nowMs() - *_lastRefreshStartedAtMs;
    if (since < 4000) delay = std::max(delay, std::chrono::milliseconds(4000 - since));
  }
  _refreshDebounceTimer.start(delay, [this]() {
    if (!_parts.life.disposed) refreshInBackground();
  });
}

QCoro::Task<void> ChatListSync::refresh() { co_await refreshInBackground(); }

QCoro::Task<void> ChatListSync::refreshInBackground() {
  QPointer<ChatListSync> self(this);
  const int generation = _parts.life.generation;
  co_await refreshRun(self, generation);
}

QCoro::Task<void> ChatListSync::refreshRun(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  const int request = ++self->_refreshRequestSeq;
  const int64_t started = self->nowMs();
  if (self->keyboardOpen()) {
    self->_log.info(self->refreshLine(request, QStringLiteral("defer_keyboard"), started));
    self->deferRefreshUntilKeyboardHidden();
    co_return;
  }
  if (self->_restPending) {
    // The start still holds the whole stored list: it is read first, and the refresh follows it.
    self->_log.info(self->refreshLine(request, QStringLiteral("rest_of_start"), started));
    restOfStart(self, generation);
    co_return;
  }
  if (self->_refreshInFlight) {
    self->_refreshRerunRequested = true;
    self->_log.info(self->refreshLine(request, QStringLiteral("skip_inflight"), started));
    co_return;
  }
  self->_refreshInFlight = true;
  self->_lastRefreshStartedAtMs = started;
  self->_log.info(QStringLiteral("📊 chat_list_refresh request=%1 action=start chats=%2")
                      .arg(request)
                      .arg(self->_parts.store.size()));
  PerfTrace::start(QStringLiteral("chat_list_refresh"));
  try {
    // The UI batch: the screen sees the refresh begin and is told once when it ends.
    ++self->_uiBatchDepth;
    if (!self->_uiBatchActive) {
      self->_uiBatchActive = true;
      self->_ports.notifyNow();
    }
    std::exception_ptr failure;
    try {
      co_await commitRefresh(self, generation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (self) {
      self->_uiBatchDepth = std::max(0, self->_uiBatchDepth - 1);
      if (self->_uiBatchDepth == 0) {
        const bool notify = self->_uiBatchNotifyPending || self->_uiBatchActive;
        self->_uiBatchNotifyPending = false;
        self->_uiBatchActive = false;
        if (notify) self->_ports.notifyNow();
      }
    }
    if (failure) std::rethrow_exception(failure);
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_parts.previews.decryptInBackground();
    if (!self->_parts.rows.query().isEmpty()) {
      self->_parts.rows.search(self->_parts.rows.query());
      self->_ports.notify();
    }
    PerfTrace::end(QStringLiteral("chat_list_refresh"));
  } catch (...) {
    const QString error = refreshErrorText(std::current_exception());
    PerfTrace::end(QStringLiteral("chat_list_refresh"), Json{{"error", toStd(error)}});
    if (!self) co_return;
    self->_log.warning(QStringLiteral("📊 chat_list_refresh request=%1 action=error total_ms=%2: %3")
                           .arg(request)
                           .arg(self->nowMs() - started)
                           .arg(error));
    self->_log.warning(QStringLiteral("Background refresh failed"), error);
    // Without the server's list the stored one is the whole list: it is read now.
    if (self->_storedRestPending) readStoredRest(self, generation);
  }
  if (!self || !self->_parts.life.current(generation)) co_return;
  self->_refreshInFlight = false;
  self->_log.info(self->refreshLine(request, QStringLiteral("done"), started));
  if (self->_refreshRerunRequested) {
    self->_refreshRerunRequested = false;
    if (!self->_parts.life.disposed) self->scheduleRefresh(450ms);
  }
}

QCoro::Task<void> ChatListSync::commitRefresh(QPointer<ChatListSync> self, int generation) {
  const int request = self->_refreshRequestSeq;
  const int64_t started = self->nowMs();
  QElapsedTimer fetchWatch;
  fetchWatch.start();
  const std::map<int64_t, Json> calls = self->_parts.calls.snapshot();
  // `getChats` fails for an answer without a chat list: such an answer never empties the list.
  Json fetched = co_await self->_parts.chat.getChats();
  if (!self || !self->_parts.life.current(generation)) co_return;
  const int64_t fetchMs = fetchWatch.elapsed();
  // Moved out of the answer, which is read once and then let go: the frame lives on through the
  // auxiliary refresh below, and a long list would be held twice until then.
  std::vector<Json> fetchedChats;
  if (fetched.is_array()) {
    fetchedChats.reserve(fetched.size());
    for (Json& chat : fetched) {
      if (chat.is_object()) fetchedChats.push_back(std::move(chat));
    }
  }
  fetched = Json();
  // Each chat's digest: a chat the server sends as it sent it before keeps its held map and its
  // row, and only the others are completed, packed and built again here. A long list is digested
  // on the pool (a few microseconds a chat); the future is made before the await, as this
  // compiler's coroutines need.
  std::vector<std::string> digests;
  if (fetchedChats.size() < kPoolDigestedChats) {
    digests = sourceDigests(fetchedChats);
  } else {
    auto batch = std::make_shared<std::vector<Json>>(std::move(fetchedChats));
    QFuture<std::vector<std::string>> digesting =
        QtConcurrent::run(&backgroundPool(), [batch] { return sourceDigests(*batch); });
    digests = co_await digesting;
    if (!self || !self->_parts.life.current(generation)) co_return;
    fetchedChats = std::move(*batch);
  }
  ChatListStore& store = self->_parts.store;
  const std::unordered_map<int64_t, size_t> held = store.positions();
  // What the server's list is compared with: the held list, or, while only the stored head is
  // held, the whole stored list as its digests name it (a chat beyond the head that the server
  // sends as it was stored is not changed either).
  std::vector<int64_t> comparedOrder;
  std::unordered_map<int64_t, std::string> storedSources;
  if (self->_holdingHead) self->readStoredSources();
  if (self->_holdingHead && !self->_storedSources.empty()) {
    comparedOrder.reserve(self->_storedSources.size());
    for (const auto& [id, digest] : self->_storedSources) {
      comparedOrder.push_back(id);
      storedSources.emplace(id, digest);
    }
  } else {
    comparedOrder.reserve(store.size());
    for (const HeldChat& chat : store.chats()) comparedOrder.push_back(chat.id().value_or(0));
  }
  const bool firstServerList = !self->_serverListCommitted;
  self->_serverListCommitted = true;
  // The server's list stands for the whole list, whatever part of the stored one was held: the
  // stored one is not read now.
  self->_holdingHead = false;
  self->_storedRestPending = false;
  self->_storedRestTimer.cancel();

  QElapsedTimer reconcileWatch;
  reconcileWatch.start();
  ChatListSync* const list = self.data();
  std::unordered_set<int64_t> kept;
  // Chats the server sent as the list holds or stored them.
  std::unordered_set<int64_t> unchangedIds;
  const auto unchanged = [&store, &held, &digests, &fetchedChats, &kept, &storedSources,
                          &unchangedIds](size_t i) -> std::optional<size_t> {
    const std::optional<int64_t> id = HeldChat::idOf(fetchedChats[i]);
    if (!id) return std::nullopt;
    const auto at = held.find(*id);
    if (at == held.end() || at->second >= store.size()) {
      const auto stored = storedSources.find(*id);
      if (stored != storedSources.end() && stored->second == digests[i]) unchangedIds.insert(*id);
      return std::nullopt;
    }
    const std::string& source = store.at(at->second).source();
    if (source.empty() || source != digests[i]) return std::nullopt;
    kept.insert(*id);
    unchangedIds.insert(*id);
    return at->second;
  };
  store.hold(
      std::move(fetchedChats),
      [list, &held, &calls, &digests](size_t i, Json& chat) {
        list->mergeWithHeld(chat, held);
        list->_parts.calls.restoreTo(chat, calls);
        list->_parts.previews.restoreDecrypted(chat);
        list->_parts.previews.updatePreviewText(chat, false);
        chat[HeldChat::kSourceKey] = digests[i];
      },
      true, unchanged);
  const int64_t reconcileMs = reconcileWatch.elapsed();

  // The list stands as the server has it: it is shown now, not after the auxiliary steps below
  // (calls, contacts, key states, modes, previews, folders), which are round trips of their own,
  // sent side by side; each one's answer reaches the rows it changes as it lands.
  QElapsedTimer commitWatch;
  commitWatch.start();
  store.sort();
  self->_parts.rows.rebuildAll(kept);
  self->_ports.notifyNow();
  const bool defer = self->shouldDeferAuxiliary();
  bool listChanged = false;
  if (comparedOrder.size() != store.size()) listChanged = true;
  for (size_t i = 0; i < store.size() && !listChanged; ++i) {
    const int64_t id = store.at(i).id().value_or(0);
    listChanged = comparedOrder[i] != id || !unchangedIds.count(id);
  }
  // Of the first screen's chats, those the server's list changed or moved: none, and the list
  // looks as it did from its first paint.
  int firstChanged = 0;
  for (size_t i = 0; i < std::min(store.size(), ChatListRowSet::kComparedRows); ++i) {
    const int64_t id = store.at(i).id().value_or(0);
    if (i >= comparedOrder.size() || comparedOrder[i] != id || !unchangedIds.count(id)) ++firstChanged;
  }
  const QString committed = QStringLiteral(
                                "📊 chat_list_refresh request=%1 action=commit chats=%2 changed=%3 first_changed=%4 "
                                "fetch_ms=%5 reconcile_ms=%6 ui_commit_ms=%7 auxiliary=%8 total_ms=%9")
                                .arg(request)
                                .arg(store.size())
                                .arg(store.size() - std::min(store.size(), unchangedIds.size()))
                                .arg(firstChanged)
                                .arg(fetchMs)
                                .arg(reconcileMs)
                                .arg(commitWatch.elapsed())
                                .arg(defer ? QStringLiteral("deferred") : QStringLiteral("inline"))
                                .arg(self->nowMs() - started);
  // The first of a start on the console too: the moment the list stands as the server has it.
  if (firstServerList) AppLogger::instance().console(committed);
  self->_log.info(committed);

  if (defer) {
    self->scheduleDeferredAuxiliary();
  } else {
    co_await refreshAuxiliary(self, generation);
    if (!self || !self->_parts.life.current(generation)) co_return;
    listChanged = listChanged || self->_auxiliaryWrote;
  }

  try {
    // A list the server sent as it was is stored as it is already.
    if (listChanged) self->schedulePersist(120ms);
    LocalCacheService& cache = self->_parts.cache;
    // The members of a chat sent as it was held or stored were taken when it was.
    for (const HeldChat& chat : store.chats()) {
      if (!chat.id() || !unchangedIds.count(*chat.id())) cache.cacheFromChatMembers(chat.map());
    }
    cache.persistNamesCache();
    cache.persistAvatarsCache();
    cache.updateLastSyncTime();
    QSet<int64_t> live;
    for (const HeldChat& chat : store.chats()) {
      if (const std::optional<int64_t> id = chat.id()) live.insert(*id);
    }
    // Only a list that names its chats may drop the messages of the others.
    if (!live.isEmpty()) cache.purgeGhostChatMessages(live);
  } catch (...) {
  }
  // The stored digests served this comparison; the next refresh compares with the held list.
  self->_storedSources = {};
  // The server's list and the answers of the steps after it were parsed and let go: what they
  // freed goes back to the system now when no write, which does so, follows.
  if (!self->_cachePersistPending && !self->_factsPersistPending) self->releaseFreedHeap();
}

void ChatListSync::mergeWithHeld(Json& copy, const std::unordered_map<int64_t, size_t>& held) const {
  const std::optional<int64_t> id = HeldChat::idOf(copy);
  const auto it = id ? held.find(*id) : held.end();
  if (it == held.end() || it->second >= _parts.store.size()) return;
  const Json previous = _parts.store.at(it->second).map();
  const Json* nextLast = mapread::present(copy, "last_message");
  const Json* prevLast = mapread::present(previous, "last_message");
  if (nextLast && prevLast && ChatListPreviews::shouldPreservePreviousLastMessage(*nextLast, *prevLast))
    copy["last_message"] = *prevLast;
  else if (nextLast && prevLast)
    ChatListReceipts::keepHeldMarks(copy["last_message"], *prevLast);
  const QString cached = mapread::textOr(mapread::present(copy, "ui_cached_preview")).trimmed();
  const QString heldCached = mapread::textOr(mapread::present(previous, "ui_cached_preview")).trimmed();
  if (cached.isEmpty() && !heldCached.isEmpty()) {
    copy["ui_cached_preview"] = previous["ui_cached_preview"];
    copy["ui_cached_preview_identity"] = previous.value("ui_cached_preview_identity", Json());
  }
  const auto found = copy.find("members");
  Json* members = found != copy.end() ? &*found : nullptr;
  const Json* heldMembers = mapread::present(previous, "members");
  if (members && heldMembers && members->is_array() && heldMembers->is_array()) {
    std::unordered_map<int64_t, const Json*> byUser;
    QHash<QString, const Json*> bySlot;
    for (const Json& m : *heldMembers) {
      if (!m.is_object()) continue;
      if (const std::optional<int64_t> uid = refreshIntOf(m, {"user_id", "id", "userId"})) byUser[*uid] = &m;
      const QString slot = mapread::textOr(mapread::firstPresent(m, {"slot_id", "slotId"})).toUpper();
      if (!slot.isEmpty()) bySlot.insert(slot, &m);
    }
    // Members are completed where they stand: most already carry what the held ones know, and
    // copying every member of thousands of chats only to compare them holds the thread.
    for (Json& m : *members) {
      if (!m.is_object()) continue;
      const Json* match = nullptr;
      if (const std::optional<int64_t> uid = refreshIntOf(m, {"user_id", "id", "userId"})) {
        const auto found = byUser.find(*uid);
        if (found != byUser.end()) match = found->second;
      } else {
        const QString slot = mapread::textOr(mapread::firstPresent(m, {"slot_id", "slotId"})).toUpper();
        if (!slot.isEmpty()) match = bySlot.value(slot, nullptr);
      }
      if (match) addHeldPresence(m, *match);
    }
  }
}

void ChatListSync::addHeldPresence(Json& member, const Json& held) {
  // Each check reads only keys that the steps before it do not add.
  if (!mapread::has(member, "is_online") && !mapread::has(member, "isOnline") &&
      (mapread::has(held, "is_online") || mapread::has(held, "isOnline")))
    member["is_online"] = mapread::isTrue(held, "is_online") || mapread::isTrue(held, "isOnline");
  if (!mapread::present(member, "last_seen_at") && !mapread::present(member, "lastSeenAt")) {
    if (const Json* seen = mapread::firstPresent(held, {"last_seen_at", "lastSeenAt"})) member["last_seen_at"] = *seen;
  }
  if (!mapread::present(member, "slot_id") && !mapread::present(member, "slotId")) {
    if (const Json* slot = mapread::firstPresent(held, {"slot_id", "slotId"})) member["slot_id"] = *slot;
  }
}

// --- auxiliary refresh -------------------------------------------------------------------------

bool ChatListSync::shouldDeferAuxiliary() const {
  const std::optional<int64_t> opened = _ports.openedChat ? _ports.openedChat() : std::nullopt;
  return opened && *opened > 0 && !_parts.store.empty();
}

void ChatListSync::scheduleDeferredAuxiliary(std::chrono::milliseconds delay) {
  if (_parts.life.disposed) return;
  const int generation = _parts.life.generation;
  _auxRefreshTimer.start(delay, [this, generation]() {
    if (_parts.life.current(generation)) runDeferredAuxiliary(QPointer<ChatListSync>(this), generation);
  });
}

QCoro::Task<void> ChatListSync::runDeferredAuxiliary(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation) || self->_auxRefreshRunning) co_return;
  if (self->keyboardOpen()) {
    self->scheduleDeferredAuxiliary(450ms);
    co_return;
  }
  if (self->_refreshInFlight) {
    self->scheduleDeferredAuxiliary(350ms);
    co_return;
  }
  self->_auxRefreshRunning = true;
  try {
    co_await refreshAuxiliary(self, generation);
    if (self && self->_parts.life.current(generation)) self->schedulePersist(120ms);
  } catch (...) {
    const QString error = refreshErrorText(std::current_exception());
    if (self) self->_log.fine(QStringLiteral("deferred auxiliary refresh skipped: %1").arg(error));
  }
  if (self && self->_parts.life.current(generation)) self->_auxRefreshRunning = false;
}

void ChatListSync::landAuxiliary() {
  // The maps a step wrote are built again; so is every built row whose other inputs (contacts,
  // key states, modes, folders) the step changed, and only those that then look different.
  ChatListStore& store = _parts.store;
  std::unordered_set<int64_t> written;
  if (_auxiliaryDepth > 0) {
    written = store.takeWrites();
    store.trackWrites();
  }
  bool changed = false;
  if (!written.empty()) {
    _auxiliaryWrote = true;
    store.sort();
    _parts.rows.rebuildRowsOf(written);
    changed = true;
  }
  if (_parts.rows.refreshBuiltRows()) changed = true;
  if (changed) _ports.notifyNow();
}

QCoro::Task<void> ChatListSync::refreshAuxiliary(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  if (self->callInProgress()) {
    self->_log.fine(QStringLiteral("active call: deferring chat-list auxiliary refresh to protect call media"));
    co_await self->_parts.previews.decryptInBackground(false, 3);
    co_return;
  }
  if (self->_auxiliaryDepth++ == 0) {
    self->_auxiliaryWrote = false;
    self->_parts.store.trackWrites();
  }
  // The steps are sent side by side: none waits for another's round trip.
  auto failure = std::make_shared<std::exception_ptr>();
  QCoro::Task<void> calls = auxiliaryCalls(self, generation, failure);
  QCoro::Task<void> contacts = auxiliaryContacts(self, generation, failure);
  QCoro::Task<void> keys = auxiliaryKeys(self, generation, failure);
  QCoro::Task<void> previews = auxiliaryPreviews(self, generation, failure);
  QCoro::Task<void> folders = auxiliaryFolders(self, generation, failure);
  co_await calls;
  co_await contacts;
  co_await keys;
  co_await previews;
  co_await folders;
  // A run of an older account's list leaves the count to the new one's (an account switch reset it).
  if (!self || !self->_parts.life.current(generation)) co_return;
  // The last run to end lands what is still unseen, then the writes are no longer tracked.
  if (self->_auxiliaryDepth == 1) self->landAuxiliary();
  self->_auxiliaryDepth = std::max(0, self->_auxiliaryDepth - 1);
  if (self->_auxiliaryDepth == 0) self->_parts.store.takeWrites();
  // The first step that failed goes to the caller; the others' answers stand.
  if (*failure) std::rethrow_exception(*failure);
}

QCoro::Task<void> ChatListSync::auxiliaryCalls(QPointer<ChatListSync> self, int generation,
                                               std::shared_ptr<std::exception_ptr> failure) {
  if (!self->isRefreshDue(self->_lastCallsRefreshAtMs, 8s)) co_return;
  try {
    co_await self->_parts.calls.mergeFromServer();
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_lastCallsRefreshAtMs = self->nowMs();
    self->landAuxiliary();
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

QCoro::Task<void> ChatListSync::auxiliaryContacts(QPointer<ChatListSync> self, int generation,
                                                  std::shared_ptr<std::exception_ptr> failure) {
  try {
    try {
      co_await self->_parts.contacts.syncWithServer();
    } catch (...) {
      const QString error = refreshErrorText(std::current_exception());
      if (self) self->_log.fine(QStringLiteral("contacts sync skipped during staged refresh: %1").arg(error));
    }
    if (!self || !self->_parts.life.current(generation)) co_return;
    co_await self->loadContactsLocalOnly(false);
    if (!self || !self->_parts.life.current(generation)) co_return;
    // The names, avatars and online states the rows read from the contact book.
    self->landAuxiliary();
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

QCoro::Task<void> ChatListSync::auxiliaryKeys(QPointer<ChatListSync> self, int generation,
                                              std::shared_ptr<std::exception_ptr> failure) {
  try {
    bool statusesRan = false;
    if (!self->_parts.badges.hasKeyStates() || self->isRefreshDue(self->_lastMemberStatusesAtMs, 20s)) {
      co_await self->_parts.badges.loadMemberStatuses();
      if (!self || !self->_parts.life.current(generation)) co_return;
      self->_lastMemberStatusesAtMs = self->nowMs();
      statusesRan = true;
      self->landAuxiliary();
    }
    if (!self->_parts.badges.hasModes() || statusesRan || self->isRefreshDue(self->_lastEncryptionModesAtMs, 30s)) {
      co_await self->_parts.badges.resolveModes(false);
      if (!self || !self->_parts.life.current(generation)) co_return;
      self->_lastEncryptionModesAtMs = self->nowMs();
      self->landAuxiliary();
      // What the badges read is stored with the list when it changed: the next start draws them as
      // they stand.
      if (self->badgesChangedSinceStored()) self->scheduleFactsPersist();
    }
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

QCoro::Task<void> ChatListSync::auxiliaryPreviews(QPointer<ChatListSync> self, int generation,
                                                  std::shared_ptr<std::exception_ptr> failure) {
  try {
    co_await self->_parts.previews.decryptInBackground(false, 14);
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->landAuxiliary();
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

QCoro::Task<void> ChatListSync::auxiliaryFolders(QPointer<ChatListSync> self, int generation,
                                                 std::shared_ptr<std::exception_ptr> failure) {
  if (!self->_parts.folders.folders().empty() && !self->isRefreshDue(self->_lastFoldersRefreshAtMs, 30s)) co_return;
  try {
    co_await self->_parts.folders.refreshFolders();
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_lastFoldersRefreshAtMs = self->nowMs();
    self->landAuxiliary();
  } catch (...) {
    if (!*failure) *failure = std::current_exception();
  }
}

// --- keyboard ----------------------------------------------------------------------------------

void ChatListSync::deferRefreshUntilKeyboardHidden() {
  if (_keyboardDeferArmed || !_parts.keyboard) return;
  _keyboardDeferArmed = true;
  _keyboardDeferTimer.cancel();
  disconnect(_keyboardListener);
  _keyboardListener = connect(_parts.keyboard, &ChatListKeyboard::openChanged, this, [this](bool open) {
    if (_parts.life.disposed || open) return;
    _keyboardDeferTimer.start(220ms, [this]() {
      if (_parts.life.disposed) return;
      _keyboardDeferArmed = false;
      if (keyboardOpen())
        deferRefreshUntilKeyboardHidden();
      else
        scheduleRefresh(220ms);
    });
  });
}

}  // namespace tamrix
