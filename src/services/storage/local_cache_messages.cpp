/*
 * Keeps one buffer of messages per user and chat, applies changes to it in memory and writes the
 * changed rows in the background. A change made before the list has loaded is queued; otherwise it
 * goes into the buffer at once and restarts a delay. `_flush` hands the marked rows to a single
 * worker thread, and `_finishFlush` settles the buffer's state back on the object's own thread or
 * marks the rows again after a failure. A chat has at most one write in progress, and change
 * counter, buffer serial and epoch tell a finishing write what happened meanwhile. Member lists
 * and sync marks bypass the buffers and are written directly.
 */
#include "services/storage/local_cache_messages.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_row_writer.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_slot.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <stdexcept>
#include <utility>

namespace tamrix {

using platform::Box;

namespace {

AppLogger& messagesLogger() { return AppLogger::instance(); }

// A batch of up to 256 changed rows is copied; from 257 on the whole list is shared instead, which
// costs a copy of it only if a change arrives before the worker lets go.
constexpr size_t kCopyRowsUpTo = 256;

}  // namespace

LocalCacheMessages::LocalCacheMessages(Parts parts)
    : _slot(parts.slot), _rows(parts.rows), _clock(parts.clock), _store(parts.slot.store()) {
  // One thread makes the writes run one after another, in the order they were started. The tasks
  // use the same row writer, which two threads would otherwise enter at once.
  _writePool.setMaxThreadCount(1);
}

LocalCacheMessages::~LocalCacheMessages() = default;

// With no user given the active one counts, and with none active the key falls under `_global`, so
// chat 42 becomes `_global::42`. The same chat has separate buffers for different users.
QString LocalCacheMessages::_bufferKey(int64_t chatId, const std::optional<QString>& userId) const {
  const auto user = LocalCacheSlot::normalizeUserId(userId ? userId : _slot.activeUserId());
  return user.value_or(QStringLiteral("_global")) + QStringLiteral("::") + QString::number(chatId);
}

// A value under the plain key is returned only when there is no user. For a user it is ignored,
// since it does not say whose data it is.
std::optional<Json> LocalCacheMessages::_readMessagesScopedOrLegacyForUser(Box* box, const QString& key,
                                                                           const std::optional<QString>& userId) const {
  if (!box) return std::nullopt;
  const auto user = LocalCacheSlot::normalizeUserId(userId);
  if (auto v = box->get(_slot.scopedKey(key, user))) return v;
  if (!user) return box->get(key);
  return std::nullopt;
}

// The scoped value is written before the plain copy is removed, so a failed write loses nothing.
// `false` can therefore also mean that the new value is stored but the old copy could not be
// removed.
bool LocalCacheMessages::_writeMessagesScopedForUser(Box* box, const QString& key, const Json& value,
                                                     const std::optional<QString>& userId) {
  const auto user = LocalCacheSlot::normalizeUserId(userId);
  const QString scoped = _slot.scopedKey(key, user);
  if (!box->put(scoped, value)) return false;
  if (user && scoped != key && box->containsKey(key)) return box->remove(key);
  return true;
}

void LocalCacheMessages::_deleteMessagesScopedAndLegacy(Box* box, const QString& key) {
  box->remove(_slot.scopedKey(key));
  box->remove(key);
}

void LocalCacheMessages::_deleteRowListScopedAndLegacy(const QString& boxName, const QString& key) {
  // The second list is not tried when removing the first fails; the exception ends the caller's
  // clearing at that point.
  if (!_store.removeRowList(boxName, _slot.scopedKey(key)) || !_store.removeRowList(boxName, key))
    throw std::runtime_error(toStd(_store.lastError()));
}

// Each change restarts the delay, so a burst of changes leads to one write after the last of them.
// The time-stamp request is sticky: a later change without it does not cancel it.
void LocalCacheMessages::_scheduleFlush(State& s, bool touchTimestamp) {
  s.dirty = true;
  ++s.changeCount;
  s.touchTimestamp = s.touchTimestamp || touchTimestamp;
  s.timer->stop();
  s.timer->start(std::chrono::milliseconds(kFlushDelayMs));
}

bool LocalCacheMessages::hasPendingMessageWrites() const {
  for (const auto& [key, s] : _buffers) {
    // A load counts as pending because changes made before the list is loaded wait in a queue and
    // have not marked the buffer dirty yet.
    if (s->dirty || s->writing || s->load) return true;
  }
  return false;
}

void LocalCacheMessages::_flush(const QString& bufferKey) {
  auto it = _buffers.find(bufferKey);
  if (it == _buffers.end()) return;
  State& s = *it->second;
  if (!s.dirty) return;
  if (s.writing) {
    // A second write of the same chat is not started beside the first; `_finishFlush` calls back
    // here when the running one ends.
    s.writeAgain = true;
    return;
  }
  if (s.boxName.isEmpty()) return;
  if (QString error; !_ensureRowWriter(&error)) {
    messagesLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка flush сообщений чата %1").arg(s.chatId),
        std::nullopt, error);
    // Nothing has been taken out of the change sets yet, so the rows remain marked for a later
    // attempt.
    return;
  }
  // The changed rows, found from the end: an append is the last row.
  auto batch = std::make_shared<LocalCacheMessageRows::RowBatch>();
  const size_t wanted = s.changedRows.size();
  const bool share = wanted > kCopyRowsUpTo;
  // Holding a second reference makes `mutableMessages` copy the list before the next change, so
  // the indices collected below keep pointing at the same messages in the worker's list.
  if (share) batch->shared = s.messages;
  // Stops as soon as all marked rows are found: one appended message in a list of 10,000 takes a
  // single step. Only an old row makes the search walk far.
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
  // The completion needs these keys on either outcome: to mark the rows again after a failure, or
  // to take them out if the buffer was cleared.
  std::vector<int64_t> upserted;
  upserted.reserve(batch->orders.size());
  for (const State::Order& o : batch->orders) upserted.push_back(o.row);
  // Emptied before the write starts, so what gathers in them from here on belongs to the next
  // write.
  s.changedRows.clear();
  s.removedRows.clear();

  s.writing = true;
  const uint64_t changeCount = s.changeCount;
  const uint64_t serial = s.serial;
  const int64_t epoch = _bufferEpoch;
  const bool touched = s.touchTimestamp;
  const QString boxName = s.boxName;
  const QString list = _slot.scopedKey(_listKey(s.chatId), s.userScope);
  auto* watcher = new QFutureWatcher<LocalCacheMessageRows::BatchResult>(this);
  // Connected before `setFuture`, so a write that ends very quickly cannot finish unnoticed.
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, bufferKey, changeCount, serial, epoch, touched, boxName, list, upserted,
           removes = batch->removes] {
            LocalCacheMessageRows::BatchResult result = watcher->result();
            watcher->deleteLater();
            auto found = _buffers.find(bufferKey);
            // The epoch catches a drop of all buffers, the missing entry a drop of this chat, and
            // the serial a chat dropped and opened again under the same key, whose new buffer must
            // not take over the old write's outcome.
            if (epoch != _bufferEpoch || found == _buffers.end() || found->second->serial != serial) {
              // Cleared while the write ran: take its rows out again so cleared data stays gone.
              if (result.written) _store.writeRows(boxName, list, {}, upserted);
              return;
            }
            _finishFlush(bufferKey, changeCount, upserted, removes, result.written, result.error, touched);
          });
  // The task holds the batch, the writer and the names itself and never reaches into the buffer,
  // which may change or vanish while it runs.
  watcher->setFuture(QtConcurrent::run(&_writePool, [batch, writer = _rowWriter, boxName, list] {
    return LocalCacheMessageRows::writeBatch(*batch, *writer, boxName, list);
  }));
}

// Runs only for a buffer the caller has just found, which is why `at` cannot miss. Two kinds of
// failure meet in the `catch`: the row write itself, and the follow-up work after the rows were
// stored.
void LocalCacheMessages::_finishFlush(const QString& bufferKey, uint64_t changeCount, std::vector<int64_t> upserted,
                                      std::vector<int64_t> removed, bool written, const QString& writeError,
                                      bool touched) {
  State& s = *_buffers.at(bufferKey);
  s.writing = false;
  try {
    if (!written) throw std::runtime_error(toStd(writeError));
    const QString key = _listKey(s.chatId);
    const QString scoped = _slot.scopedKey(key, s.userScope);
    bool ok = true;
    // An unscoped copy left from before scoping goes once the scoped list is written.
    if (s.userScope && scoped != key && _store.hasRows(s.boxName, key)) ok = _store.removeRowList(s.boxName, key);
    // The box is needed only for a time stamp or a plain-key leftover; a write for no user without
    // a time stamp skips opening it.
    if (ok && (touched || (s.userScope && scoped != key))) {
      // The list's own box: after a slot change it is no longer the open one; it is then opened
      // only for the legacy and time-stamp keys, and closed again.
      const bool wasOpen = _store.isBoxOpen(s.boxName);
      Box* box = _store.openBox(s.boxName);
      if (!box) throw std::runtime_error(toStd(_store.lastError()));
      if (s.userScope && scoped != key && box->containsKey(key)) ok = box->remove(key);
      if (ok && touched)
        ok = _writeMessagesScopedForUser(box, key + QStringLiteral("_ts"), _clock.nowMs(), s.userScope);
      if (!wasOpen && s.boxName != _slot.messagesBoxName()) _store.closeBox(s.boxName);
    }
    if (!ok) throw std::runtime_error(toStd(_store.lastError()));
    // A change during the write moves the counter on. If the write began at 5 and a new message
    // made it 6, the buffer stays dirty, because that message was not in the batch.
    if (s.changeCount == changeCount) s.dirty = false;
    if (touched) s.touchTimestamp = false;
    Q_EMIT messagesWritten(s.chatId);
  } catch (const std::exception& error) {
    // When the rows were stored and only the follow-up failed, they are not marked again. The
    // buffer stays dirty either way.
    if (!written) {
      // Written again with the next change; a row deleted meanwhile stays deleted.
      for (int64_t row : upserted) {
        if (!s.removedRows.contains(row)) s.changedRows.insert(row);
      }
      s.removedRows.insert(removed.begin(), removed.end());
    }
    messagesLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка flush сообщений чата %1").arg(s.chatId),
        std::nullopt, QString::fromUtf8(error.what()));
  }
  // Reached after success and failure alike. If the flush that was put off has nothing left to
  // write, `_flush` returns at the dirty check.
  if (s.writeAgain) {
    s.writeAgain = false;
    _flush(bufferKey);
  }
}

void LocalCacheMessages::cacheMessages(int64_t chatId, const MessageList& messages) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка сохранения сообщений");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) {
      // The page is captured by value, since the queued change runs after this call has returned.
      // Setting `touch` carries the time-stamp request along; among the queued changes only the
      // whole page does so.
      return _queueChange(s, failure, [messages](State& st, bool& touch) {
        touch = true;
        return st.replaceAll(messages);
      });
    }
    if (s.replaceAll(messages)) _scheduleFlush(s, true);
  } catch (const std::exception& error) {
    messagesLogger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheMessages::cacheNewMessage(int64_t chatId, const Json& message) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка добавления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) return _queueChange(s, failure, [message](State& st, bool&) { return st.upsert(message); });
    // `upsert` returns false when nothing needs writing, and then the delay is not restarted
    // either.
    if (s.upsert(message)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    messagesLogger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheMessages::updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes) {
  const QString failure =
      QStringLiteral("⚠️ LocalCacheService: ошибка обновления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) {
      return _queueChange(s, failure, [messageId, changes](State& st, bool&) { return st.update(messageId, changes); });
    }
    // An id that matches no row leaves nothing to schedule. While the list is still loading, that
    // can only be decided when the queued change runs.
    if (s.update(messageId, changes)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    messagesLogger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheMessages::deleteCachedMessage(int64_t chatId, const QString& messageId) {
  const QString failure = QStringLiteral("⚠️ LocalCacheService: ошибка удаления сообщения");
  try {
    State& s = *_stateForChange(chatId);
    if (!s.loaded) return _queueChange(s, failure, [messageId](State& st, bool&) { return st.remove(messageId); });
    // The row goes from memory at once and from the store with the next write, through the keys in
    // `removedRows`.
    if (s.remove(messageId)) _scheduleFlush(s);
  } catch (const std::exception& error) {
    messagesLogger().w(failure, std::nullopt, QString::fromUtf8(error.what()));
  }
}

std::optional<LocalCacheMessages::MessageList> LocalCacheMessages::getCachedMessages(int64_t chatId) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    // Still loading and truly empty look the same to the caller. Otherwise the result is a full
    // copy, which later changes to the buffer do not affect.
    if (!s.loaded || s.messages->empty()) return std::nullopt;
    return *s.messages;
  } catch (const std::exception& error) {
    messagesLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка чтения сообщений чата %1")
            .arg(chatId),
        std::nullopt, QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void LocalCacheMessages::_dropBufferedMessagesState(int64_t chatId) {
  auto it = _buffers.find(_bufferKey(chatId));
  if (it == _buffers.end()) return;
  State& s = *it->second;
  // Keeps the next free row key beyond the buffer's life. A write still running takes its rows out
  // by key when it ends, and a key handed out again could then hit a newer message.
  _rowFloor[_rowFloorKey(s.boxName, _slot.scopedKey(_listKey(s.chatId), s.userScope))] = s.nextRow;
  // Stopped before the buffer goes, so no flush fires for it afterwards; unwritten changes are
  // dropped with it.
  s.timer->stop();
  s.timer->deleteLater();
  _buffers.erase(it);
}

void LocalCacheMessages::dropAllBuffers() {
  for (auto& [key, s] : _buffers) {
    _rowFloor[_rowFloorKey(s->boxName, _slot.scopedKey(_listKey(s->chatId), s->userScope))] = s->nextRow;
    s->timer->stop();
    s->timer->deleteLater();
  }
  _buffers.clear();
  // Writes in progress captured the old number, so when they end they remove the rows they stored
  // instead of settling a buffer, even if the same chat is open again.
  ++_bufferEpoch;
}

void LocalCacheMessages::clearChatMessages(int64_t chatId) {
  try {
    // The buffer goes first: a pending flush would otherwise bring messages back after the rows
    // are deleted.
    _dropBufferedMessagesState(chatId);
    _slot.ensureInitialized();
    if (Box* box = _slot.messagesBox()) {
      const QString key = _listKey(chatId);
      _deleteRowListScopedAndLegacy(_slot.messagesBoxName(), key);
      _deleteMessagesScopedAndLegacy(box, key);
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_ts"));
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_members"));
    }
    // The sync marks go along with the messages, so that an emptied chat does not still count as
    // fully synced.
    if (Box* meta = _slot.meta()) {
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_full_sync_") + QString::number(chatId));
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_sync_") + QString::number(chatId));
    }
  } catch (const std::exception& error) {
    messagesLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка очистки сообщений чата %1")
            .arg(chatId),
        std::nullopt, QString::fromUtf8(error.what()));
  }
}

// Members are stored whole, as one JSON text under the list key with `_members`, and the write
// happens within the call, without buffer or delay.
void LocalCacheMessages::cacheChatMembers(int64_t chatId, const MessageList& members) {
  _slot.ensureInitialized();
  Box* box = _slot.messagesBox();
  if (!box) return;
  Json list = Json::array();
  for (const Json& m : members) list.push_back(m);
  if (!_writeMessagesScopedForUser(box, _listKey(chatId) + QStringLiteral("_members"),
                                   toStd(QString::fromUtf8(dumpJson(list))), _slot.activeUserId()))
    messagesLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения members"),
                       std::nullopt, _store.lastError());
}

std::optional<LocalCacheMessages::MessageList> LocalCacheMessages::getCachedChatMembers(int64_t chatId) {
  _slot.ensureInitialized();
  Box* box = _slot.messagesBox();
  if (!box) return std::nullopt;
  try {
    auto value =
        _readMessagesScopedOrLegacyForUser(box, _listKey(chatId) + QStringLiteral("_members"), _slot.activeUserId());
    if (!value) return std::nullopt;
    if (!value->is_string()) throw std::invalid_argument("members are not text");
    auto list = parseJson(value->get_ref<const std::string&>());
    if (!list || !list->is_array()) throw std::invalid_argument("members are not a JSON list");
    MessageList out;
    for (Json& m : *list) {
      // One entry that is not a map discards the whole result, so callers get either the complete
      // member list or none.
      if (!m.is_object()) throw std::invalid_argument("member is not a map");
      out.push_back(std::move(m));
    }
    return out;
  } catch (const std::exception& error) {
    messagesLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка чтения members"), std::nullopt,
                       QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

bool LocalCacheMessages::isMessagesFullSynced(int64_t chatId) {
  _slot.ensureInitialized();
  Box* meta = _slot.meta();
  if (!meta) return false;
  const QString key = QStringLiteral("messages_full_sync_") + QString::number(chatId);
  auto isTrueAt = [&](const QString& k) {
    const auto v = meta->get(k);
    // Only a stored boolean `true` counts; a missing value, `false` or another type means not
    // synced.
    return v && v->is_boolean() && v->get<bool>();
  };
  return isTrueAt(_slot.scopedKey(key)) || isTrueAt(key);
}

void LocalCacheMessages::setMessagesFullSynced(int64_t chatId) {
  _slot.ensureInitialized();
  Box* meta = _slot.meta();
  if (!meta) return;
  if (!meta->put(_slot.scopedKey(QStringLiteral("messages_full_sync_") + QString::number(chatId)), true))
    messagesLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка установки флага full sync"),
                       std::nullopt, _store.lastError());
}

}  // namespace tamrix
