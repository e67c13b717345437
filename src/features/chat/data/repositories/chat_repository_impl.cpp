// Construction and the read side: pages cache first, the background refresh of the newest page,
// the back-fill of the whole history, the decrypt pass over cached maps, members, search
// indexing and caching single messages.
#include "features/chat/data/repositories/chat_repository_impl.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/data/repositories/chat_repository_rules.h"
#include "features/chat/data/repositories/message_cache_merger.h"
#include "features/chat/data/repositories/message_forwarder.h"
#include "features/chat/data/repositories/message_map_rules.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/search/search_service_binding.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/uploads/upload_queue_service.h"
#include "utils/map_readers.h"

#include <algorithm>
#include <exception>

namespace tamrix {

using chat_rules::errorText;
using chat_rules::isEncryptedMap;
using chat_rules::listOf;
using chat_rules::toJsonList;

namespace {

// Log extras are built outside the coroutines: GCC 12 cannot keep the string literals of a
// braced JSON initializer in a coroutine frame.
Json fetchStartExtra(int64_t chatId, bool paginated) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["limit"] = ChatRepository::kPageSize;
  extra["paginated"] = paginated;
  return extra;
}

Json fetchEndExtra(int64_t chatId, int count, int rawCount) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["count"] = count;
  extra["raw_count"] = rawCount;
  return extra;
}

Json fetchErrorExtra(int64_t chatId, const QString& error) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["error"] = toStd(error);
  return extra;
}

// Counts what a cached page holds for the log. A map with no text at all counts as empty, just as
// one whose text is an empty string does, while a text of another kind counts as neither.
Json cacheFirstExtra(int64_t chatId, const std::vector<Json>& maps) {
  int encrypted = 0;
  int emptyText = 0;
  // Read in place: a copy of each text only to count the empty ones cost more than the count.
  for (const Json& map : maps) {
    const Json* flag = mapread::present(map, "encrypted");
    // Just the JSON boolean true counts here; a flag cached as the text "true" is not added.
    if (flag && *flag == Json(true)) ++encrypted;
    const Json* text = mapread::present(map, "text");
    if (!text || (text->is_string() && text->get_ref<const std::string&>().empty())) ++emptyText;
  }
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["cachedCount"] = static_cast<int64_t>(maps.size());
  extra["encryptedCount"] = encrypted;
  extra["emptyTextCount"] = emptyText;
  return extra;
}

int encryptedTrueCount(const Json& maps) {
  int n = 0;
  // The object check comes first because `value` throws on a JSON value that is not an object. The
  // conditional covers the whole `&&` expression, so each map adds either 1 or 0.
  for (const Json& map : maps) n += map.is_object() && map.value("encrypted", Json()) == Json(true) ? 1 : 0;
  return n;
}

Json serverFetchExtra(int64_t chatId, int rawCount, int encryptedCount, bool paginated) {
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["rawCount"] = rawCount;
  extra["encryptedCount"] = encryptedCount;
  extra["paginated"] = paginated;
  return extra;
}

// Sums up a decrypt pass. A map marked both encrypted and decrypted is a success, and one marked
// encrypted alone is a failure. For three maps, {encrypted, decrypted}, {encrypted} and {}, the
// result is total 3, decryptedOk 1, decryptFailed 1.
Json decryptResultExtra(int64_t chatId, const Json& maps) {
  int ok = 0;
  int failed = 0;
  for (const Json& map : maps) {
    if (!map.is_object()) continue;
    const bool decrypted = map.value("decrypted", Json()) == Json(true);
    ok += decrypted ? 1 : 0;
    failed += map.value("encrypted", Json()) == Json(true) && !decrypted ? 1 : 0;
  }
  Json extra = Json::object();
  extra["chatId"] = chatId;
  extra["total"] = static_cast<int64_t>(maps.size());
  extra["decryptedOk"] = ok;
  extra["decryptFailed"] = failed;
  return extra;
}

// The sort is stable, so messages with the same timestamp keep the order they arrived in and do
// not swap places between loads.
void sortByTimestamp(QList<Message>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const Message& a, const Message& b) { return a.timestamp < b.timestamp; });
}

// Expects maps in ascending time order, since it takes the tail of the list. With 120 maps and a
// count of 50 it returns indexes 70 to 119, still in ascending order.
std::vector<Json> newest(const std::vector<Json>& sorted, size_t count) {
  if (sorted.size() <= count) return sorted;
  return std::vector<Json>(sorted.end() - static_cast<std::ptrdiff_t>(count), sorted.end());
}

// Turns a time that cannot be parsed into no value, so that one bad map does not end a scan over
// the whole list.
std::optional<int64_t> timeOf(const Json& map) {
  try {
    return LocalCacheService::parseMessageTimeMs(map);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The standard ISO-8601 form of a message's time, UTC with a trailing "Z".
std::optional<QString> cursorOf(const Json& map) {
  // A time of 1700000000000 ms becomes "2023-11-14T22:13:20.000Z". The milliseconds are kept
  // because the cursor comparisons work at that precision.
  const auto ms = timeOf(map);
  if (!ms) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

}  // namespace

// Inside the initializers the repeated names mean the parameters, so
// `remoteDataSource(std::move(remoteDataSource))` moves the argument into the member of the same
// name.
ChatRepositoryImpl::ChatRepositoryImpl(ApiService& apiService, CurrentIdentity& authProvider,
                                       RealtimeChatService* chatService, ChatRemoteDataSourceImpl remoteDataSource,
                                       UnifiedDecryptService& decryptService, LocalCacheService& localCache,
                                       UploadQueueService& uploads, const SearchServiceBinding& search, Clock& clock,
                                       ChatApiService* chatApi, QObject* parent)
    : QObject(parent),
      remoteDataSource(std::move(remoteDataSource)),
      apiService(apiService),
      chatService(chatService),
      decryptService(decryptService),
      authProvider(authProvider),
      _localCache(localCache),
      _uploads(uploads),
      _search(search),
      _clock(clock),
      _chatApi(chatApi) {}

// Destroying the `unique_ptr` to the forwarder needs `MessageForwarder` to be a complete type,
// which its header, included above, provides at this point.
ChatRepositoryImpl::~ChatRepositoryImpl() = default;

// An id of zero or below is treated as no signed-in user, so the mapper never receives it as a
// real id.
std::optional<int64_t> ChatRepositoryImpl::_currentUserIdForMessages() const {
  const auto id = authProvider.currentUserId();
  if (id && *id > 0) return id;
  return std::nullopt;
}

// Gathers what parsing needs at the moment of the call. The user and the base URL are read anew
// each time, so a context should be built after the awaits that precede its use. Members that are
// not an array become an empty one.
MessageParseContext ChatRepositoryImpl::_context(int64_t chatId, const Json& members) const {
  MessageParseContext context;
  context.chatId = chatId;
  context.currentUserId = _currentUserIdForMessages();
  context.baseUrl = apiService.baseUrl();
  context.currentUser = authProvider.currentUser();
  context.members = members.is_array() ? members : Json::array();
  return context;
}

Message ChatRepositoryImpl::_toMessage(const Json& map, const Json& members) const {
  return MessageMapper::fromMap(map, apiService.baseUrl(), authProvider.currentUser(), _currentUserIdForMessages(),
                                members.is_array() ? members : Json::array());
}

// A chat with no cache and a chat with an empty cache both come back as an empty vector, so
// callers test just for emptiness.
std::vector<Json> ChatRepositoryImpl::_cachedMaps(int64_t chatId) const {
  return _localCache.getCachedMessages(chatId).value_or(std::vector<Json>{});
}

// Decides whether a cached map still has to go through the decrypt service: it must count as
// encrypted and have nothing readable to show. A non-null "text" wins over "content" even when it
// is empty, so {"text": "", "content": "hi"} on an encrypted map does need the pass.
bool ChatRepositoryImpl::_messageNeedsDecryptPass(const Json& map) {
  if (!map.is_object() || !isEncryptedMap(map)) return false;
  const Json* shown = nullptr;
  if (map.contains("text") && !map["text"].is_null())
    shown = &map["text"];
  else if (map.contains("content") && !map["content"].is_null())
    shown = &map["content"];
  const QString text = shown ? chat_rules::textOf(*shown).trimmed() : QString();
  // A text that starts with the lock sign counts as undecrypted, the same as a blank one.
  return text.isEmpty() || text.startsWith(QStringLiteral("🔒"));
}

// --- getMessages ------------------------------------------------------------------------------

QCoro::Task<Result<QList<Message>>> ChatRepositoryImpl::getMessages(int64_t chatId, std::optional<QString> before,
                                                                    bool forceRefresh, int limit) {
  (void)limit;  // every caller asks for the page size
  // The repository can be destroyed while this coroutine is suspended. The guarded pointer turns
  // null then, so it has to be tested after a `co_await` before any member is touched.
  QPointer<ChatRepositoryImpl> self(this);
  // An empty cursor text means the same as no cursor: the newest page is wanted.
  const bool hasCursor = before && !before->isEmpty();

  // A forced refresh skips the cache for the newest page. With a cursor the flag has no effect,
  // and the sync state of the chat decides where the page comes from.
  if (forceRefresh && !hasCursor) {
    Result<QList<Message>> fetched = co_await _fetchFromServer(chatId, std::nullopt);
    // The task is not awaited; it runs on by itself while the page is returned. Passing true walks
    // the older history again even when the chat is already marked as fully synced.
    if (self) _ensureFullHistoryCached(chatId, true);
    co_return fetched;
  }

  if (hasCursor) {
    // Until the chat is marked as fully synced, the cache may have gaps below the cursor, so older
    // pages are asked from the server.
    if (!_localCache.isMessagesFullSynced(chatId)) {
      Result<QList<Message>> fetched = co_await _fetchFromServer(chatId, before);
      co_return fetched;
    }
    // A full-synced chat serves older pages from the cache alone; a failure here is a failure of
    // the page, not an exception out of it.
    try {
      CachedPage cached = _readCachedPage(chatId, before);
      // No older rows in a fully synced chat is the end of its history, which is a success with an
      // empty list and not a failure.
      if (cached.page.empty()) co_return QList<Message>{};
      QList<Message> shown = co_await _showCachedPage(chatId, std::move(cached.page), std::move(cached.sortedAll));
      co_return shown;
    } catch (...) {
      co_return ServerFailure(errorText(std::current_exception()));
    }
  }

  // Kept apart from the list itself, because what matters below is whether a cached page was
  // served, not how many messages came out of it.
  bool servedFromCache = false;
  QList<Message> fromCache;
  try {
    // The newest page only: a chat of thousands of cached messages is not read whole to show 50.
    std::optional<LocalCacheService::MessagePage> newestPage = _localCache.getCachedMessagesPage(chatId);
    if (newestPage && !newestPage->messages.empty()) {
      const std::vector<Json>& cached = newestPage->messages;
      _logger.info(QStringLiteral("⚡ CACHE-FIRST: %1 сообщений из кэша для чата %2").arg(cached.size()).arg(chatId));
      remoteLogger().i(QStringLiteral("LOAD_MSG: cache-first"), cacheFirstExtra(chatId, cached));
      // The messages are moved out here, so `cached`, which refers to the same vector, must not be
      // read from this line on. That is why both log lines come first.
      std::vector<Json> page = MessageMapRules::sortedMessageMaps(std::move(newestPage->messages));
      // Passing no whole list tells the write-back that just one page was read, so it updates
      // single messages and leaves the rest of the cache alone.
      fromCache = co_await _showCachedPage(chatId, std::move(page), std::nullopt);
      if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
      servedFromCache = true;
    }
  } catch (...) {
    // A broken cache is not fatal: the flag stays false and control falls through to the server
    // fetch below.
    _logger.warning(QStringLiteral("⚠️ Ошибка загрузки кэша: ") +
                    errorText(std::current_exception()));
  }
  if (servedFromCache) {
    // The page reaches the screen first; the refresh and the back-fill start right after it.
    QMetaObject::invokeMethod(
        this,
        [this, chatId] {
          // Both calls start from the event loop, after this coroutine has handed over its page.
          // With `this` as the context object, Qt drops the queued call if the repository is
          // destroyed first. The back-fill is not forced, so a fully synced chat is not walked
          // again.
          _refreshFromServerInBackground(chatId);
          _ensureFullHistoryCached(chatId, false);
        },
        Qt::QueuedConnection);
    co_return fromCache;
  }

  // Reached when nothing is cached or the cache could not be read, so the caller has to wait for
  // the server.
  Result<QList<Message>> fetched = co_await _fetchFromServer(chatId, std::nullopt);
  if (self) _ensureFullHistoryCached(chatId, true);
  co_return fetched;
}

// Writes changed maps back in one of two ways. With the whole sorted list at hand, the changes are
// put into it and the list is stored at once; without it, each map is updated by its key. Storing
// a mere page as if it were the whole list must be avoided, which is what the optional tells
// apart.
void ChatRepositoryImpl::_writeBackCachedMaps(int64_t chatId, const std::vector<Json>& changed,
                                              const std::optional<std::vector<Json>>& sortedAll) {
  if (sortedAll) {
    _localCache.cacheMessages(chatId, MessageMapRules::replaceNormalizedMessages(*sortedAll, changed));
    return;
  }
  // Only a page was read: each changed map replaces its twin on its own.
  for (const Json& map : changed) {
    // A map without a key cannot be matched to its cached twin and is skipped.
    if (const std::optional<QString> key = MessageMapRules::messageKey(map))
      _localCache.updateCachedMessage(chatId, *key, map);
  }
}

QCoro::Task<QList<Message>> ChatRepositoryImpl::_showCachedPage(int64_t chatId, std::vector<Json> page,
                                                                std::optional<std::vector<Json>> sortedAll) {
  // Turns cached maps into messages in a fixed order: members first, then the decrypt pass if a
  // map needs it, then parsing, then writing back what parsing normalized. Parsing has to come
  // after decryption, or the messages would be built from the undecrypted maps.
  QPointer<ChatRepositoryImpl> self(this);
  const Json members = co_await _getCachedMembersForChat(chatId);
  if (!self) co_return QList<Message>{};
  // The page is handed on, never copied: a page read back as it was cached (nearly every one)
  // needs no decrypt pass, and its maps become the mapped page's maps to cache.
  std::vector<Json> shown;
  // One map in need sends the whole page through the pass, which returns the maps for the whole
  // page and not just for that one.
  if (std::any_of(page.begin(), page.end(), &_messageNeedsDecryptPass)) {
    shown = co_await _decryptCachedSliceIfNeeded(chatId, std::move(page), sortedAll);
    if (!self) co_return QList<Message>{};
  } else {
    shown = std::move(page);
  }
  // A page cut from the whole list writes the whole list back, the shown maps in it.
  std::vector<Json> shownInList;
  // This copy has to be taken before the next line, which moves `shown` into the parser.
  if (sortedAll) shownInList = shown;
  const ParsedMessages parsed = _parsedMessagesCache.parse(std::move(shown), _context(chatId, members));
  // When parsing normalized nothing, there is no cache write, so showing an already normalized
  // page again costs no storage work.
  if (parsed.normalizedCount > 0 && parsed.normalizedMaps) {
    // The decrypted maps replace their cached twins too, or the next page would decrypt again.
    std::optional<std::vector<Json>> withDecrypted;
    if (sortedAll) withDecrypted = MessageMapRules::replaceNormalizedMessages(*sortedAll, shownInList);
    _writeBackCachedMaps(chatId, *parsed.normalizedMaps, withDecrypted);
  }
  co_return parsed.messages;
}

// Cuts the page older than a cursor out of the whole sorted list. The cursor is either an ISO date
// text or a message key. With message times 100, 200 and 300 and a cursor at 300, the result holds
// 100 and 200.
std::vector<Json> ChatRepositoryImpl::_sliceCachedPage(const std::vector<Json>& sorted, const QString& cursor) {
  std::optional<int64_t> cursorTime;
  const QDateTime parsed = QDateTime::fromString(cursor.trimmed(), Qt::ISODateWithMs);
  if (parsed.isValid()) {
    cursorTime = parsed.toMSecsSinceEpoch();
  } else {
    // The cursor is not a date, so it is looked up as a message key and the time of that message
    // is used.
    for (const Json& map : sorted) {
      if (MessageMapRules::messageKey(map) == std::optional<QString>(cursor)) {
        cursorTime = timeOf(map);
        break;
      }
    }
  }
  // With an unknown key, or a message whose time cannot be read, there is no point to cut at, so
  // the page is empty.
  if (!cursorTime) return {};
  std::vector<Json> older;
  for (const Json& map : sorted) {
    const auto time = timeOf(map);
    // The comparison is strict: the cursor message is left out, and so are others with exactly its
    // time. Maps without a readable time are left out too.
    if (time && *time < *cursorTime) older.push_back(map);
  }
  // The filter kept the ascending order, so the tail holds the messages closest to the cursor,
  // which is the page that joins on to what is already shown.
  return newest(older, kPageSize);
}

ChatRepositoryImpl::CachedPage ChatRepositoryImpl::_readCachedPage(int64_t chatId,
                                                                   const std::optional<QString>& before) const {
  // `anyCached` and `page` answer different questions: whether the chat has a cache at all, and
  // which rows fit the cursor. The offline fallback needs both, because an empty page in a cached
  // chat is a success and a missing cache is a failure.
  CachedPage out;
  const bool hasCursor = before && !before->isEmpty();
  std::optional<LocalCacheService::PageCursor> cursor;
  if (hasCursor) {
    const QDateTime cursorTime = QDateTime::fromString(before->trimmed(), Qt::ISODateWithMs);
    if (!cursorTime.isValid()) {
      // A message id: its time is known only from the whole list, which the page is cut from.
      const std::vector<Json> cached = _cachedMaps(chatId);
      out.anyCached = !cached.empty();
      if (!out.anyCached) return out;
      std::vector<Json> sorted = MessageMapRules::sortedMessageMaps(cached);
      out.page = _sliceCachedPage(sorted, *before);
      // The whole list goes along with the page, so that a later write-back stores it in one piece
      // with the changes put in.
      out.sortedAll = std::move(sorted);
      return out;
    }
    // Before every message of that time: the first id and row after no text are none.
    cursor = LocalCacheService::PageCursor{cursorTime.toMSecsSinceEpoch(), QString(), 0};
  }
  std::optional<LocalCacheService::MessagePage> page = _localCache.getCachedMessagesPage(chatId, cursor);
  if (page && !page->messages.empty()) {
    out.anyCached = true;
    out.page = MessageMapRules::sortedMessageMaps(std::move(page->messages));
  } else if (hasCursor) {
    // No rows before the cursor may just mean that the cached history ends there. A probe for a
    // single row without the cursor tells that apart from a chat with no cache.
    out.anyCached = _localCache.getCachedMessagesPage(chatId, std::nullopt, 1).has_value();
  }
  return out;
}

// --- server fetch -----------------------------------------------------------------------------

QCoro::Task<Json> ChatRepositoryImpl::_membersOrEmpty(int64_t chatId) {
  // A failed member request becomes an empty array here, so awaiting this task does not throw and
  // the messages can still be shown without members.
  try {
    Json members = co_await remoteDataSource.getChatMembers(chatId);
    co_return members;
  } catch (...) {
    co_return Json::array();
  }
}

void ChatRepositoryImpl::_rememberMembers(int64_t chatId, const Json& members, bool logLine) {
  // An empty list must not replace known members: `_membersOrEmpty` also returns one when its
  // request has failed.
  if (!members.is_array() || members.empty()) return;
  _membersCache[chatId] = members;
  if (logLine) _logger.info(QStringLiteral("⚡ Cached %1 members for chat %2").arg(members.size()).arg(chatId));
  _localCache.cacheChatMembers(chatId, listOf(members));
}

QCoro::Task<Result<QList<Message>>> ChatRepositoryImpl::_fetchFromServer(int64_t chatId,
                                                                         std::optional<QString> before) {
  QPointer<ChatRepositoryImpl> self(this);
  // Remembered up front because a short page means something different with a cursor than without
  // one, as used below.
  const bool paginated = before.has_value();
  PerfTrace::start(QStringLiteral("fetch_from_server"), fetchStartExtra(chatId, paginated));
  QString failure;
  try {
    // Both requests run at once; a failed member request costs only the members.
    auto membersTask = _membersOrEmpty(chatId);
    auto pageTask = remoteDataSource.getMessages(chatId, before.value_or(QString()));
    const Json members = co_await membersTask;
    const Json maps = co_await pageTask;
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    const int rawCount = static_cast<int>(maps.size());
    // Fewer rows than a page after a cursor means the server has nothing older, so the chat is
    // marked and later older pages come from the cache. With a page size of 50, a cursor page of
    // 37 rows sets the mark, while a newest page of 37 does not.
    if (paginated && rawCount < kPageSize) _localCache.setMessagesFullSynced(chatId);
    // Counted on the maps as they came, before the decrypt service handles them; the count also
    // decides whether the decrypt result is logged.
    const int encryptedCount = encryptedTrueCount(maps);
    remoteLogger().i(QStringLiteral("LOAD_MSG: server-fetch"),
                     serverFetchExtra(chatId, rawCount, encryptedCount, paginated));
    _rememberMembers(chatId, members, true);

    const Json decrypted = co_await decryptService.decryptMessages(maps, authProvider);
    if (!self) co_return ServerFailure(QStringLiteral("repository closed"));
    // Indexing follows decryption because the search needs the readable text. It comes before the
    // mapping, so a map that fails to map has still been indexed.
    _indexDecryptedForSearch(chatId, decrypted);
    if (encryptedCount > 0)
      remoteLogger().i(QStringLiteral("LOAD_MSG: decrypt-result"), decryptResultExtra(chatId, decrypted));

    QList<Message> messages;
    // A map that throws here ends the whole fetch, and control goes to the cached fallback below.
    // The background refresh differs: it leaves out the single map.
    for (const Json& map : decrypted) messages.push_back(_toMessage(map, members));
    sortByTimestamp(messages);

    if (!decrypted.empty()) {
      // The inner handler keeps a failed cache write from reaching the outer one; the fetched
      // messages are still returned.
      try {
        const auto merge = MessageCacheMerger::mergeAndCacheMessages(_localCache, chatId, listOf(decrypted),
                                                                     _context(chatId, members), members);
        _logger.info(QStringLiteral("💾 Сохранено: +%1 / ~%2 сообщений в кэш").arg(merge.added).arg(merge.updated));
      } catch (...) {
        _logger.warning(QStringLiteral("⚠️ Ошибка сохранения в кэш: ") +
                        errorText(std::current_exception()));
      }
    }
    PerfTrace::end(QStringLiteral("fetch_from_server"), fetchEndExtra(chatId, messages.size(), rawCount));
    co_return messages;
  } catch (...) {
    // A `co_await` is not allowed inside a handler, so this one just keeps the error text and the
    // cached fallback runs after it.
    failure = errorText(std::current_exception());
  }

  PerfTrace::end(QStringLiteral("fetch_from_server"), fetchErrorExtra(chatId, failure));
  // A repository that went meanwhile (its REST service aborting the request on the way down)
  // has no logger left to write to.
  if (!self) co_return ServerFailure(failure);
  _logger.severe(QStringLiteral("❌ Ошибка загрузки с сервера: ") + failure);
  // Offline: the cache stands in; only an empty cache makes this a failure. A cursor page is the
  // cached page older than the cursor (none when there is none): the newest page served as older
  // history would repeat rows the controller already shows.
  try {
    CachedPage cached = _readCachedPage(chatId, before);
    // A chat with any cache answers with success from here on, even if the page older than the
    // cursor is empty.
    if (cached.anyCached) {
      _logger.info(QStringLiteral("📴 Офлайн-режим: %1 сообщений из кэша").arg(cached.page.size()));
      if (cached.page.empty()) co_return QList<Message>{};
      QList<Message> messages = co_await _showCachedPage(chatId, std::move(cached.page), std::move(cached.sortedAll));
      sortByTimestamp(messages);
      co_return messages;
    }
  } catch (...) {
  }
  // The caller gets the server's error text; an error while reading the cache is swallowed and
  // does not replace it.
  co_return ServerFailure(failure);
}

// --- background refresh -----------------------------------------------------------------------

QCoro::Task<void> ChatRepositoryImpl::_refreshFromServerInBackground(int64_t chatId) {
  QPointer<ChatRepositoryImpl> self(this);
  // One refresh per chat at a time. Everything up to the insert below runs without suspending, so
  // two calls on the same thread cannot both pass this test.
  if (_backgroundRefreshInFlight.count(chatId)) co_return;
  const QDateTime now = _clock.nowUtc();
  // Limits how often a chat is refreshed, measured from the start of the last refresh and not from
  // its end.
  if (auto last = _lastBackgroundRefreshAt.find(chatId);
      last != _lastBackgroundRefreshAt.end() && last->second.msecsTo(now) < kBackgroundRefreshSpacingMs) {
    _logger.info(QStringLiteral("🔄 background refresh skipped: recent fetch for chat %1").arg(chatId));
    co_return;
  }
  _backgroundRefreshInFlight.insert(chatId);
  // Set before the requests go out, so a refresh that fails also counts towards the spacing and is
  // not repeated at once.
  _lastBackgroundRefreshAt[chatId] = now;
  _logger.info(QStringLiteral("🔄 Фоновое обновление чата %1...").arg(chatId));
  try {
    auto membersTask = _membersOrEmpty(chatId);
    auto pageTask = remoteDataSource.getMessages(chatId, QString());
    const Json members = co_await membersTask;
    const Json maps = co_await pageTask;
    if (!self) co_return;
    _rememberMembers(chatId, members, true);
    const Json decrypted = co_await decryptService.decryptMessages(maps, authProvider);
    if (!self) co_return;
    _indexDecryptedForSearch(chatId, decrypted);
    if (!decrypted.empty()) {
      const MessageParseContext context = _context(chatId, members);
      const std::vector<Json> normalized = MessageCacheMerger::normalizeMessagesForCache(listOf(decrypted), context);
      const auto merge =
          MessageCacheMerger::mergeAndCacheMessages(_localCache, chatId, normalized, context, members, false);
      _logger.info(QStringLiteral("💾 Фоновое обновление: +%1 / ~%2 сообщений").arg(merge.added).arg(merge.updated));
      // The screen already shows the cached page, so the callback is called just when the merge
      // has added or updated something, and it gets the changed messages alone.
      if ((merge.added > 0 || merge.updated > 0) && onBackgroundMessagesLoaded) {
        QList<Message> changed;
        for (const Json& map : merge.changed) {
          // Guards each map by itself: one that cannot be mapped is left out, and the other
          // changes still reach the callback.
          try {
            changed.push_back(_toMessage(map, members));
          } catch (const std::exception&) {
          }
        }
        sortByTimestamp(changed);
        onBackgroundMessagesLoaded(chatId, changed);
      }
    }
  } catch (...) {
    if (self)
      _logger.warning(QStringLiteral("⚠️ Фоновое обновление не удалось: ") +
                      errorText(std::current_exception()));
  }
  // Reached after success and after failure, which is why the handler does not return. An entry
  // left in the set would block further refreshes of this chat. The early returns above need no
  // erase, as the set is gone with the repository.
  if (self) _backgroundRefreshInFlight.erase(chatId);
}

// --- decrypt pass -----------------------------------------------------------------------------

QCoro::Task<std::vector<Json>> ChatRepositoryImpl::_decryptCachedSliceIfNeeded(
    int64_t chatId, std::vector<Json> slice, std::optional<std::vector<Json>> sortedAll) {
  // The slice and the list are taken by value, so they live in the coroutine frame across its
  // suspensions. Whatever goes wrong, the caller gets its own slice back and can still show the
  // page.
  QPointer<ChatRepositoryImpl> self(this);
  if (slice.empty() || std::none_of(slice.begin(), slice.end(), &_messageNeedsDecryptPass)) co_return slice;
  try {
    // The decrypt service takes only a boolean `encrypted` as the mark; a map cached with the text
    // "true" (or with ciphertext and no mark) would come back untouched.
    Json work = toJsonList(slice);
    for (Json& map : work) {
      if (_messageNeedsDecryptPass(map)) map["encrypted"] = true;
    }
    // The service gets `work`, a separate JSON copy, so `slice` is still whole when the pass
    // fails.
    auto task = decryptService.decryptMessages(std::move(work), authProvider);
    const Json decrypted = co_await task;
    if (!self) co_return slice;
    // An empty answer would make the page vanish from the screen, so it is treated like a failed
    // pass.
    if (!decrypted.is_array() || decrypted.empty()) co_return slice;
    std::vector<Json> out = listOf(decrypted);
    // The returned maps are stored before they are shown, so later reads of the cache find their
    // text and skip the pass.
    _writeBackCachedMaps(chatId, out, sortedAll);
    co_return out;
  } catch (...) {
    if (self)
      _logger.warning(QStringLiteral("⚠️ Cache decrypt pass failed for chat=%1: %2")
                          .arg(chatId)
                          .arg(errorText(std::current_exception())));
  }
  co_return slice;
}

// --- back-fill --------------------------------------------------------------------------------

QCoro::Task<void> ChatRepositoryImpl::_ensureFullHistoryCached(int64_t chatId, bool force) {
  // Walks back from the oldest cached message, page by page, until the server has nothing older,
  // merging each page into the cache. The task is started without being awaited, so errors end in
  // the log here.
  QPointer<ChatRepositoryImpl> self(this);
  // Two walks over the same chat would fetch the same pages twice, so a second call leaves at
  // once, even a forced one.
  if (_fullHistoryInFlight.count(chatId)) co_return;
  if (!force && _localCache.isMessagesFullSynced(chatId)) co_return;
  _fullHistoryInFlight.insert(chatId);
  try {
    const std::vector<Json> cached = _cachedMaps(chatId);
    // Without a cached message there is no point to walk back from, so nothing is fetched and the
    // chat is not marked.
    if (!cached.empty()) {
      // The list is sorted in ascending order, so its front is the oldest message and its time is
      // the first cursor.
      std::optional<QString> cursor = cursorOf(MessageMapRules::sortedMessageMaps(cached).front());
      if (cursor) {
        while (true) {
          const Json page = co_await remoteDataSource.getMessages(chatId, *cursor);
          if (!self) co_return;
          // An empty page means that nothing lies before the cursor, so the walk is complete.
          if (page.empty()) break;
          const Json decrypted = co_await decryptService.decryptMessages(page, authProvider);
          if (!self) co_return;
          _indexDecryptedForSearch(chatId, decrypted);
          if (!decrypted.empty()) {
            const Json members = co_await _getCachedMembersForChat(chatId);
            if (!self) co_return;
            MessageCacheMerger::mergeAndCacheMessages(_localCache, chatId, listOf(decrypted), _context(chatId, members),
                                                      members);
          }
          const std::vector<Json> sortedPage = MessageMapRules::sortedMessageMaps(listOf(decrypted));
          const std::optional<QString> next = sortedPage.empty() ? std::nullopt : cursorOf(sortedPage.front());
          // The walk ends when there is no time to go on from, when the cursor did not move, which
          // would otherwise ask for the same page forever, or when the page was short. If the
          // cursor is at 300 and a full page reaches back to 100, the next request asks for
          // messages before 100.
          if (!next || *next == *cursor || static_cast<int>(page.size()) < kPageSize) break;
          cursor = next;
        }
        // Reached by leaving the loop and not by an exception, so a failed request does not set
        // the mark and a later call can walk again. Once it is set, `getMessages` serves older
        // pages from the cache alone.
        _localCache.setMessagesFullSynced(chatId);
      }
    }
  } catch (...) {
    if (self)
      _logger.warning(QStringLiteral("⚠️ Full history backfill failed: ") + errorText(std::current_exception()));
  }
  // Frees the chat for another walk after success and failure alike; without it this chat could
  // not be back-filled again while the repository lives.
  if (self) _fullHistoryInFlight.erase(chatId);
}

// --- pending decryptions ----------------------------------------------------------------------

QCoro::Task<void> ChatRepositoryImpl::retryPendingDecryptionsFromCache(int64_t chatId) {
  // Tries again on cached messages that could not be decrypted before, for instance because a key
  // was still missing, then stores the results and hands them to the background callback.
  QPointer<ChatRepositoryImpl> self(this);
  try {
    const std::vector<Json> cached = _cachedMaps(chatId);
    if (cached.empty()) co_return;
    std::vector<Json> pending;
    for (const Json& map : cached) {
      // Both flags have to be the boolean true. The object check comes first since `value` throws
      // on other kinds.
      if (map.is_object() && map.value("decryption_pending", Json()) == Json(true) &&
          map.value("encrypted", Json()) == Json(true))
        pending.push_back(map);
    }
    if (pending.empty()) co_return;
    _logger.info(
        QStringLiteral("🔁 Retry pending decryption: %1 сообщений для чата %2").arg(pending.size()).arg(chatId));
    auto decrypting = decryptService.decryptMessages(toJsonList(pending), authProvider);
    const Json decrypted = co_await decrypting;
    if (!self) co_return;
    if (decrypted.empty()) co_return;
    _indexDecryptedForSearch(chatId, decrypted);
    const Json members = co_await _getCachedMembersForChat(chatId);
    if (!self) co_return;
    const std::vector<Json> normalized =
        MessageCacheMerger::normalizeMessagesForCache(listOf(decrypted), _context(chatId, members));
    // The cache is read again here and `cached` from above is not reused: messages may have been
    // stored while this coroutine was suspended, and writing back the old list would drop them.
    _localCache.cacheMessages(chatId, MessageMapRules::replaceNormalizedMessages(
                                          MessageMapRules::sortedMessageMaps(_cachedMaps(chatId)), normalized));
    if (onBackgroundMessagesLoaded) {
      QList<Message> messages;
      // The cache is already written at this point, so a map that throws here costs the callback
      // but not the decrypted texts.
      for (const Json& map : normalized) messages.push_back(_toMessage(map, members));
      sortByTimestamp(messages);
      onBackgroundMessagesLoaded(chatId, messages);
    }
  } catch (...) {
    if (self)
      _logger.warning(QStringLiteral("⚠️ Retry pending decryption failed: ") + errorText(std::current_exception()));
  }
}

// --- members ----------------------------------------------------------------------------------

QCoro::Task<Json> ChatRepositoryImpl::_getCachedMembersForChat(int64_t chatId) {
  // Looks in memory first, then in the local cache, and never asks the server. An empty list in
  // memory does not count as known, so the stored one still gets its chance.
  if (auto known = _membersCache.find(chatId); known != _membersCache.end() && !known->second.empty()) {
    Json members = known->second;  // the cached entry itself would be moved from
    co_return members;
  }
  const auto stored = _localCache.getCachedChatMembers(chatId);
  if (stored && !stored->empty()) {
    Json members = toJsonList(*stored);
    // Kept in memory so that the next call for this chat does not read the storage again.
    _membersCache[chatId] = members;
    co_return members;
  }
  // The empty result is not remembered, so members stored later are found by the next call.
  co_return Json::array();
}

QCoro::Task<Result<Json>> ChatRepositoryImpl::getChatMembers(int64_t chatId) {
  QPointer<ChatRepositoryImpl> self(this);
  QString failure;
  try {
    const Json members = co_await remoteDataSource.getChatMembers(chatId);
    // The fetched list is a local value, so it can be returned even when the repository is gone;
    // just remembering it needs a live object.
    if (self) _rememberMembers(chatId, members, false);
    co_return members;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  if (!self) co_return ServerFailure(failure);
  // The server failed, so the last known members stand in. With none known, the original server
  // error is returned.
  const Json fallback = co_await _getCachedMembersForChat(chatId);
  if (self && !fallback.empty()) {
    _logger.info(QStringLiteral("⚡ Members fallback from cache for chat %1").arg(chatId));
    co_return fallback;
  }
  co_return ServerFailure(failure);
}

// --- search index -----------------------------------------------------------------------------

void ChatRepositoryImpl::_indexDecryptedForSearch(int64_t chatId, const Json& maps) {
  // Asked for on each call, since there may be no search service at the moment; indexing is then
  // skipped and the message flow goes on as usual.
  SearchService* search = _search.current();
  if (!search || !maps.is_array()) return;
  for (const Json& map : maps) {
    // The handler sits inside the loop, so a map with an unexpected value costs its own entry and
    // the maps after it are still indexed.
    try {
      if (!map.is_object()) continue;
      // A message without a server id is indexed under its client id, and one with neither is
      // skipped because the index entry would have no key.
      const QString id = chat_rules::firstText(map, {"id", "client_message_id"}).value_or(QString());
      if (id.isEmpty()) continue;
      const QString text = chat_rules::firstText(map, {"text", "content"}).value_or(QString());
      const std::optional<QString> sender = chat_rules::firstText(map, {"sender_id", "user_id"});
      std::optional<int64_t> time;
      const Json* raw = chat_rules::firstPresent(map, {"created_at", "timestamp"});
      // An integer time is passed on as it stands, and a text is parsed as an ISO date. If neither
      // works the time stays empty and the message is indexed without it.
      if (raw && raw->is_number_integer()) {
        time = raw->get<int64_t>();
      } else if (raw && raw->is_string()) {
        const QDateTime parsed = QDateTime::fromString(toQString(raw->get<std::string>()), Qt::ISODateWithMs);
        if (parsed.isValid()) time = parsed.toMSecsSinceEpoch();
      }
      // Without a metadata object the map itself takes its place, so the same lookups serve both
      // shapes. `contains` has to come first, because reading a missing key of a const JSON object
      // is undefined. Both branches are existing objects, so the reference copies nothing.
      const Json& metadata = map.contains("metadata") && map["metadata"].is_object() ? map["metadata"] : map;
      QString fileName = chat_rules::firstText(metadata, {"file_name", "fileName"}).value_or(QString());
      // Metadata may be present without naming the file, so the top level of the map is tried
      // next.
      if (fileName.trimmed().isEmpty())
        fileName = chat_rules::firstText(map, {"file_name", "fileName"}).value_or(QString());
      fileName = fileName.trimmed();
      QString mime = chat_rules::firstText(metadata, {"mime_type", "mimeType", "content_type"}).value_or(QString());
      if (mime.trimmed().isEmpty()) mime = chat_rules::firstText(map, {"mime_type"}).value_or(QString());
      mime = mime.trimmed();
      if (!text.trimmed().isEmpty()) search->indexMessage(chatId, id, text, sender, time);
      // Text and file are indexed independently, so a file with a caption gets both entries. The
      // prefix keeps the file entry's id apart from that of its message: message "42" gives
      // "msg_file:42".
      if (!fileName.isEmpty()) search->indexFile(chatId, QStringLiteral("msg_file:") + id, fileName, mime, id, time);
    } catch (...) {
    }
  }
}

// --- caching one message ----------------------------------------------------------------------

QCoro::Task<void> ChatRepositoryImpl::_cacheNewMessageNormalized(int64_t chatId, Json map,
                                                                 std::optional<Json> members) {
  QPointer<ChatRepositoryImpl> self(this);
  // Members passed in are used as they are, even an empty array; the cache is asked just when the
  // caller gave none.
  Json known = members ? *members : Json::array();
  if (!members) {
    known = co_await _getCachedMembersForChat(chatId);
    if (!self) co_return;
  }
  // The mapper throws on values it cannot accept, and this method lets that through to its caller
  // before anything is written.
  const Message message = _toMessage(map, known);
  const auto normalized = MessageMapRules::normalizeMessageForCache(map, message);
  _localCache.cacheNewMessage(chatId, normalized.map);
}

QCoro::Task<void> ChatRepositoryImpl::_cacheNewMessageNormalizedGuarded(int64_t chatId, Json map, QString what,
                                                                        std::optional<Json> members) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    // Awaited inside the `try`, because the error of a coroutine surfaces where its task is
    // awaited and not where it is started.
    co_await _cacheNewMessageNormalized(chatId, std::move(map), std::move(members));
  } catch (...) {
    if (self)
      _logger.warning(QStringLiteral("⚠️ Ошибка кэширования %1: %2")
                          .arg(what, errorText(std::current_exception())));
  }
}

void ChatRepositoryImpl::_cacheNewMessageNormalizedBestEffort(int64_t chatId, Json map, QString what,
                                                              std::optional<Json> members) {
  // The task is dropped on purpose and runs on by itself, with its errors caught in the guarded
  // version. A caller must not expect the message to be in the cache when this returns.
  _cacheNewMessageNormalizedGuarded(chatId, std::move(map), std::move(what), std::move(members));
}

// --- warming ----------------------------------------------------------------------------------

QCoro::Task<void> ChatRepositoryImpl::prewarmEncryptionContext(int64_t chatId) {
  QPointer<ChatRepositoryImpl> self(this);
  try {
    // The member step of a send, the chat's policy included, so the first send reads both from
    // memory.
    auto preparation = std::make_shared<SendPreparation>();
    std::function<QCoro::Task<Json>()> members = [this, chatId, preparation] {
      return _prepareForSend(chatId, preparation);
    };
    const std::optional<Json> resolved = co_await awaitWithin<Json>(_clock, kPrewarmStepBudget, members);
    // The second step decides from the member list, so without one there is nothing more to warm
    // up.
    if (!self || !resolved || resolved->empty()) co_return;
    // The lambda carries its own copy of the list and so does not depend on `resolved`.
    std::function<QCoro::Task<OutgoingEncryptionDecision>()> decide = [this, list = *resolved] {
      return _resolveModeForType(list);
    };
    // The decision itself is thrown away; the call is made for what it leaves in memory. Each step
    // has its own time budget, so the two can take up to twice that together.
    co_await awaitWithin<OutgoingEncryptionDecision>(_clock, kPrewarmStepBudget, decide);
  } catch (...) {
  }
}

// --- forwarding -------------------------------------------------------------------------------

MessageForwarder* ChatRepositoryImpl::_forwarder() {
  // Built on first use and kept, so both forward methods share one forwarder.
  if (_messageForwarder) return _messageForwarder.get();
  // The hooks only hand their arguments on to this repository, which owns the forwarder and so
  // outlives every call it makes.
  auto build = [this](int64_t chatId, QString text, Json extra, bool encryptText, std::optional<Json> fileId,
                      std::optional<QString> replyToMessageId) {
    std::optional<QString> id;
    // A text id is used as it is, and any other kind in its JSON form, so the number 42 becomes
    // "42". A null id is the same as none.
    if (fileId && !fileId->is_null()) id = fileId->is_string() ? jsonString(*fileId) : toQString(fileId->dump());
    return _buildOutgoingMessageBody(chatId, std::move(text), std::move(extra), encryptText, std::move(id),
                                     std::move(replyToMessageId));
  };
  auto members = [this](int64_t chatId) { return _resolveMembersForOutgoingMessage(chatId); };
  MessageForwarder::Collaborators collaborators{remoteDataSource, decryptService, apiService, authProvider, _uploads,
                                                &_localCache,     _search,        build,      members,      {}};
  _messageForwarder = std::make_unique<MessageForwarder>(std::move(collaborators));
  return _messageForwarder.get();
}

// Forwards a message the caller already holds, while `forwardMessage` below passes on just its id.
// Both leave the work to the shared forwarder, which builds and encrypts the new message through
// the hooks above.
QCoro::Task<Result<Message>> ChatRepositoryImpl::forwardMessageFromSource(int64_t sourceChatId, Message message,
                                                                          int64_t targetChatId) {
  MessageForwarder* forwarder = _forwarder();
  if (!forwarder) co_return ServerFailure(QStringLiteral("Пересылка недоступна"));
  auto forwarding = forwarder->forwardMessageFromSource(sourceChatId, std::move(message), targetChatId);
  Result<Message> result = co_await forwarding;
  co_return result;
}

QCoro::Task<Result<Message>> ChatRepositoryImpl::forwardMessage(int64_t sourceChatId, QString messageId,
                                                                int64_t targetChatId) {
  MessageForwarder* forwarder = _forwarder();
  if (!forwarder) co_return ServerFailure(QStringLiteral("Пересылка недоступна"));
  auto forwarding = forwarder->forwardMessage(sourceChatId, std::move(messageId), targetChatId);
  Result<Message> result = co_await forwarding;
  co_return result;
}

}  // namespace tamrix
