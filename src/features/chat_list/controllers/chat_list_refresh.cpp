// The background refresh of the chat list: scheduling, fetch and merge, commit, the auxiliary
// steps, invites and folders.
#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/logging/logger.h"
#include "services/logging/perf_trace.h"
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

// An id that is missing, or that `safeInt` cannot read, gives no value. The commit below then
// treats the chat as one it does not hold: it is not matched by digest and takes no presence from
// a held copy.
std::optional<int64_t> refreshIdOf(const Json& chat) {
  const Json* id = mapread::present(chat, "id");
  return id ? safeInt(*id) : std::nullopt;
}

// The first key that is present decides, even when its value is no number: with `user_id`
// unreadable and `id` 7 the result is none, not 7.
std::optional<int64_t> refreshIntOf(const Json& map, std::initializer_list<const char*> keys) {
  const Json* v = mapread::firstPresent(map, keys);
  return v ? safeInt(*v) : std::nullopt;
}

bool refreshIsEncrypted(const Json& m) { return mapread::isTrue(m, "encrypted") || mapread::isTrue(m, "is_encrypted"); }

// Shorter lists are digested where they arrived: a turn of the pool costs more.
constexpr size_t kPoolDigestedChats = 64;

// Entry i is the digest of chat i, and the commit relies on that pairing. The function reads
// nothing but its argument, so it can run on a pool thread as well as on the controller's own.
std::vector<std::string> sourceDigests(const std::vector<Json>& chats) {
  std::vector<std::string> digests;
  digests.reserve(chats.size());
  for (const Json& chat : chats) digests.push_back(HeldChat::sourceDigest(chat));
  return digests;
}

}  // namespace

// A step that has not run yet is due at once. The bound is inclusive: with a stamp of 10000 and an
// interval of 8 s, the step is due from 18000 on.
bool ChatListController::_isRefreshDue(std::optional<int64_t> lastMs, std::chrono::milliseconds interval) const {
  return !lastMs || _nowMs() - *lastMs >= interval.count();
}

QString ChatListController::_refreshLine(int request, const QString& action, int64_t startedMs) const {
  return QStringLiteral("📊 chat_list_refresh request=%1 action=%2 chats=%3 total_ms=%4")
      .arg(request)
      .arg(action)
      .arg(_chats.size())
      .arg(_nowMs() - startedMs);
}

// Two waits are joined here, the caller's debounce and a spacing of 4 s measured from start to
// start. With a debounce of 450 ms, a run that started 1000 ms ago gives max(450, 3000) = 3000 ms,
// and one that started 5 s ago gives the plain 450 ms.
void ChatListController::_scheduleBackgroundRefresh(std::chrono::milliseconds debounce) {
  if (_disposed) return;
  std::chrono::milliseconds delay = debounce;
  if (_lastRefreshStartedAtMs) {
    const int64_t since = _nowMs() - *_lastRefreshStartedAtMs;
    if (since < 4000) delay = std::max(delay, std::chrono::milliseconds(4000 - since));
  }
  _timer(_refreshDebounceTimer, delay, [this]() {
    if (!_disposed) _refreshInBackground();
  });
}

QCoro::Task<void> ChatListController::refresh() { co_await _refreshInBackground(); }

// The guarded pointer and the generation are taken before the first suspension. After each await
// the run compares them with the controller as it is then, so an answer that arrives for a
// destroyed controller or an ended generation is dropped.
QCoro::Task<void> ChatListController::_refreshInBackground() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  co_await _refreshRun(self, generation);
}

// Three gates come before the work: an open keyboard, a stored list still to be read, and a run
// already going. Each returns before `_refreshInFlight` is set, so a request that was put off does
// not block the one that follows it.
QCoro::Task<void> ChatListController::_refreshRun(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation)) co_return;
  const int request = ++self->_refreshRequestSeq;
  const int64_t started = self->_nowMs();
  if (self->_isKeyboardOpen()) {
    self->_log.info(self->_refreshLine(request, QStringLiteral("defer_keyboard"), started));
    self->_deferRefreshUntilKeyboardHidden();
    co_return;
  }
  if (self->_restPending) {
    // The start still holds the whole stored list: it is read first, and the refresh follows it.
    self->_log.info(self->_refreshLine(request, QStringLiteral("rest_of_start"), started));
    _restOfStart(self, generation);
    co_return;
  }
  // Requests that arrive during a run are folded into one flag: five of them lead to a single
  // rerun, scheduled when the present run ends.
  if (self->_refreshInFlight) {
    self->_refreshRerunRequested = true;
    self->_log.info(self->_refreshLine(request, QStringLiteral("skip_inflight"), started));
    co_return;
  }
  self->_refreshInFlight = true;
  // The stamp is the start of the run, not its end, so a slow fetch uses up part of the 4 s
  // spacing by itself.
  self->_lastRefreshStartedAtMs = started;
  self->_log.info(
      QStringLiteral("📊 chat_list_refresh request=%1 action=start chats=%2").arg(request).arg(self->_chats.size()));
  PerfTrace::start(QStringLiteral("chat_list_refresh"));
  try {
    // The UI batch: the screen sees the refresh begin and is told once when it ends.
    ++self->_uiBatchDepth;
    // Batches may nest, so the depth is counted and the opening notification is sent just by the
    // one that finds no batch active.
    if (!self->_uiBatchActive) {
      self->_uiBatchActive = true;
      self->_safeNotifyListeners();
    }
    // The failure is held instead of leaving at once, because the batch opened above has to be
    // closed on both paths. A batch left open would keep its depth above zero, and the closing
    // notification would not come.
    std::exception_ptr failure;
    try {
      co_await _commitRefresh(self, generation);
    } catch (...) {
      failure = std::current_exception();
    }
    if (self) {
      self->_uiBatchDepth = std::max(0, self->_uiBatchDepth - 1);
      if (self->_uiBatchDepth == 0) {
        // The flags are copied and cleared before the notification, so a listener that starts new
        // work from it finds the batch closed.
        const bool notify = self->_uiBatchNotifyPending || self->_uiBatchActive;
        self->_uiBatchNotifyPending = false;
        self->_uiBatchActive = false;
        if (notify) self->_safeNotifyListeners();
      }
    }
    // Thrown again once the batch is closed; the outer handler logs it and falls back to the
    // stored list. This stands before the check of `self` because that handler also ends the
    // trace, which needs no controller.
    if (failure) std::rethrow_exception(failure);
    if (!self || !self->_current(generation)) co_return;
    self->_decryptLastMessagesInBackground();
    // The search results on the screen were made from the list before this commit, so an open
    // search is run again.
    if (!self->_searchQuery.isEmpty()) self->search(self->_searchQuery);
    PerfTrace::end(QStringLiteral("chat_list_refresh"));
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    PerfTrace::end(QStringLiteral("chat_list_refresh"), Json{{"error", toStd(error)}});
    if (!self) co_return;
    self->_log.warning(QStringLiteral("📊 chat_list_refresh request=%1 action=error total_ms=%2: %3")
                           .arg(request)
                           .arg(self->_nowMs() - started)
                           .arg(error));
    self->_log.warning(QStringLiteral("Background refresh failed"), error);
    // Without the server's list the stored one is the whole list: it is read now.
    if (self->_storedRestPending) _readStoredRest(self, generation);
  }
  // A run whose generation has ended leaves the in-flight flag alone, since by then the flag may
  // belong to a newer run.
  if (!self || !self->_current(generation)) co_return;
  self->_refreshInFlight = false;
  self->_log.info(self->_refreshLine(request, QStringLiteral("done"), started));
  // The flag is cleared before scheduling, so requests made from now on count afresh. The rerun
  // passes through the 4 s spacing too: after a run of 1 s it starts about 3 s later, not after
  // 450 ms.
  if (self->_refreshRerunRequested) {
    self->_refreshRerunRequested = false;
    if (!self->_disposed) self->_scheduleBackgroundRefresh(450ms);
  }
}

// The commit goes in a fixed order: fetch, digest, merge into the held list, show, then the
// auxiliary steps and the storing. A failed fetch throws before the held list is touched, so the
// rows on the screen stay as they were.
QCoro::Task<void> ChatListController::_commitRefresh(QPointer<ChatListController> self, int generation) {
  const int request = self->_refreshRequestSeq;
  const int64_t started = self->_nowMs();
  QElapsedTimer fetchWatch;
  fetchWatch.start();
  // The calls are noted before the fetch, from the list as it is held now, so that the merge can
  // put them back on the fetched maps that replace the held ones.
  const std::map<int64_t, Json> calls = self->_snapshotActiveCallsByChatId();
  // `getChats` fails for an answer without a chat list: such an answer never empties the list.
  Json fetched = co_await self->_chat.getChats();
  if (!self || !self->_current(generation)) co_return;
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
  // With 63 chats the digests are made here, with 64 on the pool. Either way they are made before
  // the merge, which adds local keys to the maps: a digest taken afterwards would not match the
  // next answer of the server.
  if (fetchedChats.size() < kPoolDigestedChats) {
    digests = sourceDigests(fetchedChats);
  } else {
    // The batch is shared with the worker, so it outlives this coroutine if the controller goes
    // away during the wait. Nothing here touches it until the digests are back, and then the chats
    // are moved out again.
    auto batch = std::make_shared<std::vector<Json>>(std::move(fetchedChats));
    QFuture<std::vector<std::string>> digesting =
        QtConcurrent::run(&backgroundPool(), [batch] { return sourceDigests(*batch); });
    digests = co_await digesting;
    if (!self || !self->_current(generation)) co_return;
    fetchedChats = std::move(*batch);
  }
  // Positions and order are both taken from the list before `_holdChats` replaces it: the first
  // serve the merge, the second shows afterwards whether anything moved. An id of 0 stands for a
  // chat without one.
  const std::unordered_map<int64_t, size_t> held = self->_heldPositions();
  std::vector<int64_t> heldOrder;
  heldOrder.reserve(self->_chats.size());
  for (const HeldChat& chat : self->_chats) heldOrder.push_back(chat.id().value_or(0));
  const bool firstServerList = !self->_serverListCommitted;
  self->_serverListCommitted = true;
  // The server's list stands for the whole list, whatever part of the stored one was held: the
  // stored one is not read now.
  self->_holdingHead = false;
  self->_storedRestPending = false;
  self->_cancel(self->_storedRestTimer);

  QElapsedTimer reconcileWatch;
  reconcileWatch.start();
  ChatListController* const list = self.data();
  std::unordered_set<int64_t> kept;
  // Gives the position of the held chat that can be used again, or none when the chat must be
  // built anew. A held chat with an empty source has no digest to compare and counts as changed.
  // The ids collected in `kept` later decide which rows are rebuilt, what the log counts as
  // changed and whose members are cached.
  const auto unchanged = [list, &held, &digests, &fetchedChats, &kept](size_t i) -> std::optional<size_t> {
    const std::optional<int64_t> id = refreshIdOf(fetchedChats[i]);
    const auto at = id ? held.find(*id) : held.end();
    if (at == held.end() || at->second >= list->_chats.size()) return std::nullopt;
    const std::string& source = list->_chats[at->second].source();
    if (source.empty() || source != digests[i]) return std::nullopt;
    kept.insert(*id);
    return at->second;
  };
  list->_holdChats(
      std::move(fetchedChats),
      [list, &held, &calls, &digests](size_t i, Json& chat) {
        // The order of these steps matters. The presence merge may put the held last message back,
        // so it runs before the decrypted text is looked up, and the preview is worked out from
        // whichever message remains.
        list->_mergeWithExistingPresence(chat, held);
        list->_restoreActiveCallTo(chat, calls);
        const std::optional<int64_t> id = refreshIdOf(chat);
        const Json* last = mapread::present(chat, "last_message");
        if (id && last && last->is_object() && refreshIsEncrypted(*last) && !mapread::isTrue(*last, "decrypted")) {
          const auto message = list->_decryptedLastMessages.find(*id);
          const auto identity = list->_decryptedLastMessageIdentities.find(*id);
          // The decrypted copy is used just when its stored identity equals that of the fetched
          // message. Matching by chat id alone would show the old text under a newer message.
          if (message != list->_decryptedLastMessages.end() &&
              identity != list->_decryptedLastMessageIdentities.end() && _messageIdentity(*last) == identity->second) {
            chat["last_message"] = message->second;
          }
        }
        list->_updatePreviewText(chat, false);
        // The digest is of the map as the server sent it, without the local keys added above, so
        // the next refresh compares like with like.
        chat[HeldChat::kSourceKey] = digests[i];
      },
      true, unchanged);
  const int64_t reconcileMs = reconcileWatch.elapsed();

  // The list stands as the server has it: it is shown now, not after the auxiliary steps below
  // (calls, contacts, key states, modes, folders), which are round trips of their own. What those
  // change reaches the rows when they end.
  QElapsedTimer commitWatch;
  commitWatch.start();
  // The list is sorted before the rows are built. The ids in `kept` name the chats whose maps did
  // not change, so their rows need no new build.
  self->_sortChats();
  self->_rebuildViewModels(kept);
  self->_safeNotifyListeners();
  const bool defer = self->_shouldDeferAuxiliaryRefresh();
  // The list counts as changed when its length differs, when a chat was not kept, or when the
  // order differs: held 1, 2, 3 and now 2, 1, 3 is a change although each map is the same. The
  // length is tested first, and that keeps `heldOrder[i]` in range, since the loop does not run
  // once a change is known.
  bool listChanged = self->_chats.size() != heldOrder.size() || kept.size() != self->_chats.size();
  for (size_t i = 0; i < self->_chats.size() && !listChanged; ++i)
    listChanged = self->_chats[i].id().value_or(0) != heldOrder[i];
  // Of the first screen's chats, those the server's list changed or moved: none, and the list
  // looks as it did from its first paint.
  int firstChanged = 0;
  // Here the lengths may differ, so the position is checked first. With held 1, 2 and now 3, 1, 2,
  // where 3 is new, the count is 3: one new row and two that moved down.
  for (size_t i = 0; i < std::min(self->_chats.size(), kComparedRows); ++i) {
    const int64_t id = self->_chats[i].id().value_or(0);
    if (i >= heldOrder.size() || heldOrder[i] != id || !kept.count(id)) ++firstChanged;
  }
  const QString committed = QStringLiteral(
                                "📊 chat_list_refresh request=%1 action=commit chats=%2 changed=%3 first_changed=%4 "
                                "fetch_ms=%5 reconcile_ms=%6 ui_commit_ms=%7 auxiliary=%8 total_ms=%9")
                                .arg(request)
                                .arg(self->_chats.size())
                                .arg(self->_chats.size() - kept.size())
                                .arg(firstChanged)
                                .arg(fetchMs)
                                .arg(reconcileMs)
                                .arg(commitWatch.elapsed())
                                .arg(defer ? QStringLiteral("deferred") : QStringLiteral("after"))
                                .arg(self->_nowMs() - started);
  // The first of a start on the console too: the moment the list stands as the server has it.
  if (firstServerList) AppLogger::instance().console(committed);
  self->_log.info(committed);

  if (defer) {
    self->_scheduleDeferredAuxiliaryRefresh();
  } else {
    // The shared inputs of the rows are copied before the auxiliary steps, and the ids of chats
    // whose maps those steps change are collected in `_touchedChats`. Together they pick the
    // smallest rebuild: each row, the touched rows or none.
    const RowInputs before = self->_rowInputs();
    self->_touchedChats.emplace();
    co_await _refreshAuxiliaryListData(self, generation, false);
    if (!self || !self->_current(generation)) co_return;
    // The set is moved out and the holder emptied before the rebuild, so collecting ends with the
    // auxiliary steps.
    std::unordered_set<int64_t> touched = std::move(*self->_touchedChats);
    self->_touchedChats.reset();
    listChanged = listChanged || !touched.empty();
    if (self->_rowInputs() != before) {
      // What every row reads beside its map changed: each row is built again, each entry of an
      // untouched map stays as it was made.
      std::unordered_set<int64_t> untouched;
      for (const HeldChat& chat : self->_chats)
        if (chat.id() && !touched.count(*chat.id())) untouched.insert(*chat.id());
      self->_sortChats();
      self->_rebuildViewModels(untouched, true);
      self->notifyListeners();
    } else if (!touched.empty()) {
      self->_sortChats();
      self->_rebuildRowsOf(touched);
      self->notifyListeners();
    }
  }

  // The list is on the screen by now, so a failure in storing it is swallowed here: let through,
  // it would be logged as a failed refresh and could start a read of the stored list.
  try {
    // A list the server sent as it was is stored as it is already.
    if (listChanged) self->_scheduleChatsCachePersist(120ms);
    // Members of kept chats are skipped: their maps are the ones held before this refresh.
    for (const HeldChat& chat : self->_chats) {
      if (!chat.id() || !kept.count(*chat.id())) self->_cache.cacheFromChatMembers(chat.map());
    }
    self->_cache.persistNamesCache();
    self->_cache.persistAvatarsCache();
    self->_cache.updateLastSyncTime();
    QSet<int64_t> live;
    for (const HeldChat& chat : self->_chats) {
      if (const std::optional<int64_t> id = chat.id()) live.insert(*id);
    }
    // Only a list that names its chats may drop the messages of the others.
    if (!live.isEmpty()) self->_cache.purgeGhostChatMessages(live);
  } catch (...) {
  }
}

// These are copies, not references. They are compared after the auxiliary steps have changed the
// originals, and a reference would then compare a field with itself. A new input that rows share
// has to be added here, or a change of it will not cause the full rebuild.
ChatListController::RowInputs ChatListController::_rowInputs() const {
  return RowInputs{_keyVerified, _encryptionModes, _onlineByUserId, _avatarByUserId, _folders, _contactNames};
}

// Chats without an id are left out, and with a repeated id the later position wins. The positions
// hold until the list is next sorted or replaced.
std::unordered_map<int64_t, size_t> ChatListController::_heldPositions() const {
  std::unordered_map<int64_t, size_t> held;
  for (size_t i = 0; i < _chats.size(); ++i) {
    if (const std::optional<int64_t> id = _chats[i].id()) held[*id] = i;
  }
  return held;
}

void ChatListController::_mergeWithExistingPresence(Json& copy, const std::unordered_map<int64_t, size_t>& held) const {
  const std::optional<int64_t> id = refreshIdOf(copy);
  const auto it = id ? held.find(*id) : held.end();
  if (it == held.end() || it->second >= _chats.size()) return;
  // The held map is kept in a local for the whole merge, because `prevLast`, `heldMembers` and the
  // member indexes below point into it.
  const Json previous = _chats[it->second].map();
  const Json* nextLast = mapread::present(copy, "last_message");
  const Json* prevLast = mapread::present(previous, "last_message");
  if (nextLast && prevLast && _shouldPreservePreviousLastMessage(*nextLast, *prevLast))
    copy["last_message"] = *prevLast;
  const QString cached = mapread::textOr(mapread::present(copy, "ui_cached_preview")).trimmed();
  const QString heldCached = mapread::textOr(mapread::present(previous, "ui_cached_preview")).trimmed();
  // The preview and its identity travel as a pair, so the text can still be matched to the message
  // it was made from; a missing identity becomes null. Since `previous` is const, `[]` may be used
  // just for a key known to exist, which the non-empty text has shown.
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
      // A member with a readable user id is matched by that id alone; the slot is tried just for
      // members without one. Id 7 with slot "ab" finds no match in a held member that has slot
      // "AB" and no id. Slots are compared in upper case on both sides.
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

// Gaps alone are filled, so what the server sent wins: a member that arrives with `is_online`
// false stays offline even if the held copy says true. Either spelling of a key counts as sent,
// and what is added uses the snake_case one.
void ChatListController::addHeldPresence(Json& member, const Json& held) {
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

// The held message wins just when the new one carries nothing to show: no text, and a preview that
// is a generic placeholder. A placeholder against a held text "Hi" gives true; a new text "Bye"
// gives false, and so does an empty preview. The held one must itself have text or a real preview,
// or one placeholder would replace another.
bool ChatListController::_shouldPreservePreviousLastMessage(const Json& next, const Json& previous) {
  if (!next.is_object() || !previous.is_object()) return false;
  auto body = [](const Json& m) { return mapread::textOr(mapread::firstPresent(m, {"text", "content"})).trimmed(); };
  auto preview = [](const Json& m) { return mapread::textOr(mapread::present(m, "preview")).trimmed(); };
  const QString nextPreview = preview(next);
  if (!body(next).isEmpty() || !_isGenericListPreviewPlaceholder(nextPreview) || nextPreview.isEmpty()) return false;
  const QString prevPreview = preview(previous);
  return !body(previous).isEmpty() || (!prevPreview.isEmpty() && !_isGenericListPreviewPlaceholder(prevPreview));
}

// --- auxiliary refresh -------------------------------------------------------------------------

bool ChatListController::_shouldDeferAuxiliaryRefresh() const {
  // With a chat open the auxiliary steps wait for their own timer, so their round trips do not run
  // as part of the commit.
  return _openedChatId && *_openedChatId > 0 && !_chats.empty();
}

void ChatListController::_scheduleDeferredAuxiliaryRefresh(std::chrono::milliseconds delay) {
  if (_disposed) return;
  const int generation = _generation;
  _timer(_auxRefreshTimer, delay, [this, generation]() {
    if (_current(generation)) _runDeferredAuxiliaryRefresh(QPointer<ChatListController>(this), generation);
  });
}

// One pass runs at a time. While the keyboard is open, or the main refresh is still under way, it
// sets its timer again instead of giving up, so the work is put off and not lost.
QCoro::Task<void> ChatListController::_runDeferredAuxiliaryRefresh(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation) || self->_auxRefreshRunning) co_return;
  if (self->_isKeyboardOpen()) {
    self->_scheduleDeferredAuxiliaryRefresh(450ms);
    co_return;
  }
  if (self->_refreshInFlight) {
    self->_scheduleDeferredAuxiliaryRefresh(350ms);
    co_return;
  }
  self->_auxRefreshRunning = true;
  try {
    // The last argument asks for a rebuild at the end, since nothing after this call would show
    // what changed. The commit passes false and chooses a narrower rebuild itself.
    co_await _refreshAuxiliaryListData(self, generation, true);
    if (self && self->_current(generation)) self->_scheduleChatsCachePersist(120ms);
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (self) self->_log.fine(QStringLiteral("deferred auxiliary refresh skipped: %1").arg(error));
  }
  if (self && self->_current(generation)) self->_auxRefreshRunning = false;
}

// The steps run one after another because later ones use earlier results: contacts before key
// states, key states before encryption modes. The controller is checked again after each await,
// and several steps have an interval of their own, so frequent refreshes do not repeat them all.
QCoro::Task<void> ChatListController::_refreshAuxiliaryListData(QPointer<ChatListController> self, int generation,
                                                                bool rebuild) {
  if (!self || !self->_current(generation)) co_return;
  if (self->_callInProgress()) {
    self->_log.fine(QStringLiteral("active call: deferring chat-list auxiliary refresh to protect call media"));
    co_await self->_decryptLastMessagesInBackground(false, 3);
    co_return;
  }
  // This stamp is set after the merge, so a merge that throws is tried again by the next refresh.
  // The key states and modes below are stamped before their await and wait out their interval even
  // after a failure.
  if (self->_isRefreshDue(self->_lastCallsRefreshAtMs, 8s)) {
    co_await _mergeActiveCalls(self, generation);
    if (!self || !self->_current(generation)) co_return;
    self->_lastCallsRefreshAtMs = self->_nowMs();
  }
  // A failed contact sync does not end the pass: the contacts stored on the device are loaded next
  // in either case.
  try {
    co_await self->_contacts.syncWithServer();
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (self) self->_log.fine(QStringLiteral("contacts sync skipped during staged refresh: %1").arg(error));
  }
  if (!self || !self->_current(generation)) co_return;
  co_await self->_loadContactsLocalOnly(false);
  if (!self || !self->_current(generation)) co_return;
  bool statusesRan = false;
  if (self->_keyVerified.empty() || self->_isRefreshDue(self->_lastMemberStatusesAtMs, 20s)) {
    self->_lastMemberStatusesAtMs = self->_nowMs();
    co_await self->_loadMemberStatuses();
    if (!self || !self->_current(generation)) co_return;
    statusesRan = true;
  }
  // New key states can change a chat's mode, so the modes are resolved again after them even when
  // their own 30 s are not over: resolved 21 s ago, they would otherwise wait 9 s more.
  if (self->_encryptionModes.empty() || statusesRan || self->_isRefreshDue(self->_lastEncryptionModesAtMs, 30s)) {
    self->_lastEncryptionModesAtMs = self->_nowMs();
    co_await self->_resolveChatEncryptionModes(false);
    if (!self || !self->_current(generation)) co_return;
  }
  co_await self->_decryptLastMessagesInBackground(false, 14);
  if (!self || !self->_current(generation)) co_return;
  if (self->_folders.empty() || self->_isRefreshDue(self->_lastFoldersRefreshAtMs, 30s)) {
    co_await self->refreshFolders();
    if (!self || !self->_current(generation)) co_return;
    self->_lastFoldersRefreshAtMs = self->_nowMs();
  }
  if (rebuild) {
    self->_rebuildViewModels();
    self->notifyListeners();
  }
}

// A failed load empties the folders instead of keeping the old ones. The auxiliary pass asks for
// an empty folder list without regard to the 30 s interval, so the next pass tries again.
QCoro::Task<void> ChatListController::refreshFolders() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  try {
    Json folders = co_await _chat.getChatFolders();
    if (!self || !self->_current(generation)) co_return;
    std::vector<Json> list;
    if (folders.is_array()) {
      for (const Json& f : folders) list.push_back(f);
    }
    _folders = std::move(list);
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (!self || !self->_current(generation)) co_return;
    _log.warning(QStringLiteral("Failed to load chat folders"), error);
    _folders.clear();
  }
}

// --- invites -----------------------------------------------------------------------------------

QCoro::Task<void> ChatListController::refreshInvites() {
  QPointer<ChatListController> self(this);
  const int generation = _generation;
  // With the keyboard open the call comes back to itself every 450 ms until it is hidden; a
  // changed generation ends the chain.
  if (_isKeyboardOpen()) {
    _timer(_invitesDeferTimer, 450ms, [this, generation]() {
      if (_current(generation)) refreshInvites();
    });
    co_return;
  }
  co_await _invitesRun(self, generation);
}

QCoro::Task<void> ChatListController::_invitesRun(QPointer<ChatListController> self, int generation) {
  if (!self || !self->_current(generation)) co_return;
  try {
    Json invites = co_await self->_chat.getChatInvites();
    if (!self || !self->_current(generation)) co_return;
    std::vector<Json> list;
    if (invites.is_array()) {
      for (const Json& i : invites) list.push_back(i);
    }
    self->_invites = std::move(list);
  } catch (...) {
    const QString error = ApiService::errorText(std::current_exception());
    if (!self || !self->_current(generation)) co_return;
    self->_log.warning(QStringLiteral("Failed to load chat invites"), error);
    self->_invites.clear();
  }
  // Both outcomes arrive here, so the count follows the list: after a failure it is 0, and the
  // listeners are told of that too.
  self->_inviteCount = static_cast<int>(self->_invites.size());
  self->notifyListeners();
}

// --- keyboard ----------------------------------------------------------------------------------

void ChatListController::_deferRefreshUntilKeyboardHidden() {
  // The armed flag keeps repeated requests from adding listeners: the first one waits for the
  // keyboard on behalf of those that follow.
  if (_keyboardDeferArmed || !_keyboard) return;
  _keyboardDeferArmed = true;
  _cancel(_keyboardDeferTimer);
  disconnect(_keyboardListener);
  _keyboardListener = connect(_keyboard, &ChatListKeyboard::openChanged, this, [this](bool open) {
    if (_disposed || open) return;
    // The keyboard may come back at once, as when the focus moves between fields, so its state is
    // read again after 220 ms. The flag has to be cleared before arming again, or the nested call
    // would return at its first line.
    _timer(_keyboardDeferTimer, 220ms, [this]() {
      if (_disposed) return;
      _keyboardDeferArmed = false;
      if (_isKeyboardOpen())
        _deferRefreshUntilKeyboardHidden();
      else
        _scheduleBackgroundRefresh(220ms);
    });
  });
}

}  // namespace tamrix
