/*
 * Converts cached messages between JSON maps in memory and stored rows, each row holding its key,
 * its sort key and the map's text. Reading runs through `fillFromRows`, both for rows the caller
 * supplies and for a whole list read on a worker connection; writing runs through `writeBatch`,
 * which turns a prepared batch into text and stores it. The static worker functions touch no
 * member, so parse counts made there travel back in `Loaded`. The remaining code brings older data
 * up to date: lists kept as one text become rows, and two obsolete fields are erased from both
 * forms, with marks in the meta box that spare later runs the work.
 */
#include "services/storage/local_cache_message_rows.h"

#include "logging/logger.h"
#include "platform/box_row_writer.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_slot.h"

#include <QRegularExpression>

#include <algorithm>
#include <stdexcept>

namespace tamrix {

using platform::Box;
using platform::BoxRow;
using List = LocalCacheMessageList;

namespace {

AppLogger& rowCodecLogger() { return AppLogger::instance(); }

// Each name becomes part of a flag key in the meta box, for example
// `cache_migration_v1_strip_is_mine`. Changing a name here makes its clean-up run again where it
// was already done.
const char* const kCacheMigrations[] = {"v1_strip_is_mine", "v2_strip_is_mine_post_contract_d"};

// True for keys that end in `chat_` and digits, with or without a prefix: `chat_42` matches,
// `chat_42_ts` does not. The test for an empty key comes first because `back()` needs a character.
bool isListKey(const QString& key) {
  // Most keys of a messages box end in "_ts" or "_members": a look at the last character spares
  // them the pattern.
  if (key.isEmpty() || !key.back().isDigit()) return false;
  static const QRegularExpression pattern(QStringLiteral(R"(chat_\d+$)"));
  return pattern.match(key).hasMatch();
}

// Compact JSON on one line. Invalid UTF-8 in a string is replaced rather than thrown on, so one
// damaged text cannot stop a whole batch from being written.
std::string rowText(const Json& map) { return map.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Free of the parse counter, so that the worker can call it; `parseRow` adds the counting for
// callers that hold the object.
Json parseRowText(const std::string& text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) throw std::invalid_argument("cached message row is not a map");
  return std::move(*value);
}

// The rows as read, in their stored order, into the list; `parse` decodes one row.
template <typename Parse>
void fillFromRows(List& s, std::vector<BoxRow>& stored, Parse&& parse) {
  // Built aside and assigned only after every row has decoded: when `parse` throws, the list keeps
  // what it had.
  List::MessageList rows;
  std::vector<List::Order> order;
  rows.reserve(stored.size());
  order.reserve(stored.size());
  int64_t next = 1;
  for (BoxRow& row : stored) {
    rows.push_back(parse(row.value));
    order.push_back(List::storedOrderOf(rows.back(), row));
    // Rows arrive in sort order, not key order, so the highest key can stand anywhere: keys 3, 7,
    // 5 give a next key of 8.
    next = std::max(next, row.row + 1);
  }
  s.messages = std::make_shared<List::MessageList>(std::move(rows));
  s.order = std::move(order);
  s.nextRow = next;
  s.maybeUnsorted = false;
  // The rows are not sorted here, only checked: the first neighbour that sorts before its
  // predecessor sets the flag and ends the loop.
  for (size_t i = 1; i < s.order.size() && !s.maybeUnsorted; ++i)
    s.maybeUnsorted = List::orderLess(s.order[i], s.order[i - 1]);
  // The index maps hold positions in the replaced vector. `readList` rebuilds them at once on the
  // worker; `fillFromStored` leaves them to be rebuilt later.
  s.indexValid = false;
}

}  // namespace

LocalCacheMessageRows::LocalCacheMessageRows(LocalCacheSlot& slot) : _slot(slot) {}

Json LocalCacheMessageRows::parseRow(const std::string& text) {
  ++_parses;
  return parseRowText(text);
}

void LocalCacheMessageRows::fillFromStored(List& list, std::vector<BoxRow>& stored) {
  fillFromRows(list, stored, [this](const std::string& text) { return parseRow(text); });
}

// The sort key is computed afresh from the map, so a time outside the date range throws here,
// before anything is stored.
BoxRow LocalCacheMessageRows::rowOf(const Json& map, int64_t row) {
  const List::Order order = List::orderOf(map, row);
  return {order.row, order.time, order.id, rowText(map)};
}

std::shared_ptr<LocalCacheMessageRows::Loaded> LocalCacheMessageRows::readList(platform::BoxRowWriter& worker,
                                                                               const QString& box, const QString& list,
                                                                               const QString& fallback) {
  auto out = std::make_shared<Loaded>();
  std::vector<BoxRow> stored;
  QString error;
  // The fallback is tried only after a successful read that found no rows; a failed first read is
  // reported at once. Both being empty is no error and yields an empty list.
  if (!worker.read(box, list, stored, &error) ||
      (stored.empty() && !fallback.isEmpty() && !worker.read(box, fallback, stored, &error))) {
    out->error = error;
    return out;
  }
  try {
    fillFromRows(out->rows, stored, [&](const std::string& text) {
      // Counted before decoding, so a row that fails to parse is counted too.
      ++out->parsed;
      return parseRowText(text);
    });
    out->rows.rebuildIndex();
  } catch (const std::exception& e) {
    // Exceptions end here and become text in the result. One undecodable row fails the whole list,
    // because the rows are handed over only when complete.
    out->error = QString::fromUtf8(e.what());
  }
  return out;
}

// Takes row keys and sort keys from the batch as they were when it was prepared, and never
// computes them from the maps again. Empties the batch's message data along the way, so a batch
// can be written only once.
LocalCacheMessageRows::BatchResult LocalCacheMessageRows::writeBatch(RowBatch& batch, platform::BoxRowWriter& writer,
                                                                     const QString& boxName, const QString& list) {
  std::vector<BoxRow> rows;
  rows.reserve(batch.orders.size());
  for (size_t i = 0; i < batch.orders.size(); ++i) {
    // `orders` runs parallel to `indices` when the list is shared and to `copies` when it is not;
    // only one of the two is filled.
    const Json& value = batch.shared ? (*batch.shared)[batch.indices[i]] : batch.copies[i];
    const List::Order& order = batch.orders[i];
    BoxRow row;
    row.row = order.row;
    row.sortTime = order.time;
    row.sortId = order.id;
    row.value = rowText(value);
    rows.push_back(std::move(row));
  }
  // Let go of the shared list before the write, so the next change on the loop finds it unshared.
  batch.shared.reset();
  batch.copies.clear();
  BatchResult out;
  out.written = writer.write(boxName, list, rows, batch.removes, &out.error);
  return out;
}

// Every item is checked and converted before the store is touched, so a list with one bad item
// throws and stays as it was. A missing value is no error: there is nothing to move.
void LocalCacheMessageRows::moveListValueToRows(Box& box, const QString& key, const QString& list) {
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
    rows.push_back(rowOf(item, next++));
  }
  platform::BoxStore& store = _slot.store();
  if (!store.replaceValueWithRows(box, key, list, rows)) throw std::runtime_error(toStd(store.lastError()));
}

void LocalCacheMessageRows::moveListValuesToRows(const QString& boxName) {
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
  // The keys are collected once before the loop, so moving a list does not disturb the walk.
  const QStringList keys = box->keys();
  for (const QString& key : keys) {
    if (!isListKey(key)) continue;
    try {
      moveListValueToRows(*box, key, key);
    } catch (const std::exception& error) {
      // Left as it is: reading that chat reports it, as before.
      keptWhole = true;
      rowCodecLogger().d(
          QStringLiteral("LocalCacheService: list %1 kept whole: %2").arg(key, QString::fromUtf8(error.what())));
    }
  }
  // The mark is written only if no list was kept whole; otherwise the next call walks the box
  // again. Without a meta box nothing can be remembered and each call walks.
  if (meta && !keptWhole && !meta->put(movedKey, true))
    rowCodecLogger().w(QStringLiteral("⚠️ LocalCacheService: list move not marked"), std::nullopt,
                       _slot.store().lastError());
}

void LocalCacheMessageRows::runCleanUpsIfNeeded() {
  for (const char* name : kCacheMigrations) {
    const QString flag = QStringLiteral("cache_migration_") + QString::fromLatin1(name);
    Box* meta = _slot.meta();
    if (!meta) return;
    if (const auto done = meta->get(flag); done && done->is_boolean() && done->get<bool>()) continue;
    // The flag follows success only. After a partial failure a later run repeats the clean-up,
    // which finds nothing to erase in the lists already done.
    if (_stripIsMineFromMessagesBox(QString::fromLatin1(name))) {
      if (Box* m = _slot.meta()) m->put(flag, true);
    }
  }
}

bool LocalCacheMessageRows::_stripIsMineFromMessagesBox(const QString& name) {
  Box* box = _slot.messagesBox();
  if (!box) return false;
  try {
    const QStringList keys = box->keys();
    for (const QString& key : keys) {
      // Time stamps and member lists share the box with the messages and are passed over by their
      // suffix.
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
        // `|=` does not short-circuit, so both spellings are erased from an item that holds both.
        removed |= item.erase("is_mine") > 0;
        removed |= item.erase("isMine") > 0;
      }
      if (removed && !box->put(key, toStd(QString::fromUtf8(dumpJson(*list)))))
        throw std::runtime_error(toStd(_slot.store().lastError()));
    }
    // Lists still stored whole come first, then the row lists; an exception from either part leads
    // to the same `false`, and the caller leaves the flag unset.
    return _stripIsMineFromRowLists(_slot.messagesBoxName());
  } catch (const std::exception& error) {
    rowCodecLogger().w(QStringLiteral("⚠️ LocalCacheService: migration %1 partial failure").arg(name), std::nullopt,
                       QString::fromUtf8(error.what()));
    return false;
  }
}

bool LocalCacheMessageRows::_stripIsMineFromRowLists(const QString& boxName) {
  platform::BoxStore& store = _slot.store();
  const auto lists = store.rowLists(boxName);
  if (!lists) throw std::runtime_error(toStd(store.lastError()));
  for (const QString& list : *lists) {
    if (!list.contains(QLatin1String("chat_"))) continue;
    std::vector<BoxRow> rows;
    if (!store.readRows(boxName, list, rows)) throw std::runtime_error(toStd(store.lastError()));
    std::vector<BoxRow> changed;
    for (BoxRow& row : rows) {
      // One undecodable row throws and ends the clean-up. Lists rewritten before it stay
      // rewritten.
      Json value = parseRow(row.value);
      // Both spellings go, whichever the row holds.
      const bool snakeRemoved = value.erase("is_mine") > 0;
      const bool camelRemoved = value.erase("isMine") > 0;
      if (!snakeRemoved && !camelRemoved) continue;
      // Only the text changes. The row keeps its key and stored sort key, so its place in the list
      // stays the same.
      row.value = rowText(value);
      changed.push_back(std::move(row));
    }
    if (!changed.empty() && !store.writeRows(boxName, list, changed))
      throw std::runtime_error(toStd(store.lastError()));
  }
  return true;
}

}  // namespace tamrix
