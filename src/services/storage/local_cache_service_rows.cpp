// The message side of the local store, on disk: lists stored whole turned into row lists, the
// one-time clean-up over rows, page reads that parse only the page, and the purge of lists of
// chats that are gone.
#include "platform/box_store.h"
#include "logging/logger.h"
#include "services/storage/local_cache_buffered_state.h"

#include <QRegularExpression>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace tamrix {

using platform::Box;
using platform::BoxRow;
using State = LocalCacheService::BufferedMessagesState;

namespace {

AppLogger& rowsLogger() { return AppLogger::instance(); }

QString rowsListKey(int64_t chatId) { return QStringLiteral("chat_") + QString::number(chatId); }

}  // namespace

std::optional<LocalCacheService::MessagePage> LocalCacheService::getCachedMessagesPage(
    int64_t chatId, const std::optional<PageCursor>& before, int limit) {
  try {
    _slot.ensureInitialized();
    if (limit <= 0) return std::nullopt;
    MessagePage page;
    auto buffered = _buffers.find(_bufferKey(chatId));
    const QString plain = rowsListKey(chatId);
    Box* box = _slot.messagesBox();
    const bool storedWhole = box && _readMessagesScopedOrLegacyForUser(box, plain, _slot.activeUserId());
    if ((buffered != _buffers.end() && (buffered->second->loaded || buffered->second->load)) || storedWhole) {
      // In memory, being read for changes that wait for it, or to be moved to rows first: cut
      // from the list.
      return _loadBufferedMessagesState(chatId)->page(before, limit);
    }
    if (!box) return std::nullopt;
    // Not opened yet: one indexed read of the page, and only the page is parsed.
    QString list = scopedKey(plain);
    if (!_slot.activeUserId() && list != plain && !_store.hasRows(_slot.messagesBoxName(), list)) list = plain;
    BoxRow cursor;
    if (before) cursor = {before->row, before->time, before->id, {}};
    std::vector<BoxRow> rows;
    if (!_store.readRows(_slot.messagesBoxName(), list, rows, before ? &cursor : nullptr, limit))
      throw std::runtime_error(toStd(_store.lastError()));
    if (rows.empty()) return std::nullopt;
    page.messages.reserve(rows.size());
    for (const BoxRow& row : rows) page.messages.push_back(_rows.parseRow(row.value));
    page.older = {rows.front().sortTime, rows.front().sortId, rows.front().row};
    return page;
  } catch (const std::exception& error) {
    rowsLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка чтения сообщений чата %1")
                       .arg(chatId),
                   std::nullopt, QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void LocalCacheService::visitCachedMessagesNewestFirst(int64_t chatId,
                                                       const std::function<MessageVisit(const Json&)>& visit) {
  try {
    _slot.ensureInitialized();
    auto buffered = _buffers.find(_bufferKey(chatId));
    const QString plain = rowsListKey(chatId);
    Box* box = _slot.messagesBox();
    const bool storedWhole = box && _readMessagesScopedOrLegacyForUser(box, plain, _slot.activeUserId());
    if ((buffered != _buffers.end() && (buffered->second->loaded || buffered->second->load)) || storedWhole) {
      // In memory (or to be): walked there, and the changes go out with the list's next write.
      State& s = *_loadBufferedMessagesState(chatId);
      if (s.visitNewestFirst(visit)) _scheduleFlush(s);
      return;
    }
    if (!box) return;
    // Not opened: a page at a time from the newest, and only the replaced rows written back.
    QString list = scopedKey(plain);
    if (!_slot.activeUserId() && list != plain && !_store.hasRows(_slot.messagesBoxName(), list)) list = plain;
    std::vector<BoxRow> upserts;
    std::optional<BoxRow> cursor;
    bool stopped = false;
    while (!stopped) {
      std::vector<BoxRow> rows;
      if (!_store.readRows(_slot.messagesBoxName(), list, rows, cursor ? &*cursor : nullptr, kPageSize))
        throw std::runtime_error(toStd(_store.lastError()));
      for (auto row = rows.rbegin(); row != rows.rend() && !stopped; ++row) {
        MessageVisit step = visit(_rows.parseRow(row->value));
        if (step.replacement) {
          const State::Order order = State::orderOf(*step.replacement, row->row);
          upserts.push_back(
              {row->row, order.time, order.id, step.replacement->dump(-1, ' ', false, Json::error_handler_t::replace)});
        }
        stopped = step.stop;
      }
      if (rows.size() < size_t(kPageSize)) break;
      cursor = BoxRow{rows.front().row, rows.front().sortTime, rows.front().sortId, {}};
    }
    if (!upserts.empty() && !_store.writeRows(_slot.messagesBoxName(), list, upserts))
      throw std::runtime_error(toStd(_store.lastError()));
  } catch (const std::exception& error) {
    rowsLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка обновления сообщения"),
                   std::nullopt, QString::fromUtf8(error.what()));
  }
}

int LocalCacheService::purgeGhostChatMessages(const QSet<int64_t>& liveChatIds) {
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
    rowsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
    return 0;
  }
  QSet<QString> purged;
  for (const QString& list : *lists) {
    if (!isGhost(list)) continue;
    if (!_store.removeRowList(_slot.messagesBoxName(), list)) {
      rowsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
      return 0;
    }
    purged.insert(list);
    ++removed;
  }
  // A list still held in memory is written whole by its next change, as it was before its rows
  // went: its next write must not leave only the changed rows on disk.
  for (auto& [key, state] : _buffers) {
    if (state->boxName != _slot.messagesBoxName() || !state->loaded) continue;
    if (!purged.contains(scopedKey(rowsListKey(state->chatId), state->userScope))) continue;
    for (const State::Order& o : state->order) state->changedRows.insert(o.row);
  }
  const QStringList keys = box->keys();
  for (const QString& key : keys) {
    if (!isGhost(key)) continue;
    if (!box->remove(key)) {
      rowsLogger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
      return 0;
    }
    // A list still stored whole next to its rows counts once.
    if (!lists->contains(key)) ++removed;
  }
  return removed;
}

}  // namespace tamrix
