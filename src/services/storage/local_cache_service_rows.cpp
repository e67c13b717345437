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

bool isListKey(const QString& key) {
  // Most keys of a messages box end in "_ts" or "_members": a look at the last character spares
  // them the pattern.
  if (key.isEmpty() || !key.back().isDigit()) return false;
  static const QRegularExpression pattern(QStringLiteral(R"(chat_\d+$)"));
  return pattern.match(key).hasMatch();
}

const char* const kCacheMigrations[] = {"v1_strip_is_mine", "v2_strip_is_mine_post_contract_d"};

}  // namespace

void LocalCacheService::_runCacheMigrationsIfNeeded() {
  for (const char* name : kCacheMigrations) {
    const QString flag = QStringLiteral("cache_migration_") + QString::fromLatin1(name);
    Box* meta = _slot.meta();
    if (!meta) return;
    if (const auto done = meta->get(flag); done && done->is_boolean() && done->get<bool>()) continue;
    if (_stripIsMineFromMessagesBox(QString::fromLatin1(name))) {
      if (Box* m = _slot.meta()) m->put(flag, true);
    }
  }
}

bool LocalCacheService::_stripIsMineFromMessagesBox(const QString& name) {
  Box* box = _slot.messagesBox();
  if (!box) return false;
  try {
    const QStringList keys = box->keys();
    for (const QString& key : keys) {
      if (!key.contains(QLatin1String("chat_")) || key.endsWith(QLatin1String("_ts")) ||
          key.endsWith(QLatin1String("_members")))
        continue;
      const auto value = box->get(key);
      if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) continue;
      auto list = parseJson(value->get<std::string>());
      if (!list || !list->is_array()) continue;
      bool removed = false;
      for (Json& item : *list) {
        if (!item.is_object()) continue;
        removed |= item.erase("is_mine") > 0;
        removed |= item.erase("isMine") > 0;
      }
      if (removed && !box->put(key, toStd(QString::fromUtf8(dumpJson(*list)))))
        throw std::runtime_error(toStd(_store.lastError()));
    }
    return _stripIsMineFromRowLists(_slot.messagesBoxName());
  } catch (const std::exception& error) {
    rowsLogger().w(QStringLiteral("⚠️ LocalCacheService: migration %1 partial failure").arg(name), std::nullopt,
                   QString::fromUtf8(error.what()));
    return false;
  }
}

void LocalCacheService::_moveListValueToRows(Box& box, const QString& key, const QString& list) {
  const auto value = box.get(key);
  if (!value) return;
  if (!value->is_string()) throw std::invalid_argument("cached message list is not text");
  auto parsed = parseJson(value->get_ref<const std::string&>());
  if (!parsed || !parsed->is_array()) throw std::invalid_argument("cached message list is not a JSON list");
  std::vector<BoxRow> rows;
  rows.reserve(parsed->size());
  int64_t next = 1;
  for (const Json& item : *parsed) {
    if (!item.is_object()) throw std::invalid_argument("cached message is not a map");
    // Rows keep the stored order among equal sort keys: their keys follow the list.
    const State::Order order = State::orderOf(item, next++);
    rows.push_back({order.row, order.time, order.id, item.dump(-1, ' ', false, Json::error_handler_t::replace)});
  }
  if (!_store.replaceValueWithRows(box, key, list, rows)) throw std::runtime_error(toStd(_store.lastError()));
}

void LocalCacheService::_moveListValuesToRows(const QString& boxName) {
  Box* box = _slot.box(boxName);
  if (!box) return;
  // Once a walk has left no list stored whole, later starts skip the walk over every key of the
  // box: only an older version writes such a list (after a downgrade), and a chat's first read
  // moves it by itself.
  Box* meta = _slot.meta();
  const QString movedKey = QStringLiteral("cache_migration_list_rows_") + boxName;
  if (meta) {
    const std::optional<Json> moved = meta->get(movedKey);
    if (moved && moved->is_boolean() && moved->get<bool>()) return;
  }
  bool keptWhole = false;
  const QStringList keys = box->keys();
  for (const QString& key : keys) {
    if (!isListKey(key)) continue;
    try {
      _moveListValueToRows(*box, key, key);
    } catch (const std::exception& error) {
      // Left as it is: reading that chat reports it, as before.
      keptWhole = true;
      rowsLogger().d(
          QStringLiteral("LocalCacheService: list %1 kept whole: %2").arg(key, QString::fromUtf8(error.what())));
    }
  }
  if (meta && !keptWhole && !meta->put(movedKey, true))
    rowsLogger().w(QStringLiteral("⚠️ LocalCacheService: list move not marked"), std::nullopt, _store.lastError());
}

bool LocalCacheService::_stripIsMineFromRowLists(const QString& boxName) {
  const auto lists = _store.rowLists(boxName);
  if (!lists) throw std::runtime_error(toStd(_store.lastError()));
  for (const QString& list : *lists) {
    if (!list.contains(QLatin1String("chat_"))) continue;
    std::vector<BoxRow> rows;
    if (!_store.readRows(boxName, list, rows)) throw std::runtime_error(toStd(_store.lastError()));
    std::vector<BoxRow> changed;
    for (BoxRow& row : rows) {
      Json value = _parseRow(row.value);
      // Both spellings go, whichever the row holds.
      const bool snakeRemoved = value.erase("is_mine") > 0;
      const bool camelRemoved = value.erase("isMine") > 0;
      if (!snakeRemoved && !camelRemoved) continue;
      row.value = value.dump(-1, ' ', false, Json::error_handler_t::replace);
      changed.push_back(std::move(row));
    }
    if (!changed.empty() && !_store.writeRows(boxName, list, changed))
      throw std::runtime_error(toStd(_store.lastError()));
  }
  return true;
}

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
    for (const BoxRow& row : rows) page.messages.push_back(_parseRow(row.value));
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
        MessageVisit step = visit(_parseRow(row->value));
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
