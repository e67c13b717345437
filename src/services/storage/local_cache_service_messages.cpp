// The message side of the local store: per-chat buffered message lists, members, sync markers.
#include "core/clock.h"
#include "utils/map_readers.h"
#include "platform/box_row_writer.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_buffered_state.h"
#include "logging/logger.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace tamrix {

using namespace mapread;
using platform::Box;
using State = LocalCacheService::BufferedMessagesState;
using MessageList = LocalCacheService::MessageList;

namespace {

AppLogger& logger() { return AppLogger::instance(); }

// A quoted reply text equal to one of these two counts as missing in isPlaceholder, so it gives
// way to a real text that is already cached.
const QString kPlaceholderMessage = QStringLiteral("💬 Сообщение");
const QString kPlaceholderEncrypted = QStringLiteral("🔒 Зашифрованное сообщение");

// Names the list both as rows and as a whole value: chat 42 gives "chat_42". The purge of gone
// chats reads the id back from the digits at the end, so "chat_42_ts" and "chat_42_members" do not
// match there.
QString listKey(int64_t chatId) { return QStringLiteral("chat_") + QString::number(chatId); }

// Blank text comes back as no value, so an identity taken through here is trimmed and never empty.
std::optional<QString> trimmedText(const Json* v) {
  auto t = textForm(v);
  if (!t) return std::nullopt;
  QString s = t->trimmed();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

std::optional<QString> cacheMessageKey(const Json& map) {
  return trimmedText(firstPresent(map, {"id", "message_id", "uuid"}));
}

std::optional<QString> cacheClientMessageId(const Json& map) {
  const Json* v = firstPresent(map, {"client_message_id", "clientMessageId"});
  if (!v) {
    // The metadata copy is looked at only when neither top-level spelling is present.
    if (const Json* meta = present(map, "metadata"); meta && meta->is_object()) v = present(*meta, "client_message_id");
  }
  return trimmedText(v);
}

// The lowest index wins for a key that several rows share.
void indexPut(State& s, std::map<QString, size_t>& map, const std::optional<QString>& key, size_t at) {
  // A row without this identity is left out of the map. For a key put at 5 and then at 2, the
  // entry ends at 2 and the list is marked as having twins.
  if (!key) return;
  auto [it, inserted] = map.try_emplace(*key, at);
  if (inserted) return;
  // The map remembers one position per key, so the other rows with that key are known only by this
  // flag. It stays set until the next full rebuild.
  s.indexHasTwins = true;
  if (at < it->second) it->second = at;
}

void rebuildIndex(State& s) { s.rebuildIndex(); }

// Row `at` changed in place (same position): its identities are patched in the index.
void reindexRow(State& s, size_t at, const State::Order& before) {
  // An invalid index is rebuilt whole by the next lookup, so patching it would be wasted work.
  if (!s.indexValid) return;
  // With twins, taking out the lowest row's entry would also lose the other row that shares the
  // key. The map cannot tell where that row is, so the whole index is given up.
  if (s.indexHasTwins) {
    s.indexValid = false;
    return;
  }
  const State::Order& now = s.order[at];
  auto patch = [&](std::map<QString, size_t>& map, const std::optional<QString>& was,
                   const std::optional<QString>& is) {
    if (was == is) return;
    if (was) {
      // The entry goes only if it points at this row; one that points elsewhere belongs to another
      // row.
      if (auto it = map.find(*was); it != map.end() && it->second == at) map.erase(it);
    }
    indexPut(s, map, is, at);
  };
  patch(s.byKey, before.key, now.key);
  patch(s.byClient, before.client, now.client);
}

void ensureIndex(State& s) {
  if (!s.indexValid) rebuildIndex(s);
}

// Returns the lower position when the two identities lead to different rows: key at 7 and client
// id at 3 gives 3. The index is rebuilt first if a sort or a delete has made it invalid.
std::optional<size_t> indexOf(State& s, const std::optional<QString>& key, const std::optional<QString>& client) {
  ensureIndex(s);
  std::optional<size_t> best;
  if (key) {
    if (auto it = s.byKey.find(*key); it != s.byKey.end()) best = it->second;
  }
  if (client) {
    if (auto it = s.byClient.find(*client); it != s.byClient.end() && (!best || it->second < *best)) best = it->second;
  }
  return best;
}

// The text id matches a row by its identity or by its client message id.
std::optional<size_t> indexOfId(State& s, const QString& id) {
  // Indexed identities are trimmed and not empty, so the id is trimmed the same way, and a blank
  // one finds nothing.
  const QString t = id.trimmed();
  return indexOf(s, t, t);
}

// Sorts positions instead of messages, then moves the list and its sort keys by the same
// permutation, so that order[i] keeps describing message i. Times 30, 10, 20 give the permutation
// 1, 2, 0. Rows that compare equal keep their present order.
void resort(State& s) {
  MessageList& list = s.mutableMessages();
  std::vector<size_t> perm(list.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::stable_sort(perm.begin(), perm.end(),
                   [&](size_t a, size_t b) { return State::orderLess(s.order[a], s.order[b]); });
  MessageList sorted;
  sorted.reserve(list.size());
  std::vector<State::Order> order;
  order.reserve(list.size());
  for (size_t i : perm) {
    sorted.push_back(std::move(list[i]));
    order.push_back(std::move(s.order[i]));
  }
  list = std::move(sorted);
  s.order = std::move(order);
  // The positions held in the index belong to the old order.
  s.indexValid = false;
  s.maybeUnsorted = false;
}

// After row `i` changed or arrived: sorts only when the list is no longer in order.
void keepSorted(State& s, size_t i) {
  const bool before = i == 0 || !State::orderLess(s.order[i], s.order[i - 1]);
  const bool after = i + 1 >= s.order.size() || !State::orderLess(s.order[i + 1], s.order[i]);
  if (s.maybeUnsorted || !before || !after) resort(s);
}

std::optional<QString> replyPreviewId(const Json& map, const Json* nested) {
  // The flat field wins over the id inside the nested reply.
  if (auto id = trimmedText(firstPresent(map, {"reply_to_message_id", "replyToMessageId"}))) return id;
  return nested ? trimmedText(present(*nested, "id")) : std::nullopt;
}

const Json* nestedReply(const Json& map) {
  for (const char* key : {"reply_to_message", "replyToMessage"}) {
    // The first spelling that is present decides: if it holds something other than an object, the
    // second is not tried.
    if (const Json* v = present(map, key)) return v->is_object() ? v : nullptr;
  }
  return nullptr;
}

std::optional<QString> firstNonEmpty(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    // A present but blank value does not end the search; the next key is tried.
    if (auto t = trimmedText(present(map, key))) return t;
  }
  return std::nullopt;
}

std::optional<QString> replyPreviewText(const Json& map, const Json* nested) {
  if (auto t = firstNonEmpty(map, {"reply_to_message_text", "replyToMessageText"})) return t;
  return nested ? firstNonEmpty(*nested, {"text", "content"}) : std::nullopt;
}

std::optional<QString> replyPreviewSender(const Json& map, const Json* nested) {
  if (auto t = firstNonEmpty(map, {"reply_to_message_sender_name", "replyToMessageSenderName"})) return t;
  return nested ? firstNonEmpty(*nested, {"sender_full_name", "sender_name", "senderName"}) : std::nullopt;
}

// Missing, blank and placeholder texts all count as nothing worth keeping.
bool isPlaceholder(const std::optional<QString>& text) {
  if (!text) return true;
  const QString t = text->trimmed();
  return t.isEmpty() || t == kPlaceholderMessage || t == kPlaceholderEncrypted;
}

bool isPlaceholderValue(const Json* v) { return isPlaceholder(textForm(v)); }

bool isBlankValue(const Json* v) { return isBlank(textForm(v)); }

// `merged` already holds the new fields laid over the old ones. This step puts back a quoted text
// or sender name that the new fields replaced with a blank or a placeholder, then writes the
// result to both the flat and the nested spellings.
Json mergeReplyPreviewSticky(const Json& oldMap, const Json& merged) {
  Json out = merged;
  const Json* oldNested = nestedReply(oldMap);
  const Json* newNested = nestedReply(merged);
  const auto oldId = replyPreviewId(oldMap, oldNested);
  const auto newId = replyPreviewId(merged, newNested);
  // Two different ids mean that the message now quotes another one, so nothing of the old preview
  // may be carried over. If either id is missing, the reply is taken to be the same.
  if (oldId && newId && *oldId != *newId) return out;
  const auto oldText = replyPreviewText(oldMap, oldNested);
  const auto newText = replyPreviewText(merged, newNested);
  const auto oldSender = replyPreviewSender(oldMap, oldNested);
  const auto newSender = replyPreviewSender(merged, newNested);
  // Old "Привет" against a new placeholder keeps "Привет"; against a new "Пока" the new text
  // stands.
  const bool keepText = oldText && !isPlaceholder(oldText) && isPlaceholder(newText);
  const bool keepSender = oldSender && !oldSender->isEmpty() && (!newSender || newSender->isEmpty());
  if (keepText) {
    out["reply_to_message_text"] = toStd(*oldText);
    out["replyToMessageText"] = toStd(*oldText);
  }
  if (keepSender) {
    out["reply_to_message_sender_name"] = toStd(*oldSender);
    out["replyToMessageSenderName"] = toStd(*oldSender);
  }
  // Starts from the merged nested reply, or from an empty object, so a reply known only by flat
  // fields also gets a nested form.
  Json nested = newNested ? *newNested : Json::object();
  const auto id = newId ? newId : oldId;
  if (id && isBlankValue(present(nested, "id"))) nested["id"] = toStd(*id);
  if (keepText) {
    nested["text"] = toStd(*oldText);
    // A real text already in "content" is left alone, while "text" is overwritten.
    if (isPlaceholderValue(present(nested, "content"))) nested["content"] = toStd(*oldText);
  }
  if (keepSender) {
    for (const char* key : {"sender_full_name", "sender_name", "senderName"}) {
      // Fills the blank spellings only; a name that is there stays.
      if (isBlankValue(present(nested, key))) nested[key] = toStd(*oldSender);
    }
  }
  if (oldNested && oldNested->contains("sender_id") && !nested.contains("sender_id"))
    nested["sender_id"] = (*oldNested)["sender_id"];
  // A message that quotes nothing ends with an empty object here and gets no reply fields.
  // Otherwise both spellings receive the same object, so nestedReply gives the same answer
  // whichever it meets first.
  if (!nested.empty()) {
    out["reply_to_message"] = nested;
    out["replyToMessage"] = std::move(nested);
  }
  return out;
}

// What a flush hands to the worker: the rows to write with their sort keys, and the rows to
// delete. A few rows are copied; a large write shares the list (copied on the next change).
struct RowBatch {
  // Set for a large write only. It keeps the list alive and unchanged for the worker while the
  // event loop goes on with a copy.
  std::shared_ptr<const MessageList> shared;
  std::vector<Json> copies;
  // Runs parallel to `orders` when the list is shared; `copies` does so when it is not. Entry i of
  // either belongs to orders[i].
  std::vector<size_t> indices;
  std::vector<State::Order> orders;
  std::vector<int64_t> removes;
};

struct BatchResult {
  bool written = false;
  QString error;
};

// A flush of 256 changed rows copies them; one of 257 shares the list.
constexpr size_t kCopyRowsUpTo = 256;

// Off the event loop: each changed row as JSON text, all written in one transaction on the
// worker's own connection.
BatchResult encodeAndWriteRows(RowBatch& batch, platform::BoxRowWriter& writer, const QString& boxName,
                               const QString& list) {
  std::vector<platform::BoxRow> rows;
  rows.reserve(batch.orders.size());
  for (size_t i = 0; i < batch.orders.size(); ++i) {
    // Picks the message from the shared list or from the copies, whichever _flush filled.
    const Json& value = batch.shared ? (*batch.shared)[batch.indices[i]] : batch.copies[i];
    const State::Order& order = batch.orders[i];
    platform::BoxRow row;
    row.row = order.row;
    row.sortTime = order.time;
    row.sortId = order.id;
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw and fail the
    // whole batch for one message.
    row.value = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    rows.push_back(std::move(row));
  }
  // Let go of the shared list before the write, so the next change on the loop finds it unshared.
  batch.shared.reset();
  batch.copies.clear();
  BatchResult out;
  out.written = writer.write(boxName, list, rows, batch.removes, &out.error);
  return out;
}

}  // namespace

// The row number is passed in because it names the stored row and has to stay the same when the
// message's content changes. The time, the id and both identities are worked out anew from the
// map.
State::Order State::orderOf(const Json& map, int64_t row) {
  return {shownMessageTimeMs(map), textOr(firstPresent(map, {"id", "uuid"})), row, cacheMessageKey(map),
          cacheClientMessageId(map)};
}

// Takes the time and id as they were stored and reads only the identities from the map. The sort
// id is moved out of `row`, so the caller must not read it there afterwards.
State::Order State::storedOrderOf(const Json& map, platform::BoxRow& row) {
  return {row.sortTime, std::move(row.sortId), row.row, cacheMessageKey(map), cacheClientMessageId(map)};
}

void State::rebuildIndex() {
  byKey.clear();
  byClient.clear();
  // Cleared before the pass, so that single changes can be patched again once the twins are gone.
  indexHasTwins = false;
  for (size_t i = 0; i < order.size(); ++i) {
    indexPut(*this, byKey, order[i].key, i);
    indexPut(*this, byClient, order[i].client, i);
  }
  indexValid = true;
}

std::optional<int64_t> LocalCacheService::parseMessageTimeMs(const Json& map) { return messageTimeMs(map); }

// Lays the new map over the old one key by key: fields the new map lacks stay, and a null it
// carries replaces the old value. Status flags may go from false to true but not back, and the
// reply preview is settled last, on the merged result.
Json LocalCacheService::mergeMessageStatusSticky(const Json& oldMap, const Json& newMap) {
  Json merged = oldMap;
  for (auto it = newMap.begin(); it != newMap.end(); ++it) merged[it.key()] = it.value();
  const std::initializer_list<const char*> groups[] = {
      {"is_read", "isRead", "read"}, {"is_delivered", "isDelivered", "delivered"}, {"is_sent", "isSent", "sent"}};
  for (const auto& group : groups) {
    auto sticky = [&](const Json& m) {
      for (const char* key : group) {
        if (isTrue(m, key)) return true;
      }
      return false;
    };
    // Old is_read true with new is_read false leaves no true spelling in `merged`, so is_read,
    // isRead and read are all set to true.
    if (sticky(oldMap) && !sticky(merged)) {
      for (const char* key : group) merged[key] = true;
    }
  }
  return mergeReplyPreviewSticky(oldMap, merged);
}

// Each user has a separate buffer for the same chat. Without a user, chat 42 gives "_global::42".
QString LocalCacheService::_bufferKey(int64_t chatId, const std::optional<QString>& userId) const {
  const auto user = normalizeUserId(userId ? userId : _slot.activeUserId());
  return user.value_or(QStringLiteral("_global")) + QStringLiteral("::") + QString::number(chatId);
}

std::optional<Json> LocalCacheService::_readMessagesScopedOrLegacyForUser(Box* box, const QString& key,
                                                                          const std::optional<QString>& userId) const {
  if (!box) return std::nullopt;
  const auto user = normalizeUserId(userId);
  if (auto v = box->get(scopedKey(key, user))) return v;
  // The unscoped value is read only when there is no user; for a user it counts as not found.
  if (!user) return box->get(key);
  return std::nullopt;
}

bool LocalCacheService::_writeMessagesScopedForUser(Box* box, const QString& key, const Json& value,
                                                    const std::optional<QString>& userId) {
  const auto user = normalizeUserId(userId);
  const QString scoped = scopedKey(key, user);
  if (!box->put(scoped, value)) return false;
  // The unscoped copy goes only after the scoped value is written, so a failed write loses
  // nothing. When both names are the same, removing it would delete the value just stored.
  if (user && scoped != key && box->containsKey(key)) return box->remove(key);
  return true;
}

void LocalCacheService::_deleteMessagesScopedAndLegacy(Box* box, const QString& key) {
  box->remove(scopedKey(key));
  box->remove(key);
}

// Throws on failure, unlike the helpers beside it that work on a box, so clearChatMessages stops
// and logs the store's error.
void LocalCacheService::_deleteRowListScopedAndLegacy(const QString& boxName, const QString& key) {
  if (!_store.removeRowList(boxName, scopedKey(key)) || !_store.removeRowList(boxName, key))
    throw std::runtime_error(toStd(_store.lastError()));
}

void LocalCacheService::_scheduleFlush(State& s, bool touchTimestamp) {
  s.dirty = true;
  // Lets _finishFlush see whether a change came in while its write was running.
  ++s.changeCount;
  s.touchTimestamp = s.touchTimestamp || touchTimestamp;
  // The delay starts again with each change, so changes that follow each other quickly go out in
  // one write.
  s.timer->stop();
  s.timer->start(std::chrono::milliseconds(kFlushDelayMs));
}

bool LocalCacheService::hasPendingMessageWrites() const {
  for (const auto& [key, s] : _buffers) {
    // A list counts as pending while it has unsaved changes, while a write runs, and while it is
    // still being read.
    if (s->dirty || s->writing || s->load) return true;
  }
  return false;
}

// Takes the changed rows out of the list's state, hands them to the worker pool and returns at
// once; _finishFlush settles the outcome on the event loop. A list has at most one write running.
void LocalCacheService::_flush(const QString& bufferKey) {
  auto it = _buffers.find(bufferKey);
  if (it == _buffers.end()) return;
  State& s = *it->second;
  if (!s.dirty) return;
  if (s.writing) {
    // A second write started now could overtake the first with the same rows. _finishFlush starts
    // it when the first has ended.
    s.writeAgain = true;
    return;
  }
  if (s.boxName.isEmpty()) return;
  // Checked before the change sets are emptied, so on failure they stay whole for a later flush.
  if (QString error; !_ensureRowWriter(&error)) {
    logger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка flush сообщений чата %1").arg(s.chatId),
        std::nullopt, error);
    return;
  }
  // The changed rows, found from the end: an append is the last row.
  auto batch = std::make_shared<RowBatch>();
  const size_t wanted = s.changedRows.size();
  const bool share = wanted > kCopyRowsUpTo;
  if (share) batch->shared = s.messages;
  // Stops as soon as all wanted rows are found: one appended message in a list of 5000 takes one
  // step, and a flush with only deletions takes none.
  for (size_t i = s.order.size(); i-- > 0 && batch->orders.size() < wanted;) {
    if (!s.changedRows.contains(s.order[i].row)) continue;
    if (share) {
      batch->indices.push_back(i);
    } else {
      batch->copies.push_back((*s.messages)[i]);
    }
    batch->orders.push_back(s.order[i]);
  }
  batch->removes.assign(s.removedRows.begin(), s.removedRows.end());
  std::vector<int64_t> upserted;
  upserted.reserve(batch->orders.size());
  for (const State::Order& o : batch->orders) upserted.push_back(o.row);
  // Emptied before the write starts, so that changes made meanwhile collect for the next one. If
  // this write fails, _finishFlush puts its rows back.
  s.changedRows.clear();
  s.removedRows.clear();

  s.writing = true;
  // Captured now because the list may be changed, cleared or left for another user's slot before
  // the write ends.
  const uint64_t changeCount = s.changeCount;
  const uint64_t serial = s.serial;
  const int64_t epoch = _bufferEpoch;
  const bool touched = s.touchTimestamp;
  const QString boxName = s.boxName;
  const QString list = scopedKey(listKey(s.chatId), s.userScope);
  auto* watcher = new QFutureWatcher<BatchResult>(this);
  // Connected before setFuture, so that a write that ends quickly is not missed.
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, bufferKey, changeCount, serial, epoch, touched, boxName, list, upserted,
           removes = batch->removes] {
            BatchResult result = watcher->result();
            watcher->deleteLater();
            auto found = _buffers.find(bufferKey);
            // The epoch tells that all lists were dropped, and the serial that this one was
            // dropped and opened again under the same key. In both cases the result must not touch
            // the state found now.
            if (epoch != _bufferEpoch || found == _buffers.end() || found->second->serial != serial) {
              // Cleared while the write ran: take its rows out again so cleared data stays gone.
              if (result.written) _store.writeRows(boxName, list, {}, upserted);
              return;
            }
            _finishFlush(bufferKey, changeCount, upserted, removes, result.written, result.error, touched);
          });
  watcher->setFuture(QtConcurrent::run(&_writePool, [batch, writer = _rowWriter, boxName, list] {
    return encodeAndWriteRows(*batch, *writer, boxName, list);
  }));
}

// Ends what _flush began: clears the old unscoped copies, writes the time stamp, settles the
// flags, and starts the write that had to wait. The caller has just checked that the buffer
// exists, which `at` relies on.
void LocalCacheService::_finishFlush(const QString& bufferKey, uint64_t changeCount, std::vector<int64_t> upserted,
                                     std::vector<int64_t> removed, bool written, const QString& writeError,
                                     bool touched) {
  State& s = *_buffers.at(bufferKey);
  s.writing = false;
  try {
    // A failed write joins the failures of the later steps in one handler, where `written` tells
    // them apart.
    if (!written) throw std::runtime_error(toStd(writeError));
    const QString key = listKey(s.chatId);
    const QString scoped = scopedKey(key, s.userScope);
    bool ok = true;
    // An unscoped copy left from before scoping goes once the scoped list is written.
    if (s.userScope && scoped != key && _store.hasRows(s.boxName, key)) ok = _store.removeRowList(s.boxName, key);
    // The box is needed only for the time stamp and for unscoped keys, so a plain row write does
    // not open it.
    if (ok && (touched || (s.userScope && scoped != key))) {
      // The list's own box: after a slot change it is no longer the open one; it is then opened
      // only for the legacy and time-stamp keys, and closed again.
      const bool wasOpen = _store.isBoxOpen(s.boxName);
      Box* box = _store.openBox(s.boxName);
      if (!box) throw std::runtime_error(toStd(_store.lastError()));
      if (s.userScope && scoped != key && box->containsKey(key)) ok = box->remove(key);
      if (ok && touched)
        ok = _writeMessagesScopedForUser(box, key + QStringLiteral("_ts"), _clock.nowMs(), s.userScope);
      // A box opened just for this is closed again, unless it has become the current slot's
      // messages box.
      if (!wasOpen && s.boxName != _slot.messagesBoxName()) _store.closeBox(s.boxName);
    }
    if (!ok) throw std::runtime_error(toStd(_store.lastError()));
    // If the count went from 7 to 8 during the write, the list stays dirty, because the latest
    // change was not in the batch.
    if (s.changeCount == changeCount) s.dirty = false;
    if (touched) s.touchTimestamp = false;
    Q_EMIT messagesWritten(s.chatId);
  } catch (const std::exception& error) {
    // When the rows did reach the disk and a later step failed, they are not queued again; the
    // list just stays dirty.
    if (!written) {
      // Written again with the next change; a row deleted meanwhile stays deleted.
      for (int64_t row : upserted) {
        if (!s.removedRows.contains(row)) s.changedRows.insert(row);
      }
      s.removedRows.insert(removed.begin(), removed.end());
    }
    logger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка flush сообщений чата %1").arg(s.chatId),
        std::nullopt, QString::fromUtf8(error.what()));
  }
  if (s.writeAgain) {
    s.writeAgain = false;
    // Returns at once if the list is no longer dirty.
    _flush(bufferKey);
  }
}

namespace {

// The changes themselves, on a list that has been read; each returns whether it calls for a write.

bool applyCacheMessages(State& s, const MessageList& messages) {
  const MessageList& old = *s.messages;
  MessageList next;
  next.reserve(messages.size());
  std::vector<State::Order> order;
  order.reserve(messages.size());
  std::vector<bool> kept(old.size(), false);
  std::unordered_set<int64_t> changed;
  for (const Json& incoming : messages) {
    // Positions refer to the old list, which stays untouched during the loop because the new one
    // is built beside it.
    auto at = indexOf(s, cacheMessageKey(incoming), cacheClientMessageId(incoming));
    int64_t row;
    if (at) {
      next.push_back(LocalCacheService::mergeMessageStatusSticky(old[*at], incoming));
      // A second incoming map for the same cached row becomes a row of its own.
      row = kept[*at] ? s.nextRow++ : s.order[*at].row;
      // A merged message equal to the cached one is not marked, so caching the same list twice
      // rewrites no message rows.
      if (kept[*at] || next.back() != old[*at]) changed.insert(row);
      kept[*at] = true;
    } else {
      next.push_back(incoming);
      row = s.nextRow++;
      changed.insert(row);
    }
    order.push_back(State::orderOf(next.back(), row));
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (kept[i]) continue;
    s.removedRows.insert(s.order[i].row);
    // A row that is going away must not be queued for writing as well.
    s.changedRows.erase(s.order[i].row);
  }
  s.changedRows.insert(changed.begin(), changed.end());
  // A new list is put in place instead of changing the old one, which a running write may still
  // share. `old` may refer to freed memory from here on.
  s.messages = std::make_shared<MessageList>(std::move(next));
  s.order = std::move(order);
  s.maybeUnsorted = true;
  resort(s);
  // Built with the list, so that the next single change finds its row without a pass over all.
  rebuildIndex(s);
  // True even when no message changed, because the time stamp still has to be written.
  return true;
}

// Adds the message at the end, or merges it into the row it matches by id or client id, then
// restores the order around that row.
bool applyNewMessage(State& s, const Json& message) {
  auto row = indexOf(s, cacheMessageKey(message), cacheClientMessageId(message));
  MessageList& list = s.mutableMessages();
  size_t at;
  if (!row) {
    const int64_t key = s.nextRow;
    s.order.push_back(State::orderOf(message, key));
    ++s.nextRow;
    list.push_back(message);
    at = list.size() - 1;
    // A row added at the end moves no other row, so the index can be extended instead of rebuilt.
    if (s.indexValid) {
      indexPut(s, s.byKey, s.order[at].key, at);
      indexPut(s, s.byClient, s.order[at].client, at);
    }
  } else {
    at = *row;
    const Json& old = list[at];
    Json merged = LocalCacheService::mergeMessageStatusSticky(old, message);
    const auto oldUuid = textForm(present(old, "uuid"));
    const auto newUuid = textForm(present(merged, "uuid"));
    // The stored message had a temporary uuid and now gets its final one. The earlier time is
    // carried over: an old timestamp of 100 with a new one of 105 keeps 100.
    if (oldUuid && oldUuid->startsWith(QLatin1String("temp-")) && newUuid &&
        !newUuid->startsWith(QLatin1String("temp-"))) {
      if (const Json* t = firstPresent(old, {"timestamp", "created_at", "createdAt"})) {
        const Json carried = *t;
        merged["timestamp"] = carried;
        if (!present(merged, "created_at")) merged["created_at"] = carried;
      }
    }
    // Kept so that reindexRow can find the old identities after the sort key has been replaced.
    const State::Order before = s.order[at];
    s.order[at] = State::orderOf(merged, before.row);
    list[at] = std::move(merged);
    reindexRow(s, at, before);
  }
  // Has to come before keepSorted, since after a sort `at` may point at another message.
  s.changedRows.insert(s.order[at].row);
  keepSorted(s, at);
  return true;
}

// Merges the changes into an existing row; an unknown id adds nothing.
bool applyUpdate(State& s, const QString& messageId, const Json& changes) {
  if (s.messages->empty()) return false;
  auto row = indexOfId(s, messageId);
  if (!row) return false;
  MessageList& list = s.mutableMessages();
  Json merged = LocalCacheService::mergeMessageStatusSticky(list[*row], changes);
  auto order = State::orderOf(merged, s.order[*row].row);
  list[*row] = std::move(merged);
  // A changed sort key only marks the list here. The sorting is left for later, so the row keeps
  // its position and the index can be patched.
  if (order.time != s.order[*row].time || order.id != s.order[*row].id) s.maybeUnsorted = true;
  const State::Order before = std::exchange(s.order[*row], std::move(order));
  s.changedRows.insert(s.order[*row].row);
  reindexRow(s, *row, before);
  return true;
}

// Goes through the whole list instead of using the index, because rows that share an id must all
// go and the index knows one position per key.
bool applyDelete(State& s, const QString& messageId) {
  if (s.messages->empty()) return false;
  const QString id = messageId.trimmed();
  MessageList& list = s.mutableMessages();
  MessageList kept;
  std::vector<State::Order> order;
  for (size_t i = 0; i < list.size(); ++i) {
    // An absent identity does not equal any text, so rows without a client id are matched by their
    // key alone.
    if (s.order[i].key == id || s.order[i].client == id) {
      s.changedRows.erase(s.order[i].row);
      s.removedRows.insert(s.order[i].row);
      continue;
    }
    kept.push_back(std::move(list[i]));
    order.push_back(std::move(s.order[i]));
  }
  list = std::move(kept);
  s.order = std::move(order);
  // The rows behind a deleted one have moved up.
  s.indexValid = false;
  return true;
}

}  // namespace

// Changes a list that is in memory at once. For one not yet read, the same change is queued and
// works on the state it is given later. Both ways ask for a new time stamp. Errors are logged, not
// passed to the caller.
void LocalCacheService::cacheMessages(int64_t chatId, const MessageList& messages) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка сохранения сообщений");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) {
      // The messages are copied into the closure, because the caller's list may be gone by the
      // time it runs.
      return _queueChange(s, failure, [messages](State& st, bool& touch) {
        touch = true;
        return applyCacheMessages(st, messages);
      });
    }
    if (applyCacheMessages(s, messages)) _scheduleFlush(s, true);
  } catch (const std::exception& error) {
    logger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::cacheNewMessage(int64_t chatId, const Json& message) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка добавления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded)
      return _queueChange(s, failure, [message](State& st, bool&) { return applyNewMessage(st, message); });
    // No time stamp is asked for: a single message does not make the whole list fresh. Updates and
    // deletes do the same.
    if (applyNewMessage(s, message)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка обновления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) {
      return _queueChange(s, failure,
                          [messageId, changes](State& st, bool&) { return applyUpdate(st, messageId, changes); });
    }
    if (applyUpdate(s, messageId, changes)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::deleteCachedMessage(int64_t chatId, const QString& messageId) {
  const QString failure = QStringLiteral("⚠️ LocalCacheService: ошибка удаления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded)
      return _queueChange(s, failure, [messageId](State& st, bool&) { return applyDelete(st, messageId); });
    if (applyDelete(s, messageId)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedMessages(int64_t chatId) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    // An empty list, one not yet read and a failed read all give no value, so the caller cannot
    // tell them apart.
    if (!s.loaded || s.messages->empty()) return std::nullopt;
    return *s.messages;
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка чтения сообщений чата %1")
                   .arg(chatId),
               std::nullopt, QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void LocalCacheService::_dropBufferedMessagesState(int64_t chatId) {
  auto it = _buffers.find(_bufferKey(chatId));
  if (it == _buffers.end()) return;
  State& s = *it->second;
  // Remembers the next free row number before the state goes. A write still running takes its rows
  // out by number afterwards, and reused numbers would make it delete new messages.
  _rowFloor[_rowFloorKey(s.boxName, scopedKey(listKey(s.chatId), s.userScope))] = s.nextRow;
  s.timer->stop();
  s.timer->deleteLater();
  _buffers.erase(it);
}

void LocalCacheService::_dropAllBufferedMessagesStates() {
  for (auto& [key, s] : _buffers) {
    _rowFloor[_rowFloorKey(s->boxName, scopedKey(listKey(s->chatId), s->userScope))] = s->nextRow;
    s->timer->stop();
    s->timer->deleteLater();
  }
  _buffers.clear();
  // Tells each write still running that its list was dropped, even if a new one now has the same
  // buffer key.
  ++_bufferEpoch;
}

void LocalCacheService::clearChatMessages(int64_t chatId) {
  try {
    // The memory state goes first, together with its timer, so a delayed flush cannot write the
    // cleared messages back.
    _dropBufferedMessagesState(chatId);
    _slot.ensureInitialized();
    if (Box* box = _slot.messagesBox()) {
      const QString key = listKey(chatId);
      _deleteRowListScopedAndLegacy(_slot.messagesBoxName(), key);
      _deleteMessagesScopedAndLegacy(box, key);
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_ts"));
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_members"));
    }
    // The sync markers go with the messages; otherwise isMessagesFullSynced would still return
    // true for the emptied chat.
    if (Box* meta = _slot.meta()) {
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_full_sync_") + QString::number(chatId));
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_sync_") + QString::number(chatId));
    }
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка очистки сообщений чата %1")
                   .arg(chatId),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

// Members are written at once, without a buffer or a delay, as one text value holding a JSON
// array. getCachedChatMembers expects exactly this form.
void LocalCacheService::cacheChatMembers(int64_t chatId, const MessageList& members) {
  _slot.ensureInitialized();
  Box* box = _slot.messagesBox();
  if (!box) return;
  Json list = Json::array();
  for (const Json& m : members) list.push_back(m);
  if (!_writeMessagesScopedForUser(box, listKey(chatId) + QStringLiteral("_members"),
                                   toStd(QString::fromUtf8(dumpJson(list))), _slot.activeUserId()))
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения members"), std::nullopt,
               _store.lastError());
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedChatMembers(int64_t chatId) {
  _slot.ensureInitialized();
  Box* box = _slot.messagesBox();
  if (!box) return std::nullopt;
  try {
    auto value =
        _readMessagesScopedOrLegacyForUser(box, listKey(chatId) + QStringLiteral("_members"), _slot.activeUserId());
    if (!value) return std::nullopt;
    if (!value->is_string()) throw std::invalid_argument("members are not text");
    auto list = parseJson(value->get_ref<const std::string&>());
    if (!list || !list->is_array()) throw std::invalid_argument("members are not a JSON list");
    MessageList out;
    for (Json& m : *list) {
      // One entry that is not an object discards the whole list, so callers do not get a partial
      // one.
      if (!m.is_object()) throw std::invalid_argument("member is not a map");
      out.push_back(std::move(m));
    }
    return out;
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка чтения members"), std::nullopt,
               QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

bool LocalCacheService::isMessagesFullSynced(int64_t chatId) {
  _slot.ensureInitialized();
  Box* meta = _slot.meta();
  if (!meta) return false;
  const QString key = QStringLiteral("messages_full_sync_") + QString::number(chatId);
  auto isTrueAt = [&](const QString& k) {
    const auto v = meta->get(k);
    // A value of another type, such as the number 1 or the text "true", does not count as set.
    return v && v->is_boolean() && v->get<bool>();
  };
  // A marker under the unscoped key counts too, although setMessagesFullSynced writes the scoped
  // one.
  return isTrueAt(scopedKey(key)) || isTrueAt(key);
}

void LocalCacheService::setMessagesFullSynced(int64_t chatId) {
  _slot.ensureInitialized();
  Box* meta = _slot.meta();
  if (!meta) return;
  if (!meta->put(scopedKey(QStringLiteral("messages_full_sync_") + QString::number(chatId)), true))
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка установки флага full sync"),
               std::nullopt, _store.lastError());
}

}  // namespace tamrix
