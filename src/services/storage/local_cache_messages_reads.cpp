// Reading a chat's cached messages: its list into its write buffer (on the event loop for a read
// that needs it now, on the worker for a change, which waits with those that follow it until the
// loop takes the list), its pages and walks (from memory, or a page at a time from its rows), and
// the purge of the lists of chats that are gone.
#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_row_writer.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_messages.h"
#include "services/storage/local_cache_slot.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <stdexcept>

namespace tamrix {

using platform::Box;
using platform::BoxRow;

namespace {

AppLogger& messageReadsLogger() { return AppLogger::instance(); }

uint64_t gNextSerial = 1;

}  // namespace

bool LocalCacheMessages::_ensureRowWriter(QString* error) {
  if (!_rowWriter) _rowWriter = platform::BoxRowWriter::open(_store.databasePath(), error);
  return _rowWriter != nullptr;
}

LocalCacheMessages::State& LocalCacheMessages::_ensureBufferedMessagesState(int64_t chatId) {
  _slot.ensureInitialized();
  const QString key = _bufferKey(chatId);
  auto it = _buffers.find(key);
  if (it == _buffers.end()) {
    auto state = std::make_unique<State>();
    state->chatId = chatId;
    state->userScope = LocalCacheSlot::normalizeUserId(_slot.activeUserId());
    state->boxName = _slot.messagesBoxName();
    state->serial = gNextSerial++;
    state->timer = _clock.createTimer(this);
    state->timer->setSingleShot(true);
    connect(state->timer, &ClockTimer::timeout, this, [this, key] { _flush(key); });
    it = _buffers.emplace(key, std::move(state)).first;
  }
  return *it->second;
}

LocalCacheMessages::State* LocalCacheMessages::_loadBufferedMessagesState(int64_t chatId) {
  State& s = _ensureBufferedMessagesState(chatId);
  if (s.load) _adoptLoad(_bufferKey(chatId), s);
  if (!s.loaded) {
    const QString plain = _listKey(chatId);
    Box* box = _slot.box(s.boxName);
    // A list still stored whole (written by an older version, or copied from the shared boxes)
    // becomes rows first; a broken one fails the load and stays as it is.
    if (auto value = _readMessagesScopedOrLegacyForUser(box, plain, s.userScope)) {
      const QString valueKey =
          box->containsKey(_slot.scopedKey(plain, s.userScope)) ? _slot.scopedKey(plain, s.userScope) : plain;
      _rows.moveListValueToRows(*box, valueKey, valueKey);
    }
    std::vector<BoxRow> stored;
    if (box) {
      QString list = _slot.scopedKey(plain, s.userScope);
      if (!_store.readRows(s.boxName, list, stored)) throw std::runtime_error(toStd(_store.lastError()));
      if (stored.empty() && !s.userScope && list != plain && !_store.readRows(s.boxName, plain, stored))
        throw std::runtime_error(toStd(_store.lastError()));
    }
    _rows.fillFromStored(s, stored);
    if (auto floor = _rowFloor.find(_rowFloorKey(s.boxName, _slot.scopedKey(plain, s.userScope)));
        floor != _rowFloor.end())
      s.nextRow = std::max(s.nextRow, floor->second);
    s.changedRows.clear();
    s.removedRows.clear();
    s.loaded = true;
  }
  return &s;
}

LocalCacheMessages::State* LocalCacheMessages::_stateForChange(int64_t chatId) {
  State& s = _ensureBufferedMessagesState(chatId);
  if (s.loaded || s.load) return &s;
  const QString plain = _listKey(chatId);
  const QString list = _slot.scopedKey(plain, s.userScope);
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

void LocalCacheMessages::_startLoad(const QString& bufferKey, State& s) {
  const QString plain = _listKey(s.chatId);
  const QString list = _slot.scopedKey(plain, s.userScope);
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

void LocalCacheMessages::_queueChange(State& s, const QString& failure,
                                      std::function<bool(BufferedMessagesState&, bool&)> apply) {
  s.queued.push_back({std::move(apply), failure, _clock.monotonicMs()});
}

void LocalCacheMessages::_adoptLoad(const QString& bufferKey, State& s) {
  const std::shared_ptr<State::Load> load = std::exchange(s.load, nullptr);
  std::vector<State::QueuedChange> queued = std::exchange(s.queued, {});
  const std::shared_ptr<LocalCacheMessageRows::Loaded> loaded = load->result.result();
  _rows.countParsed(loaded->parsed);
  if (loaded->error) {
    // Each change fails as it would have with the list read on the spot; the next one reads again.
    for (const State::QueuedChange& change : queued)
      messageReadsLogger().w(change.failure, std::nullopt, *loaded->error);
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
  const QString list = _slot.scopedKey(_listKey(s.chatId), s.userScope);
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
      messageReadsLogger().w(change.failure, std::nullopt, QString::fromUtf8(error.what()));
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

bool LocalCacheMessages::_readsFromMemory(int64_t chatId, Box* box) {
  auto buffered = _buffers.find(_bufferKey(chatId));
  const bool storedWhole = box && _readMessagesScopedOrLegacyForUser(box, _listKey(chatId), _slot.activeUserId());
  return (buffered != _buffers.end() && (buffered->second->loaded || buffered->second->load)) || storedWhole;
}

std::optional<LocalCacheMessagePage> LocalCacheMessages::getCachedMessagesPage(
    int64_t chatId, const std::optional<LocalCachePageCursor>& before, int limit) {
  try {
    _slot.ensureInitialized();
    if (limit <= 0) return std::nullopt;
    const QString plain = _listKey(chatId);
    Box* box = _slot.messagesBox();
    if (_readsFromMemory(chatId, box)) {
      // In memory, being read for changes that wait for it, or to be moved to rows first: cut
      // from the list.
      return _loadBufferedMessagesState(chatId)->page(before, limit);
    }
    if (!box) return std::nullopt;
    // Not opened yet: one indexed read of the page, and only the page is parsed.
    QString list = _slot.scopedKey(plain);
    if (!_slot.activeUserId() && list != plain && !_store.hasRows(_slot.messagesBoxName(), list)) list = plain;
    BoxRow cursor;
    if (before) cursor = {before->row, before->time, before->id, {}};
    std::vector<BoxRow> rows;
    if (!_store.readRows(_slot.messagesBoxName(), list, rows, before ? &cursor : nullptr, limit))
      throw std::runtime_error(toStd(_store.lastError()));
    if (rows.empty()) return std::nullopt;
    LocalCacheMessagePage page;
    page.messages.reserve(rows.size());
    for (const BoxRow& row : rows) page.messages.push_back(_rows.parseRow(row.value));
    page.older = {rows.front().sortTime, rows.front().sortId, rows.front().row};
    return page;
  } catch (const std::exception& error) {
    messageReadsLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка чтения сообщений чата %1")
            .arg(chatId),
        std::nullopt, QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void LocalCacheMessages::visitCachedMessagesNewestFirst(
    int64_t chatId, const std::function<LocalCacheMessageVisit(const Json&)>& visit) {
  try {
    _slot.ensureInitialized();
    const QString plain = _listKey(chatId);
    Box* box = _slot.messagesBox();
    if (_readsFromMemory(chatId, box)) {
      // In memory (or to be): walked there, and the changes go out with the list's next write.
      State& s = *_loadBufferedMessagesState(chatId);
      if (s.visitNewestFirst(visit)) _scheduleFlush(s);
      return;
    }
    if (!box) return;
    // Not opened: a page at a time from the newest, and only the replaced rows written back.
    QString list = _slot.scopedKey(plain);
    if (!_slot.activeUserId() && list != plain && !_store.hasRows(_slot.messagesBoxName(), list)) list = plain;
    std::vector<BoxRow> upserts;
    std::optional<BoxRow> cursor;
    bool stopped = false;
    while (!stopped) {
      std::vector<BoxRow> rows;
      if (!_store.readRows(_slot.messagesBoxName(), list, rows, cursor ? &*cursor : nullptr, kPageSize))
        throw std::runtime_error(toStd(_store.lastError()));
      for (auto row = rows.rbegin(); row != rows.rend() && !stopped; ++row) {
        LocalCacheMessageVisit step = visit(_rows.parseRow(row->value));
        if (step.replacement) upserts.push_back(LocalCacheMessageRows::rowOf(*step.replacement, row->row));
        stopped = step.stop;
      }
      if (rows.size() < size_t(kPageSize)) break;
      cursor = BoxRow{rows.front().row, rows.front().sortTime, rows.front().sortId, {}};
    }
    if (!upserts.empty() && !_store.writeRows(_slot.messagesBoxName(), list, upserts))
      throw std::runtime_error(toStd(_store.lastError()));
  } catch (const std::exception& error) {
    messageReadsLogger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка обновления сообщения"), std::nullopt,
        QString::fromUtf8(error.what()));
  }
}

int LocalCacheMessages::purgeGhostChatMessages(const QSet<int64_t>& liveChatIds) {
  _slot.ensureInitialized();
  Box* box = _slot.messagesBox();
  if (!box) return 0;
  static const QRegularExpression listKeyPattern(QStringLiteral(R"(chat_(\d+)$)"));
  auto isGhost = [&](const QString& key) {
    const auto match = listKeyPattern.match(key);
    if (!match.hasMatch()) return false;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    return ok && !liveChatIds.contains(id);
  };
  // A list being read for changes that wait for it is taken first: it is then in memory before
  // its rows go, as a list already open, whichever of the read and the purge would come first.
  for (auto& [key, state] : _buffers) {
    if (state->boxName == _slot.messagesBoxName() && state->load) _adoptLoad(key, *state);
  }
  int removed = 0;
  const auto lists = _store.rowLists(_slot.messagesBoxName());
  if (!lists) {
    messageReadsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
    return 0;
  }
  QSet<QString> purged;
  for (const QString& list : *lists) {
    if (!isGhost(list)) continue;
    if (!_store.removeRowList(_slot.messagesBoxName(), list)) {
      messageReadsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
      return 0;
    }
    purged.insert(list);
    ++removed;
  }
  // A list still held in memory is written whole by its next change, as it was before its rows
  // went: its next write must not leave only the changed rows on disk.
  for (auto& [key, state] : _buffers) {
    if (state->boxName != _slot.messagesBoxName() || !state->loaded) continue;
    if (!purged.contains(_slot.scopedKey(_listKey(state->chatId), state->userScope))) continue;
    for (const State::Order& o : state->order) state->changedRows.insert(o.row);
  }
  const QStringList keys = box->keys();
  for (const QString& key : keys) {
    if (!isGhost(key)) continue;
    if (!box->remove(key)) {
      messageReadsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
      return 0;
    }
    // A list still stored whole next to its rows counts once.
    if (!lists->contains(key)) ++removed;
  }
  return removed;
}

}  // namespace tamrix
