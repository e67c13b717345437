// The message side of the local store: reading a chat's list into its write buffer. A read that
// needs the list now reads it on the event loop; a change to a chat not read yet has it read and
// parsed on the worker, and waits, with the changes that follow it, until the loop takes the list.
#include "core/clock.h"
#include "platform/box_row_writer.h"
#include "platform/box_store.h"
#include "logging/logger.h"
#include "services/storage/local_cache_buffered_state.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace tamrix {

using platform::Box;
using platform::BoxRow;
using State = LocalCacheService::BufferedMessagesState;
using MessageList = LocalCacheService::MessageList;

namespace {

AppLogger& loadingLogger() { return AppLogger::instance(); }

uint64_t gNextSerial = 1;

QString listKey(int64_t chatId) { return QStringLiteral("chat_") + QString::number(chatId); }

}  // namespace

bool LocalCacheService::_ensureRowWriter(QString* error) {
  if (!_rowWriter) _rowWriter = platform::BoxRowWriter::open(_store.databasePath(), error);
  return _rowWriter != nullptr;
}

State& LocalCacheService::_ensureBufferedMessagesState(int64_t chatId) {
  _slot.ensureInitialized();
  const QString key = _bufferKey(chatId);
  auto it = _buffers.find(key);
  if (it == _buffers.end()) {
    auto state = std::make_unique<State>();
    state->chatId = chatId;
    state->userScope = normalizeUserId(_slot.activeUserId());
    state->boxName = _slot.messagesBoxName();
    state->serial = gNextSerial++;
    state->timer = _clock.createTimer(this);
    state->timer->setSingleShot(true);
    connect(state->timer, &ClockTimer::timeout, this, [this, key] { _flush(key); });
    it = _buffers.emplace(key, std::move(state)).first;
  }
  return *it->second;
}

State* LocalCacheService::_loadBufferedMessagesState(int64_t chatId) {
  State& s = _ensureBufferedMessagesState(chatId);
  if (s.load) _adoptLoad(_bufferKey(chatId), s);
  if (!s.loaded) {
    const QString plain = listKey(chatId);
    Box* box = _slot.box(s.boxName);
    // A list still stored whole (written by an older version, or copied from the shared boxes)
    // becomes rows first; a broken one fails the load and stays as it is.
    if (auto value = _readMessagesScopedOrLegacyForUser(box, plain, s.userScope)) {
      const QString valueKey = box->containsKey(scopedKey(plain, s.userScope)) ? scopedKey(plain, s.userScope) : plain;
      _rows.moveListValueToRows(*box, valueKey, valueKey);
    }
    std::vector<BoxRow> stored;
    if (box) {
      QString list = scopedKey(plain, s.userScope);
      if (!_store.readRows(s.boxName, list, stored)) throw std::runtime_error(toStd(_store.lastError()));
      if (stored.empty() && !s.userScope && list != plain && !_store.readRows(s.boxName, plain, stored))
        throw std::runtime_error(toStd(_store.lastError()));
    }
    _rows.fillFromStored(s, stored);
    if (auto floor = _rowFloor.find(_rowFloorKey(s.boxName, scopedKey(plain, s.userScope))); floor != _rowFloor.end())
      s.nextRow = std::max(s.nextRow, floor->second);
    s.changedRows.clear();
    s.removedRows.clear();
    s.loaded = true;
  }
  return &s;
}

State* LocalCacheService::_stateForChange(int64_t chatId) {
  State& s = _ensureBufferedMessagesState(chatId);
  if (s.loaded || s.load) return &s;
  const QString plain = listKey(chatId);
  const QString list = scopedKey(plain, s.userScope);
  const QString fallback = !s.userScope && list != plain ? plain : QString();
  Box* box = _slot.box(s.boxName);
  // Read here when there is nothing to parse: no box, no rows (a new chat), or a list still
  // stored whole, which is moved to rows on this connection first.
  const bool rowsOnly = box && !_readMessagesScopedOrLegacyForUser(box, plain, s.userScope);
  const bool hasRows =
      rowsOnly && (_store.hasRows(s.boxName, list) || (!fallback.isEmpty() && _store.hasRows(s.boxName, fallback)));
  if (!hasRows || !_ensureRowWriter()) return _loadBufferedMessagesState(chatId);
  _startLoad(_bufferKey(chatId), s);
  return &s;
}

void LocalCacheService::_startLoad(const QString& bufferKey, State& s) {
  const QString plain = listKey(s.chatId);
  const QString list = scopedKey(plain, s.userScope);
  const QString fallback = !s.userScope && list != plain ? plain : QString();
  auto load = std::make_shared<State::Load>();
  s.load = load;
  auto* watcher = new QFutureWatcher<std::shared_ptr<LocalCacheMessageRows::Loaded>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, bufferKey, load] {
    watcher->deleteLater();
    auto it = _buffers.find(bufferKey);
    // Dropped meanwhile (its changes with it), or already taken by a read.
    if (it == _buffers.end() || it->second->load != load) return;
    _adoptLoad(bufferKey, *it->second);
  });
  // On the write worker: after every write already handed to it, so the read sees them.
  load->result = QtConcurrent::run(&_writePool, [worker = _rowWriter, box = s.boxName, list, fallback] {
    return LocalCacheMessageRows::readList(*worker, box, list, fallback);
  });
  watcher->setFuture(load->result);
}

void LocalCacheService::_queueChange(State& s, const QString& failure,
                                     std::function<bool(BufferedMessagesState&, bool&)> apply) {
  s.queued.push_back({std::move(apply), failure, _clock.monotonicMs()});
}

void LocalCacheService::_adoptLoad(const QString& bufferKey, State& s) {
  const std::shared_ptr<State::Load> load = std::exchange(s.load, nullptr);
  std::vector<State::QueuedChange> queued = std::exchange(s.queued, {});
  const std::shared_ptr<LocalCacheMessageRows::Loaded> loaded = load->result.result();
  _rows.countParsed(loaded->parsed);
  if (loaded->error) {
    // Each change fails as it would have with the list read on the spot; the next one reads again.
    for (const State::QueuedChange& change : queued) loadingLogger().w(change.failure, std::nullopt, *loaded->error);
    return;
  }
  LocalCacheMessageList& rows = loaded->rows;
  s.messages = std::move(rows.messages);
  s.order = std::move(rows.order);
  s.byKey = std::move(rows.byKey);
  s.byClient = std::move(rows.byClient);
  s.indexValid = rows.indexValid;
  s.indexHasTwins = rows.indexHasTwins;
  s.maybeUnsorted = rows.maybeUnsorted;
  s.nextRow = rows.nextRow;
  const QString list = scopedKey(listKey(s.chatId), s.userScope);
  if (auto floor = _rowFloor.find(_rowFloorKey(s.boxName, list)); floor != _rowFloor.end())
    s.nextRow = std::max(s.nextRow, floor->second);
  s.changedRows.clear();
  s.removedRows.clear();
  s.loaded = true;

  std::optional<int64_t> due;
  bool touch = false;
  for (State::QueuedChange& change : queued) {
    try {
      bool touches = false;
      if (!change.apply(s, touches)) continue;
      s.dirty = true;
      ++s.changeCount;
      touch = touch || touches;
      due = change.at + kFlushDelayMs;
    } catch (const std::exception& error) {
      loadingLogger().w(change.failure, std::nullopt, QString::fromUtf8(error.what()));
    }
  }
  if (!due) return;
  s.touchTimestamp = s.touchTimestamp || touch;
  // Written 120 ms after the last change, as when the list was in memory; at once when the read
  // took longer than that.
  const int64_t wait = *due - _clock.monotonicMs();
  s.timer->stop();
  if (wait > 0) {
    s.timer->start(std::chrono::milliseconds(wait));
  } else {
    QMetaObject::invokeMethod(
        this, [this, bufferKey] { _flush(bufferKey); }, Qt::QueuedConnection);
  }
}

}  // namespace tamrix
