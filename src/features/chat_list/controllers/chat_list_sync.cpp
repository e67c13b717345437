#include "features/chat_list/controllers/chat_list_sync.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat_list/controllers/chat_list_folders.h"
#include "features/chat_list/controllers/chat_list_previews.h"
#include "features/chat_list/controllers/chat_list_row_builder.h"
#include "features/chat_list/controllers/chat_list_row_set.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "logging/perf_trace.h"
#include "platform/process/freed_heap.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <unordered_map>
#include <unordered_set>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

QString loaderErrorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace

ChatListSync::ChatListSync(Parts parts, Ports ports, QObject* parent)
    : QObject(parent),
      _parts(parts),
      _ports(std::move(ports)),
      _refreshDebounceTimer(parts.clock, this),
      _keyboardDeferTimer(parts.clock, this),
      _auxRefreshTimer(parts.clock, this),
      _cachePersistTimer(parts.clock, this),
      _restTimer(parts.clock, this),
      _storedRestTimer(parts.clock, this) {}

int64_t ChatListSync::nowMs() const { return _parts.clock.monotonicMs(); }

void ChatListSync::hydrate(const Json& chat) {
  _parts.rowBuilder.hydrateTitle(chat);
  _parts.previews.hydratePreview(chat);
}

void ChatListSync::cancel(bool forAccount) {
  for (ChatListTimer* timer : {&_refreshDebounceTimer, &_keyboardDeferTimer, &_auxRefreshTimer, &_cachePersistTimer,
                               &_restTimer, &_storedRestTimer})
    timer->cancel();
  disconnect(_keyboardListener);
  if (!forAccount) return;
  // The new account's list is read whole (`reloadForAccount`).
  _holdingHead = false;
  _restPending = false;
  _storedRestPending = false;
  _cachePersistPending = false;
  _refreshInFlight = false;
  _refreshRerunRequested = false;
  _auxRefreshRunning = false;
  _keyboardDeferArmed = false;
  _lastRefreshStartedAtMs.reset();
  _lastCallsRefreshAtMs.reset();
  _lastMemberStatusesAtMs.reset();
  _lastEncryptionModesAtMs.reset();
  _lastFoldersRefreshAtMs.reset();
  _serverListCommitted = false;
  _factsPersistPending = false;
  _storedSources.clear();
  _storedSourcesRead = false;
  if (_auxiliaryDepth > 0) _parts.store.takeWrites();
  _auxiliaryDepth = 0;
  _status = ChatListStatus::loading;
}

// --- first load ------------------------------------------------------------------------------

QCoro::Task<void> ChatListSync::start() {
  QPointer<ChatListSync> self(this);
  const int generation = _parts.life.generation;
  co_await startRun(self, generation);
}

QCoro::Task<void> ChatListSync::startRun(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  PerfTrace::start(QStringLiteral("chat_list_init"));
  self->_parts.rowBuilder.startStartupFreeze();
  self->_status = ChatListStatus::loading;
  self->_ports.notify();
  try {
    self->_parts.cache.loadNamesCache();
    // The rows read the badges' inputs as they were stored: the stored rows are drawn as they will
    // stay.
    self->adoptStoredFacts();
    // With a stored head the first screen comes from it alone; the whole list is read after the
    // list was shown. Without one, the cached list and the local contacts load side by side; each
    // rebuilds the rows.
    const bool head = self->_parts.headFirst && self->showStoredHead();
    if (!head) {
      [](QPointer<ChatListSync> s) -> QCoro::Task<void> {
        if (s) co_await s->loadStoredList();
      }(self);
    }
    co_await self->loadContactsLocalOnly();
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_ports.subscribe();
    self->_status = ChatListStatus::loaded;
    self->_ports.notify();
    const int count = static_cast<int>(self->_parts.store.size());
    const char* source = count > 0 ? "cache" : "empty";
    if (head) source = "head";
    PerfTrace::end(QStringLiteral("chat_list_init"), Json{{"chat_count", count}, {"source", source}});
    if (self->_holdingHead)
      self->holdRestUntilShown();
    else
      self->refreshInBackground();
    self->_parts.folders.refreshInvites();
  } catch (...) {
    const QString error = loaderErrorText(std::current_exception());
    if (!self) co_return;
    self->_log.severe(QStringLiteral("Error loading chats"), error);
    self->_status = ChatListStatus::error;
    PerfTrace::end(QStringLiteral("chat_list_init"), Json{{"error", toStd(error)}});
  }
  if (self) self->_ports.notify();
}

QCoro::Task<void> ChatListSync::loadStoredList() {
  QPointer<ChatListSync> self(this);
  const int generation = _parts.life.generation;
  PerfTrace::start(QStringLiteral("chat_list_cache_load"));
  try {
    std::optional<LocalCacheService::MessageList> cached = co_await _parts.cache.getCachedChatsAsync();
    if (!self || !self->_parts.life.current(generation)) co_return;
    // The decode runs beside the first refresh and may end after it: the server's list stays, but
    // the previews this device decrypted before still stand for its encrypted last messages (else
    // they would show as encrypted until decrypted again).
    if (cached && !cached->empty() && self->_serverListCommitted) {
      const std::vector<int64_t> adopted = self->_parts.previews.adoptStored(*cached);
      if (!adopted.empty()) {
        self->_parts.rows.rebuildRowsOf(std::unordered_set<int64_t>(adopted.begin(), adopted.end()));
        self->_ports.notify();
        self->_log.info(
            QStringLiteral("📦 ChatListController: превью из кэша после списка сервера (%1 чатов)").arg(adopted.size()));
      }
    }
    if (!cached || cached->empty() || self->_serverListCommitted) {
      PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"count", 0}});
      co_return;
    }
    if (_holdingHead) {
      mergeStoredIntoHead(std::move(*cached));
    } else {
      _parts.store.hold(
          std::move(*cached),
          [this](size_t, Json& chat) {
            hydrate(chat);
            _parts.previews.updatePreviewText(chat, true);
          },
          true);
    }
    _parts.store.sort();
    _parts.rows.rebuildAll();
    _ports.notify();
    const int count = static_cast<int>(_parts.store.size());
    PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"count", count}});
    _log.info(QStringLiteral("📦 ChatListController: показан кэш (%1 чатов)").arg(count));
    _parts.badges.resolveModes();
    _parts.previews.decryptInBackground();
  } catch (...) {
    const QString error = loaderErrorText(std::current_exception());
    PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"error", toStd(error)}});
    if (self) self->_log.warning(QStringLiteral("Failed to load chats cache"), error);
  }
}

bool ChatListSync::showStoredHead() {
  std::optional<LocalCacheService::MessageList> head = _parts.cache.getCachedChatHead();
  if (!head || head->empty()) return false;
  _storedHeadIds.clear();
  _holdingHead = true;
  _parts.store.hold(std::move(*head), [this](size_t, Json& chat) {
    hydrate(chat);
    _parts.previews.updatePreviewText(chat, true);
    if (const std::optional<int64_t> chatId = HeldChat::idOf(chat)) _storedHeadIds.insert(*chatId);
  });
  _parts.store.sort();
  _parts.rows.rebuildAll();
  _ports.notify();
  _log.info(QStringLiteral("📦 ChatListController: показано начало кэша (%1 чатов)").arg(_parts.store.size()));
  return true;
}

void ChatListSync::mergeStoredIntoHead(std::vector<Json> stored) {
  const ChatListStore& store = _parts.store;
  std::unordered_map<int64_t, size_t> held;
  for (size_t i = 0; i < store.size(); ++i) {
    if (const std::optional<int64_t> chatId = store.at(i).id()) held.emplace(*chatId, i);
  }
  std::vector<bool> placed(store.size(), false);
  std::vector<Json> merged;
  merged.reserve(stored.size() + store.size());
  // A held chat stands in the merged list as a null and its position here; it is read back only
  // when its turn to be held comes.
  std::vector<std::optional<size_t>> fromHead;
  fromHead.reserve(stored.size() + store.size());
  for (Json& chat : stored) {
    const std::optional<int64_t> chatId = HeldChat::idOf(chat);
    const auto it = chatId ? held.find(*chatId) : held.end();
    if (it != held.end()) {
      if (!placed[it->second]) {
        merged.emplace_back();
        fromHead.push_back(it->second);
      }
      placed[it->second] = true;
      continue;
    }
    if (chatId && _storedHeadIds.count(*chatId)) continue;
    merged.push_back(std::move(chat));
    fromHead.push_back(std::nullopt);
  }
  // A chat that came since the head was shown and that the stored list does not have yet stays.
  for (size_t i = 0; i < store.size(); ++i) {
    if (placed[i]) continue;
    merged.emplace_back();
    fromHead.push_back(i);
  }
  stored.clear();
  _parts.store.hold(
      std::move(merged),
      [this, &fromHead](size_t i, Json& chat) {
        if (fromHead[i]) {
          chat = _parts.store.at(*fromHead[i]).map();
          return;
        }
        hydrate(chat);
        _parts.previews.updatePreviewText(chat, true);
      },
      true);
  _holdingHead = false;
  _storedHeadIds.clear();
}

void ChatListSync::holdRestUntilShown() {
  _restPending = true;
  if (_shown) {
    restOfStart(QPointer<ChatListSync>(this), _parts.life.generation);
    return;
  }
  const int generation = _parts.life.generation;
  _restTimer.start(kRestWait, [this, generation] {
    if (!_parts.life.current(generation) || !_restPending) return;
    _log.info(
        QStringLiteral("📦 ChatListController: список не показан за %1 мс, читаем весь кэш").arg(kRestWait.count()));
    restOfStart(QPointer<ChatListSync>(this), generation);
  });
}

void ChatListSync::listShown() {
  if (_shown) return;
  _shown = true;
  if (!_restPending || _parts.life.disposed) return;
  // After the frame that showed the rows, not inside its callbacks.
  QPointer<ChatListSync> self(this);
  const int generation = _parts.life.generation;
  QMetaObject::invokeMethod(
      this, [self, generation] { restOfStart(self, generation); }, Qt::QueuedConnection);
}

QCoro::Task<void> ChatListSync::restOfStart(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation) || !self->_restPending) co_return;
  self->_restPending = false;
  self->_restTimer.cancel();
  if (self->_holdingHead) {
    // The server's list stands for the whole list when it comes: the stored one is read only if it
    // does not come soon, or does not come at all.
    self->_storedRestPending = true;
    self->_storedRestTimer.start(kStoredRestWait, [self, generation] { readStoredRest(self, generation); });
    self->refreshInBackground();
    co_return;
  }
  co_await self->loadStoredList();
  if (!self || !self->_parts.life.current(generation)) co_return;
  if (self->_cachePersistPending)
    self->schedulePersist();
  else if (self->_factsPersistPending)
    self->scheduleFactsPersist();
  self->refreshInBackground();
}

QCoro::Task<void> ChatListSync::readStoredRest(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation) || !self->_storedRestPending) co_return;
  self->_storedRestPending = false;
  self->_storedRestTimer.cancel();
  if (!self->_holdingHead) co_return;
  self->_log.info(QStringLiteral("📦 ChatListController: списка сервера нет, читаем весь кэш"));
  co_await self->loadStoredList();
  if (!self || !self->_parts.life.current(generation)) co_return;
  // A stored list that could not be read leaves the head as the list, and its writes held, until
  // the server's list replaces it.
  if (self->_cachePersistPending)
    self->schedulePersist();
  else if (self->_factsPersistPending)
    self->scheduleFactsPersist();
}

QCoro::Task<void> ChatListSync::loadContactsLocalOnly(bool rebuildRows) {
  QPointer<ChatListSync> self(this);
  const int generation = _parts.life.generation;
  try {
    std::vector<Contact> contacts = co_await _parts.contacts.loadLocalContacts();
    if (!self || !self->_parts.life.current(generation)) co_return;
    _parts.rowBuilder.setContactNames(ChatNameHelper::buildContactsMap(contacts));
    if (rebuildRows) _parts.rows.rebuildAll();
  } catch (...) {
    const QString error = loaderErrorText(std::current_exception());
    if (self) self->_log.warning(QStringLiteral("Failed to load local contacts"), error);
  }
}

void ChatListSync::schedulePersist(std::chrono::milliseconds delay) {
  if (_parts.life.disposed) return;
  _cachePersistPending = true;
  const int generation = _parts.life.generation;
  _cachePersistTimer.start(delay, [this, generation]() {
    // A write of an older account's list never lands in the new account's slot.
    if (_parts.life.current(generation)) writePending();
  });
}

void ChatListSync::scheduleFactsPersist(std::chrono::milliseconds delay) {
  if (_parts.life.disposed) return;
  _factsPersistPending = true;
  // A write of the list due anyway takes the facts with it.
  if (_cachePersistTimer.armed()) return;
  const int generation = _parts.life.generation;
  _cachePersistTimer.start(delay, [this, generation]() {
    if (_parts.life.current(generation)) writePending();
  });
}

void ChatListSync::writePending() {
  if (!_cachePersistPending && !_factsPersistPending) return;
  // Only the head is held: written now it would stand for the whole list. The write waits for
  // the whole list.
  if (_holdingHead) return;
  const bool list = _cachePersistPending;
  _cachePersistPending = false;
  _factsPersistPending = false;
  try {
    const ChatListStore& store = _parts.store;
    bool written = !list;
    // Read back one map at a time: the text is written map by map, with no tree of the whole list.
    if (list && _parts.cache.cacheChats(store.size(), [&store](size_t i) { return store.at(i).map(); })) {
      written = true;
      const size_t count = std::min(store.size(), kStoredHeadSize);
      std::vector<Json> head;
      head.reserve(count);
      for (size_t i = 0; i < count; ++i) head.push_back(store.at(i).map());
      _parts.cache.cacheChatHead(head);
    }
    if (written) writeStoredFacts();
  } catch (...) {
    _log.fine(QStringLiteral("cacheChats skipped: %1").arg(loaderErrorText(std::current_exception())));
  }
  releaseFreedHeap();
}

void ChatListSync::adoptStoredFacts() {
  _storedSources.clear();
  _storedSourcesRead = false;
  _storedBadgesDigest.reset();
  if (const std::optional<Json> badges = _parts.cache.getCachedChatListFacts(QString::fromLatin1(kBadgesFacts))) {
    _parts.badges.adoptStored(*badges);
    _storedBadgesDigest = badgesDigest(_parts.badges.storedForm());
  }
}

size_t ChatListSync::badgesDigest(const Json& form) { return std::hash<std::string>{}(form.dump()); }

bool ChatListSync::badgesChangedSinceStored() const {
  return _storedBadgesDigest != badgesDigest(_parts.badges.storedForm());
}

void ChatListSync::readStoredSources() {
  if (_storedSourcesRead) return;
  _storedSourcesRead = true;
  const std::optional<Json> sources = _parts.cache.getCachedChatListFacts(QString::fromLatin1(kSourcesFacts));
  if (!sources || !sources->is_array()) return;
  _storedSources.reserve(sources->size());
  for (const Json& source : *sources) {
    if (!source.is_array() || source.size() != 2 || !source[1].is_string()) continue;
    if (const std::optional<int64_t> id = safeInt(source[0]))
      _storedSources.emplace_back(*id, source[1].get<std::string>());
  }
}

void ChatListSync::writeStoredFacts() {
  const Json badges = _parts.badges.storedForm();
  _storedBadgesDigest = badgesDigest(badges);
  _parts.cache.cacheChatListFacts(QString::fromLatin1(kBadgesFacts), badges);
  Json sources = Json::array();
  for (const HeldChat& chat : _parts.store.chats()) {
    if (chat.id()) sources.push_back(Json::array({*chat.id(), chat.source()}));
  }
  _parts.cache.cacheChatListFacts(QString::fromLatin1(kSourcesFacts), sources);
}

void ChatListSync::releaseFreedHeap() {
  // The write ends a burst: a list of thousands of chats parsed, merged, built into rows and
  // written again leaves tens of megabytes freed between blocks that stay. At most once in a
  // while, so a run of edits does not walk the heap each time.
  const int64_t now = nowMs();
  if (_lastHeapReleaseMs && now - *_lastHeapReleaseMs < kHeapReleaseIntervalMs) return;
  _lastHeapReleaseMs = now;
  const int64_t given = platform::FreedHeap::release();
  _log.fine(QStringLiteral("heap release: %1 KB given back").arg(given / 1024));
}

// --- account switch ----------------------------------------------------------------------------

void ChatListSync::reloadForAccount() { accountRun(QPointer<ChatListSync>(this), _parts.life.generation); }

QCoro::Task<void> ChatListSync::accountRun(QPointer<ChatListSync> self, int generation) {
  if (!self || !self->_parts.life.current(generation)) co_return;
  try {
    self->adoptStoredFacts();
    co_await self->loadStoredList();
    if (!self || !self->_parts.life.current(generation)) co_return;
    co_await self->loadContactsLocalOnly();
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_parts.rows.rebuildAll();
    self->_status = ChatListStatus::loaded;
    self->_ports.notifyNow();
    self->refreshInBackground();
    self->_parts.folders.refreshInvites();
  } catch (...) {
    const QString error = loaderErrorText(std::current_exception());
    if (!self || !self->_parts.life.current(generation)) co_return;
    self->_log.severe(QStringLiteral("account switch reload error"), error);
    self->_status = ChatListStatus::error;
    self->_ports.notifyNow();
  }
}

}  // namespace tamrix
