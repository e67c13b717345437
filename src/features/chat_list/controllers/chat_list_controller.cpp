#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/chat/chat_service.h"
#include "platform/freed_heap.h"
#include "platform/host_channel.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/logging/perf_trace.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QCoroFuture>
#include <QVariantMap>
#include <QtConcurrent>

#include <algorithm>
#include <unordered_map>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

QString listErrorText(const std::exception_ptr& error) { return ApiService::errorText(error); }

// The host's answer is not waited for and its failure is of no interest to the list.
QCoro::Task<void> invokeIgnoringFailure(QPointer<platform::HostChannel> host, QString method, QVariant arguments) {
  if (!host) co_return;
  try {
    auto invoking = host->invoke(QString::fromLatin1(ChatListController::kHostChannel), method, arguments);
    co_await invoking;
  } catch (...) {
  }
}

}  // namespace

namespace {

// The contact keys stored on this device come from the service graph; a list built without them
// is a wiring fault, named at construction.
E2eSecretStore& requiredKeyStore(E2eSecretStore* store) {
  if (!store) throw AppException(QStringLiteral("ChatListController: не передан keyStore"));
  return *store;
}

}  // namespace

ChatListController::ChatListController(Services services, QObject* parent)
    : QObject(parent),
      _api(services.api),
      _identity(services.identity),
      _chat(services.chat),
      _contacts(services.contacts),
      _decrypt(services.decrypt),
      _cache(services.cache),
      _clock(services.clock),
      _unread(services.unread),
      _host(services.host),
      _calls(services.calls),
      _keyboard(services.keyboard),
      _contactKeys(requiredKeyStore(services.keyStore)),
      _accountEpoch(services.accountSwitchEpoch),
      _headFirst(services.headFirst) {
  if (_calls) {
    // A call the call session cleaned up leaves its row.
    _callChatSyncSubscription = connect(_calls, &ChatListCallState::callChatSync, this,
                                        [this](const CallChatSyncEvent& event) { _handleCallChatSyncEvent(event); });
  }
}

ChatListController::~ChatListController() {
  if (!_disposed) dispose();
}

int64_t ChatListController::_nowMs() const { return _clock.monotonicMs(); }

QDateTime ChatListController::_nowLocal() const { return _clock.nowUtc().toLocalTime(); }

ClockTimer* ChatListController::_timer(ClockTimer*& slot, std::chrono::milliseconds delay,
                                       std::function<void()> onExpiry) {
  _cancel(slot);
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  ClockTimer** where = &slot;
  connect(timer, &ClockTimer::timeout, this, [timer, where, onExpiry = std::move(onExpiry)]() {
    if (*where == timer) *where = nullptr;
    timer->deleteLater();
    onExpiry();
  });
  slot = timer;
  timer->start(delay);
  return timer;
}

void ChatListController::_cancel(ClockTimer*& slot) {
  if (!slot) return;
  slot->stop();
  slot->deleteLater();
  slot = nullptr;
}

void ChatListController::startStartupFreezeForTest() { _startupUiFreezeUntilMs = _nowMs() + 3000; }

// --- first load ------------------------------------------------------------------------------

QCoro::Task<void> ChatListController::init() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  co_await _initRun(self, generation);
}

QCoro::Task<void> ChatListController::_initRun(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation)) co_return;
  PerfTrace::start(QStringLiteral("chat_list_init"));
  self->_startupUiFreezeUntilMs = self->_nowMs() + 3000;
  self->_status = ChatListStatus::loading;
  self->notifyListeners();
  try {
    self->_cache.loadNamesCache();
    // With a stored head the first screen comes from it alone; the whole list is read after the
    // list was shown. Without one, the cached list and the local contacts load side by side; each
    // rebuilds the rows.
    const bool head = self->_headFirst && self->_showStoredHead();
    if (!head) {
      [](QPointer<ChatListController> s) -> QCoro::Task<void> {
        if (s) co_await s->_loadChatsFromCacheIfAvailable();
      }(self);
    }
    co_await self->_loadContactsLocalOnly();
    if (!self || !self->_current(generation)) co_return;
    self->_subscribeToEvents();
    self->_status = ChatListStatus::loaded;
    self->notifyListeners();
    const int count = static_cast<int>(self->_chats.size());
    const char* source = count > 0 ? "cache" : "empty";
    if (head) source = "head";
    PerfTrace::end(QStringLiteral("chat_list_init"), Json{{"chat_count", count}, {"source", source}});
    if (self->_holdingHead)
      self->_holdRestUntilShown();
    else
      self->_refreshInBackground();
    self->refreshInvites();
  } catch (...) {
    const QString error = listErrorText(std::current_exception());
    if (!self) co_return;
    self->_log.severe(QStringLiteral("Error loading chats"), error);
    self->_status = ChatListStatus::error;
    PerfTrace::end(QStringLiteral("chat_list_init"), Json{{"error", toStd(error)}});
  }
  if (self) self->notifyListeners();
}

QCoro::Task<void> ChatListController::_loadChatsFromCacheIfAvailable() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  PerfTrace::start(QStringLiteral("chat_list_cache_load"));
  try {
    std::optional<LocalCacheService::MessageList> cached = co_await _cache.getCachedChatsAsync();
    if (!self || !self->_current(generation)) co_return;
    // The decode runs beside the first refresh and may end after it: the server's list stays.
    if (!cached || cached->empty() || self->_serverListCommitted) {
      PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"count", 0}});
      co_return;
    }
    if (_holdingHead) {
      _mergeStoredIntoHead(std::move(*cached));
    } else {
      _holdChats(
          std::move(*cached),
          [this](size_t, Json& chat) {
            _hydrateStableUiCacheFromChat(chat);
            _updatePreviewText(chat, true);
          },
          true);
    }
    _sortChats();
    _rebuildViewModels();
    notifyListeners();
    const int count = static_cast<int>(_chats.size());
    PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"count", count}});
    _log.info(QStringLiteral("📦 ChatListController: показан кэш (%1 чатов)").arg(count));
    _resolveChatEncryptionModes();
    _decryptLastMessagesInBackground();
  } catch (...) {
    const QString error = listErrorText(std::current_exception());
    PerfTrace::end(QStringLiteral("chat_list_cache_load"), Json{{"error", toStd(error)}});
    if (self) self->_log.warning(QStringLiteral("Failed to load chats cache"), error);
  }
}

bool ChatListController::_showStoredHead() {
  std::optional<LocalCacheService::MessageList> head = _cache.getCachedChatHead();
  if (!head || head->empty()) return false;
  _storedHeadIds.clear();
  _holdingHead = true;
  _holdChats(std::move(*head), [this](size_t, Json& chat) {
    _hydrateStableUiCacheFromChat(chat);
    _updatePreviewText(chat, true);
    const Json* id = mapread::present(chat, "id");
    if (const std::optional<int64_t> chatId = id ? safeInt(*id) : std::nullopt) _storedHeadIds.insert(*chatId);
  });
  _sortChats();
  _rebuildViewModels();
  notifyListeners();
  _log.info(QStringLiteral("📦 ChatListController: показано начало кэша (%1 чатов)").arg(_chats.size()));
  return true;
}

void ChatListController::_mergeStoredIntoHead(std::vector<Json> stored) {
  std::unordered_map<int64_t, size_t> held;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (const std::optional<int64_t> chatId = _chats[i].id()) held.emplace(*chatId, i);
  }
  std::vector<bool> placed(_chats.size(), false);
  std::vector<Json> merged;
  merged.reserve(stored.size() + _chats.size());
  // A held chat stands in the merged list as a null and its position here; it is read back only
  // when its turn to be held comes.
  std::vector<std::optional<size_t>> fromHead;
  fromHead.reserve(stored.size() + _chats.size());
  for (Json& chat : stored) {
    const Json* id = mapread::present(chat, "id");
    const std::optional<int64_t> chatId = id ? safeInt(*id) : std::nullopt;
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
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (placed[i]) continue;
    merged.emplace_back();
    fromHead.push_back(i);
  }
  stored.clear();
  _holdChats(
      std::move(merged),
      [this, &fromHead](size_t i, Json& chat) {
        if (fromHead[i]) {
          chat = _chats[*fromHead[i]].map();
          return;
        }
        _hydrateStableUiCacheFromChat(chat);
        _updatePreviewText(chat, true);
      },
      true);
  _holdingHead = false;
  _storedHeadIds.clear();
}

void ChatListController::_holdRestUntilShown() {
  _restPending = true;
  if (_shown) {
    _restOfStart(QPointer<ChatListController>(this), _generation);
    return;
  }
  const int generation = _generation;
  _timer(_restTimer, kRestWait, [this, generation] {
    if (!_current(generation) || !_restPending) return;
    _log.info(
        QStringLiteral("📦 ChatListController: список не показан за %1 мс, читаем весь кэш").arg(kRestWait.count()));
    _restOfStart(QPointer<ChatListController>(this), generation);
  });
}

void ChatListController::listShown() {
  if (_shown) return;
  _shown = true;
  if (!_restPending || _disposed) return;
  // After the frame that showed the rows, not inside its callbacks.
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  QMetaObject::invokeMethod(
      this, [self, generation] { _restOfStart(self, generation); }, Qt::QueuedConnection);
}

QCoro::Task<void> ChatListController::_restOfStart(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation) || !self->_restPending) co_return;
  self->_restPending = false;
  self->_cancel(self->_restTimer);
  if (self->_holdingHead) {
    // The server's list stands for the whole list when it comes: the stored one is read only if it
    // does not come soon, or does not come at all.
    self->_storedRestPending = true;
    self->_timer(self->_storedRestTimer, kStoredRestWait, [self, generation] { _readStoredRest(self, generation); });
    self->_refreshInBackground();
    co_return;
  }
  co_await self->_loadChatsFromCacheIfAvailable();
  if (!self || !self->_current(generation)) co_return;
  if (self->_cachePersistPending) self->_scheduleChatsCachePersist();
  self->_refreshInBackground();
}

QCoro::Task<void> ChatListController::_readStoredRest(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation) || !self->_storedRestPending) co_return;
  self->_storedRestPending = false;
  self->_cancel(self->_storedRestTimer);
  if (!self->_holdingHead) co_return;
  self->_log.info(QStringLiteral("📦 ChatListController: списка сервера нет, читаем весь кэш"));
  co_await self->_loadChatsFromCacheIfAvailable();
  if (!self || !self->_current(generation)) co_return;
  // A stored list that could not be read leaves the head as the list, and its writes held, until
  // the server's list replaces it.
  if (self->_cachePersistPending) self->_scheduleChatsCachePersist();
}

QCoro::Task<void> ChatListController::_loadContactsLocalOnly(bool rebuildViewModels) {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  try {
    std::vector<Contact> contacts = co_await _contacts.loadLocalContacts();
    if (!self || !self->_current(generation)) co_return;
    _contactNames = ChatNameHelper::buildContactsMap(contacts);
    if (rebuildViewModels) _rebuildViewModels();
  } catch (...) {
    const QString error = listErrorText(std::current_exception());
    if (self) self->_log.warning(QStringLiteral("Failed to load local contacts"), error);
  }
}

// --- order and search --------------------------------------------------------------------------

std::optional<QDateTime> ChatListController::_extractSortTimestamp(const Json& chat) const {
  const Json* value = nullptr;
  const Json* last = mapread::present(chat, "last_message");
  if (last && last->is_object()) value = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  if (!value) value = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  return _parseChatTimestamp(value);
}

namespace {

bool sameRaw(const Json& held, const Json* value) { return value ? held == *value : held.is_null(); }

std::optional<int64_t> msOf(const std::optional<QDateTime>& time) {
  return time ? std::optional<int64_t>(time->toMSecsSinceEpoch()) : std::nullopt;
}

bool sortsBefore(const ChatListController::SortKey& x, const ChatListController::SortKey& y) {
  if (x.pinned.has_value() != y.pinned.has_value()) return x.pinned.has_value();
  if (x.pinned && *x.pinned != *y.pinned) return *x.pinned > *y.pinned;
  if (x.activity.has_value() != y.activity.has_value()) return x.activity.has_value();
  if (x.activity && *x.activity != *y.activity) return *x.activity > *y.activity;
  return x.id > y.id;
}

}  // namespace

ChatListController::SortKey ChatListController::_sortKeyOf(const Json& chat) {
  const Json* idValue = mapread::present(chat, "id");
  const int64_t id = idValue ? safeInt(*idValue).value_or(0) : 0;
  const Json* pinned = mapread::present(chat, "pinned_at");
  const Json* activity = nullptr;
  const Json* last = mapread::present(chat, "last_message");
  if (last && last->is_object()) activity = mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"});
  if (!activity) activity = mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"});
  const auto [held, added] = _sortKeys.try_emplace(id);
  CachedSortKey& entry = held->second;
  if (added || !sameRaw(entry.pinnedRaw, pinned) || !sameRaw(entry.activityRaw, activity)) {
    entry.pinnedRaw = pinned ? *pinned : Json();
    entry.activityRaw = activity ? *activity : Json();
    entry.key = SortKey{id, msOf(_parseChatTimestamp(pinned)), msOf(_parseChatTimestamp(activity))};
  }
  return entry.key;
}

void ChatListController::_holdChats(std::vector<Json>&& maps, const std::function<void(size_t, Json&)>& prepare,
                                    bool parsedOnPool, const std::function<std::optional<size_t>(size_t)>& kept) {
  // Keys of chats the list no longer holds go once they outnumber the held ones.
  if (_sortKeys.size() > 2 * maps.size() + 64) _sortKeys.clear();
  std::vector<HeldChat> held;
  held.reserve(maps.size());
  std::vector<SortKey> keys;
  keys.reserve(maps.size());
  // Each map is completed, packed and let go before the next one is touched: what completing it
  // allocates (its grown fields, the copy) is freed before the next map's, and reused for it.
  // Completing them all first would leave one such hole a chat between what the list keeps for
  // good (titles, keys), a few megabytes of heap no later allocation fits.
  for (size_t i = 0; i < maps.size(); ++i) {
    if (kept) {
      if (const std::optional<size_t> at = kept(i); at && *at < _chats.size() && _chatKeys.size() == _chats.size()) {
        held.push_back(_chats[*at]);
        keys.push_back(_chatKeys[*at]);
        continue;
      }
    }
    // Copying recurses once a level: a map nested deeper than any that is held is completed in
    // place (`HeldChat` drops what is too deep).
    const bool copied = parsedOnPool && !HeldChat::nestsTooDeep(maps[i]);
    Json chat = copied ? Json(maps[i]) : std::move(maps[i]);
    if (prepare) prepare(i, chat);
    keys.push_back(_sortKeyOf(chat));
    held.emplace_back(chat);
  }
  if (parsedOnPool && !maps.empty()) {
    // Its pages go back to the system as soon as it is gone: the heap it was parsed in keeps them
    // otherwise, megabytes at thousands of chats.
    auto parsed = std::make_shared<std::vector<Json>>(std::move(maps));
    // Nothing waits for the release; its future is let go.
    (void)QtConcurrent::run(&backgroundPool(), [parsed]() mutable {
      parsed.reset();
      platform::FreedHeap::release();
    });
  }
  maps.clear();
  _chats = std::move(held);
  _chatKeys = std::move(keys);
}

void ChatListController::_removeChatAt(size_t position) {
  if (position >= _chats.size()) return;
  if (_touchedChats && _chats[position].id()) _touchedChats->insert(*_chats[position].id());
  _chats.erase(_chats.begin() + static_cast<std::ptrdiff_t>(position));
  _chatKeys.erase(_chatKeys.begin() + static_cast<std::ptrdiff_t>(position));
}

void ChatListController::_insertChatAt(size_t position, const Json& chat) {
  position = std::min(position, _chats.size());
  if (_touchedChats) {
    const Json* id = mapread::present(chat, "id");
    if (const std::optional<int64_t> chatId = id ? safeInt(*id) : std::nullopt) _touchedChats->insert(*chatId);
  }
  HeldChat held;
  held.set(chat, false);
  _chats.insert(_chats.begin() + static_cast<std::ptrdiff_t>(position), std::move(held));
  _chatKeys.insert(_chatKeys.begin() + static_cast<std::ptrdiff_t>(position), _sortKeyOf(chat));
}

void ChatListController::_setChat(size_t position, const Json& chat, bool keepSource) {
  if (position >= _chats.size()) return;
  if (_touchedChats && _chats[position].id()) _touchedChats->insert(*_chats[position].id());
  _chats[position].set(chat, keepSource);
  _chatKeys[position] = _sortKeyOf(chat);
}

const std::vector<size_t>& ChatListController::_sortedOrder() {
  _sortEntries.clear();
  for (size_t i = 0; i < _chatKeys.size(); ++i) _sortEntries.push_back({_chatKeys[i], i});
  // Equal keys keep their positions, as a stable sort would.
  std::sort(_sortEntries.begin(), _sortEntries.end(), [](const SortEntry& a, const SortEntry& b) {
    if (sortsBefore(a.key, b.key)) return true;
    if (sortsBefore(b.key, a.key)) return false;
    return a.position < b.position;
  });
  _sortOrder.clear();
  for (const SortEntry& e : _sortEntries) _sortOrder.push_back(e.position);
  return _sortOrder;
}

void ChatListController::_applyOrder(const std::vector<size_t>& order, std::vector<ChatListEntry>* rows) {
  // Each chat map, its key and its entry move once into their place, following the cycles of the order.
  _sortPlaced.assign(order.size(), false);
  for (size_t start = 0; start < order.size(); ++start) {
    if (_sortPlaced[start] || order[start] == start) continue;
    HeldChat held = std::move(_chats[start]);
    const SortKey heldKey = _chatKeys[start];
    std::optional<ChatListEntry> heldRow;
    if (rows) heldRow = std::move((*rows)[start]);
    size_t at = start;
    while (order[at] != start) {
      _chats[at] = std::move(_chats[order[at]]);
      _chatKeys[at] = _chatKeys[order[at]];
      if (rows) (*rows)[at] = std::move((*rows)[order[at]]);
      _sortPlaced[at] = true;
      at = order[at];
    }
    _chats[at] = std::move(held);
    _chatKeys[at] = heldKey;
    if (rows) (*rows)[at] = std::move(*heldRow);
    _sortPlaced[at] = true;
  }
}

void ChatListController::_sortChats() {
  const std::vector<size_t>& order = _sortedOrder();
  _applyOrder(order, nullptr);
}

std::optional<size_t> ChatListController::_positionOf(int64_t chatId) const {
  if (chatId != 0 && _chatKeys.size() == _chats.size()) {
    for (size_t i = 0; i < _chatKeys.size(); ++i) {
      if (_chatKeys[i].id == chatId) return i;
    }
    return std::nullopt;
  }
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (_chats[i].id() == chatId) return i;
  }
  return std::nullopt;
}

std::vector<Json> ChatListController::chats() const {
  std::vector<Json> out;
  if (_searchQuery.isEmpty()) {
    out.reserve(_chats.size());
    for (const HeldChat& chat : _chats) out.push_back(chat.map());
    return out;
  }
  std::unordered_map<int64_t, size_t> positions;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (const std::optional<int64_t> chatId = _chats[i].id()) positions.emplace(*chatId, i);
  }
  for (const ChatListEntry& entry : _filteredEntries) {
    if (auto it = positions.find(entry.chatId); it != positions.end()) out.push_back(_chats[it->second].map());
  }
  return out;
}

std::optional<Json> ChatListController::chatMap(int64_t chatId) const {
  const std::optional<size_t> at = _positionOf(chatId);
  if (!at) return std::nullopt;
  return _chats[*at].map();
}

void ChatListController::_applySearchFilter() {
  _filteredEntries.clear();
  _filteredPositions.clear();
  _entriesChanged();
  if (_searchQuery.isEmpty()) return;
  // The search reads titles: every row is built for it (once; later changes build only theirs).
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_rowAt(i).title.contains(_searchQuery, Qt::CaseInsensitive)) {
      _filteredEntries.push_back(_entries[i]);
      _filteredPositions.push_back(i);
    }
  }
}

void ChatListController::search(const QString& query) {
  _searchQuery = query.trimmed().toLower();
  _applySearchFilter();
  notifyListeners();
}

// --- notification ------------------------------------------------------------------------------

void ChatListController::notifyListeners() {
  if (_uiBatchDepth >= 1) {
    _uiBatchNotifyPending = true;
    return;
  }
  _safeNotifyListeners();
}

void ChatListController::_safeNotifyListeners() {
  if (_disposed) return;
  const int64_t now = _nowMs();
  if (_lastNotifyAtMs && now - *_lastNotifyAtMs < 24) {
    if (_notifyThrottleTimer) return;
    _timer(_notifyThrottleTimer, std::chrono::milliseconds(24 - (now - *_lastNotifyAtMs)),
           [this]() { _safeNotifyListeners(); });
    return;
  }
  FrameScheduler& frames = FrameScheduler::instance();
  if (!frames.isBuildingFrame()) {
    _notifyNow();
    return;
  }
  if (_postFrameNotifyScheduled) return;
  _postFrameNotifyScheduled = true;
  QPointer<ChatListController> self(this);
  frames.addPostFrameCallback([self]() {
    if (!self) return;
    self->_postFrameNotifyScheduled = false;
    if (self->_disposed) return;
    self->_notifyNow();
  });
}

void ChatListController::_notifyNow() {
  _lastNotifyAtMs = _nowMs();
  ++_notifyCount;
  _logUiMetricsIfNeeded();
  try {
    Q_EMIT changed();
  } catch (...) {
    _log.warning(
        QStringLiteral("ChatListController: notifyListeners error: %1").arg(listErrorText(std::current_exception())));
  }
}

void ChatListController::_logUiMetricsIfNeeded(bool force) {
  const int64_t now = _nowMs();
  if (!force && _lastUiMetricsLogAtMs && now - *_lastUiMetricsLogAtMs < 15'000) return;
  _lastUiMetricsLogAtMs = now;
  _log.fine(QStringLiteral("📊 chat_list_ui_metrics notify=%1 commits=%2 preview_flips=%3 title_flips=%4")
                .arg(_notifyCount)
                .arg(_commitCount)
                .arg(_previewFlips)
                .arg(_titleFlips));
}

// --- render commits ----------------------------------------------------------------------------

void ChatListController::_scheduleRenderCommit(const QString& reason, std::chrono::milliseconds delay, bool sort) {
  if (_disposed) return;
  if (sort) _renderSortPending = true;
  _renderRebuildPending = true;
  if (!_searchQuery.isEmpty()) _renderSearchPending = true;
  _renderReason = reason;
  // The first request's delay holds; later ones only add work.
  if (_renderCommitTimer) return;
  _timer(_renderCommitTimer, delay, [this]() { _flushRenderCommit(); });
}

void ChatListController::_scheduleRowsCommit(const QString& reason, std::chrono::milliseconds delay, bool sort) {
  if (_disposed) return;
  if (sort) _renderSortPending = true;
  if (!_searchQuery.isEmpty()) _renderSearchPending = true;
  _renderReason = reason;
  if (_renderCommitTimer) return;
  _timer(_renderCommitTimer, delay, [this]() { _flushRenderCommit(); });
}

bool ChatListController::_commitDirtyRows(bool sort) {
  if (!_rowsMatchChats()) return false;
  if (sort) _applyOrder(_sortedOrder(), &_entries);
  // A whole decrypted page of previews is dirty at once: one pass over the entries, not one per
  // chat. Their rows are built again when they are asked for.
  const std::unordered_set<int64_t> dirty(_renderDirtyChats.begin(), _renderDirtyChats.end());
  const uint64_t revision = ++_revisionSeq;
  for (size_t i = 0; i < _chatKeys.size(); ++i) {
    if (dirty.count(_chatKeys[i].id)) _entries[i] = _entryOf(_chats[i].map(), revision);
  }
  _entriesChanged();
  return true;
}

void ChatListController::_flushRenderCommit() {
  _renderCommitTimer = nullptr;
  if (_disposed) return;
  bool rebuild = _renderRebuildPending;
  bool sort = _renderSortPending;
  // Only some rows changed: those are built again and the others move with the order.
  if (!rebuild && (sort || !_renderDirtyChats.empty())) {
    if (_commitDirtyRows(sort))
      sort = false;
    else
      rebuild = true;
  }
  if (sort) _sortChats();
  if (rebuild)
    _rebuildViewModels();
  else if (_renderSearchPending && !_searchQuery.isEmpty())
    _applySearchFilter();
  _renderDirtyChats.clear();
  _renderSortPending = _renderRebuildPending = _renderSearchPending = false;
  const QString key = _buildRenderSnapshotKey();
  if (key == _lastRenderSnapshotKey) return;
  _lastRenderSnapshotKey = key;
  ++_commitCount;
  _log.fine(QStringLiteral("🎯 UI render commit #%1 (%2)").arg(_commitCount).arg(_renderReason));
  notifyListeners();
}

QString ChatListController::_buildRenderSnapshotKey() {
  if (_entries.empty()) return QStringLiteral("empty|q=") + _searchQuery;
  QString key = QStringLiteral("q=") + _searchQuery + QStringLiteral(";len=") + QString::number(_entries.size()) +
                QLatin1Char(';');
  const size_t n = std::min(_entries.size(), kComparedRows);
  for (size_t i = 0; i < n; ++i) {
    const ChatListItemVM& row = _rowAt(i);
    key += QString::number(row.chatId) + QLatin1Char('|') + QString::number(row.unreadCount) + QLatin1Char('|') +
           row.title + QLatin1Char('|') + row.preview + QLatin1Char('|') + row.summary.changeStamp + QLatin1Char(';');
  }
  return key;
}

// --- chat cache write --------------------------------------------------------------------------

void ChatListController::_scheduleChatsCachePersist(std::chrono::milliseconds delay) {
  if (_disposed) return;
  _cachePersistPending = true;
  const int generation = _generation;
  _timer(_cachePersistTimer, delay, [this, generation]() {
    // A write of an older account's list never lands in the new account's slot.
    if (!_current(generation) || !_cachePersistPending) return;
    // Only the head is held: written now it would stand for the whole list. The write waits for
    // the whole list.
    if (_holdingHead) return;
    _cachePersistPending = false;
    try {
      // Read back one map at a time: the text is written map by map, with no tree of the whole list.
      if (_cache.cacheChats(_chats.size(), [this](size_t i) { return _chats[i].map(); })) {
        const size_t count = std::min(_chats.size(), kStoredHeadSize);
        std::vector<Json> head;
        head.reserve(count);
        for (size_t i = 0; i < count; ++i) head.push_back(_chats[i].map());
        _cache.cacheChatHead(head);
      }
    } catch (...) {
      _log.fine(QStringLiteral("cacheChats skipped: %1").arg(listErrorText(std::current_exception())));
    }
    _releaseFreedHeap();
  });
}

void ChatListController::_releaseFreedHeap() {
  // The write ends a burst: a list of thousands of chats parsed, merged, built into rows and
  // written again leaves tens of megabytes freed between blocks that stay. At most once in a
  // while, so a run of edits does not walk the heap each time.
  const int64_t now = _nowMs();
  if (_lastHeapReleaseMs && now - *_lastHeapReleaseMs < kHeapReleaseIntervalMs) return;
  _lastHeapReleaseMs = now;
  const int64_t given = platform::FreedHeap::release();
  _log.fine(QStringLiteral("heap release: %1 KB given back").arg(given / 1024));
}

// --- open chat ---------------------------------------------------------------------------------

void ChatListController::_invokeHost(const QString& method, QVariantMap arguments) {
  QPointer<platform::HostChannel> host(_host);
  invokeIgnoringFailure(host, method, arguments.isEmpty() ? QVariant() : QVariant(arguments));
}

void ChatListController::setOpenedChat(int64_t chatId) {
  _openedChatId = chatId;
  _invokeHost(QStringLiteral("setActiveChatId"), QVariantMap{{QStringLiteral("chatId"), QVariant::fromValue(chatId)}});
}

void ChatListController::clearOpenedChat() {
  _openedChatId.reset();
  _invokeHost(QStringLiteral("clearActiveChatId"), {});
}

void ChatListController::clearOpenedChat(int64_t chatId) {
  if (_openedChatId == chatId) clearOpenedChat();
}

// --- account switch ----------------------------------------------------------------------------

void ChatListController::handleAccountSwitch(int epoch) {
  if (epoch == _accountEpoch) return;
  _accountEpoch = epoch;
  if (_disposed) return;
  _log.info(QStringLiteral("🔄 ChatListController: account switch epoch=%1 → reload").arg(epoch));
  // A new generation: everything still running or pending for the old account applies nothing.
  ++_generation;
  for (ClockTimer** timer : {&_notifyThrottleTimer, &_renderCommitTimer, &_cachePersistTimer, &_refreshDebounceTimer,
                             &_auxRefreshTimer, &_keyboardDeferTimer, &_invitesDeferTimer, &_subscriptionRetryTimer,
                             &_missingChatRefreshTimer, &_lastMessageCommitTimer, &_restTimer, &_storedRestTimer}) {
    _cancel(*timer);
  }
  // The new account's list is read whole (`_switchRun`).
  _holdingHead = false;
  _restPending = false;
  _storedRestPending = false;
  _cachePersistPending = false;
  _renderSortPending = _renderRebuildPending = _renderSearchPending = false;
  _renderDirtyChats.clear();
  _refreshInFlight = false;
  _refreshRerunRequested = false;
  _auxRefreshRunning = false;
  _keyboardDeferArmed = false;
  _lastRefreshStartedAtMs.reset();
  _lastCallsRefreshAtMs.reset();
  _lastMemberStatusesAtMs.reset();
  _lastEncryptionModesAtMs.reset();
  _lastFoldersRefreshAtMs.reset();
  _chats.clear();
  _chatKeys.clear();
  _serverListCommitted = false;
  _entries.clear();
  _filteredEntries.clear();
  _filteredPositions.clear();
  _rowCache.clear();
  _entriesChanged();
  _searchQuery.clear();
  _folders.clear();
  _invites.clear();
  _inviteCount = 0;
  _contactNames.clear();
  _stableTitles.clear();
  _stableTitleQuality.clear();
  _previewStates.clear();
  _stablePreviews.clear();
  _stablePreviewIdentities.clear();
  _decryptedLastMessages.clear();
  _decryptedLastMessageIdentities.clear();
  _sortKeys.clear();
  _encryptionModes.clear();
  _keyVerified.clear();
  _onlineByUserId.clear();
  _avatarByUserId.clear();
  _lastRenderSnapshotKey.clear();
  _status = ChatListStatus::loading;
  _safeNotifyListeners();
  _switchRun(QPointer<ChatListController>(this), _generation, epoch);
}

QCoro::Task<void> ChatListController::_switchRun(QPointer<ChatListController> self, int generation, int) {
  if (!self || !self->_current(generation)) co_return;
  try {
    co_await self->_loadChatsFromCacheIfAvailable();
    if (!self || !self->_current(generation)) co_return;
    co_await self->_loadContactsLocalOnly();
    if (!self || !self->_current(generation)) co_return;
    self->_rebuildViewModels();
    self->_status = ChatListStatus::loaded;
    self->_safeNotifyListeners();
    self->_refreshInBackground();
    self->refreshInvites();
  } catch (...) {
    const QString error = listErrorText(std::current_exception());
    if (!self || !self->_current(generation)) co_return;
    self->_log.severe(QStringLiteral("account switch reload error"), error);
    self->_status = ChatListStatus::error;
    self->_safeNotifyListeners();
  }
}

// --- dispose -----------------------------------------------------------------------------------

void ChatListController::dispose() {
  if (_disposed) return;
  _disposed = true;
  for (ClockTimer** timer : {&_notifyThrottleTimer, &_cachePersistTimer, &_auxRefreshTimer, &_missingChatRefreshTimer,
                             &_keyboardDeferTimer, &_invitesDeferTimer, &_subscriptionRetryTimer, &_restTimer}) {
    _cancel(*timer);
  }
  disconnect(_keyboardListener);
  disconnect(_unreadListener);
  disconnect(_newMessageSubscription);
  disconnect(_messageUpdatedSubscription);
  disconnect(_callChatSyncSubscription);
  for (ClockTimer** timer : {&_lastMessageCommitTimer, &_renderCommitTimer, &_refreshDebounceTimer}) _cancel(*timer);
  _filteredEntries.clear();
  _filteredPositions.clear();
  _entries.clear();
  _rowCache.clear();
  _entriesChanged();
  _stableTitles.clear();
  _stableTitleQuality.clear();
  _previewStates.clear();
  _stablePreviews.clear();
  _stablePreviewIdentities.clear();
  _lastRenderSnapshotKey.clear();
  _startupUiFreezeUntilMs.reset();
  _logUiMetricsIfNeeded(true);
  for (const QString type : {"call_invite", "call_ended", "call_cancel", "call_user_joined", "call_user_left",
                             "call_updated", "call_answered_elsewhere", "presence_updated"}) {
    for (const auto& [t, handler] : _externalHandlers) {
      if (t == type) _chat.offWebSocketEvent(t, handler);
    }
  }
  _externalHandlers.clear();
  _subscribed = false;
}

}  // namespace tamrix
