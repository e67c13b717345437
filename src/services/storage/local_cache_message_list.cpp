/*
 * Keeps a message list in memory together with a parallel `order` vector, an index from ids to
 * positions, and the sets of changed and removed rows. Position i in `messages` and in `order`
 * must mean the same message, so every change touches both. A message keeps its row number when it
 * moves, while the index holds positions and is patched, dropped or rebuilt after a change.
 * Incoming maps are merged over the old ones, so that status flags and reply previews already
 * known are not lost. Sorting may be put off through `maybeUnsorted`; the reading methods sort
 * positions for themselves.
 */
#include "services/storage/local_cache_message_list.h"

#include "platform/box_store.h"
#include "utils/map_readers.h"

#include <algorithm>
#include <numeric>
#include <unordered_set>
#include <utility>

namespace tamrix {

using namespace mapread;
using List = LocalCacheMessageList;
using MessageList = LocalCacheMessageList::MessageList;

namespace {

// These two texts count as no text at all in a reply preview: a real text known from before wins
// over them. They are compared whole, after trimming.
const QString kPlaceholderMessage = QStringLiteral("💬 Сообщение");
const QString kPlaceholderEncrypted = QStringLiteral("🔒 Зашифрованное сообщение");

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

// The metadata is asked only when neither spelling is present at the top level.
std::optional<QString> cacheClientMessageId(const Json& map) {
  const Json* v = firstPresent(map, {"client_message_id", "clientMessageId"});
  if (!v) {
    if (const Json* meta = present(map, "metadata"); meta && meta->is_object()) v = present(*meta, "client_message_id");
  }
  return trimmedText(v);
}

// The lowest index wins for a key that several rows share.
void indexPut(List& s, std::map<QString, size_t>& map, const std::optional<QString>& key, size_t at) {
  if (!key) return;
  auto [it, inserted] = map.try_emplace(*key, at);
  if (inserted) return;
  // With twins the map knows only one of the rows that share a key, which is why `reindexRow` does
  // not patch such an index.
  s.indexHasTwins = true;
  if (at < it->second) it->second = at;
}

// Row `at` changed in place (same position): its identities are patched in the index.
void reindexRow(List& s, size_t at, const List::Order& before) {
  if (!s.indexValid) return;
  // If rows 2 and 5 share a key, the index holds only 2. Patching row 2 away would leave row 5
  // impossible to find, so the whole index is dropped and built again at the next lookup.
  if (s.indexHasTwins) {
    s.indexValid = false;
    return;
  }
  const List::Order& now = s.order[at];
  auto patch = [&](std::map<QString, size_t>& map, const std::optional<QString>& was,
                   const std::optional<QString>& is) {
    if (was == is) return;
    if (was) {
      // The entry is erased only if it points at this row; otherwise it belongs to another one.
      if (auto it = map.find(*was); it != map.end() && it->second == at) map.erase(it);
    }
    indexPut(s, map, is, at);
  };
  patch(s.byKey, before.key, now.key);
  patch(s.byClient, before.client, now.client);
}

void ensureIndex(List& s) {
  if (!s.indexValid) s.rebuildIndex();
}

// A message may match one row by its key and another by its client id. The lower position wins:
// key at 7 and client id at 3 gives 3.
std::optional<size_t> indexOf(List& s, const std::optional<QString>& key, const std::optional<QString>& client) {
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
std::optional<size_t> indexOfId(List& s, const QString& id) {
  const QString t = id.trimmed();
  return indexOf(s, t, t);
}

// Sorts positions first and moves maps and orders afterwards, both by the same permutation, so
// they stay in step. Moving while sorting would spoil the orders still being compared. The index
// holds old positions after this and is marked invalid.
void resort(List& s) {
  MessageList& list = s.mutableMessages();
  std::vector<size_t> perm(list.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::stable_sort(perm.begin(), perm.end(),
                   [&](size_t a, size_t b) { return List::orderLess(s.order[a], s.order[b]); });
  MessageList sorted;
  sorted.reserve(list.size());
  std::vector<List::Order> order;
  order.reserve(list.size());
  for (size_t i : perm) {
    sorted.push_back(std::move(list[i]));
    order.push_back(std::move(s.order[i]));
  }
  list = std::move(sorted);
  s.order = std::move(order);
  s.indexValid = false;
  s.maybeUnsorted = false;
}

// After row `i` changed or arrived: sorts only when the list is no longer in order.
void keepSorted(List& s, size_t i) {
  // In a list that was in order before, only the two neighbours of the row can be out of place
  // with it, so two comparisons are enough. That does not hold once `maybeUnsorted` is set, and
  // then the list is sorted anyway.
  const bool before = i == 0 || !List::orderLess(s.order[i], s.order[i - 1]);
  const bool after = i + 1 >= s.order.size() || !List::orderLess(s.order[i + 1], s.order[i]);
  if (s.maybeUnsorted || !before || !after) resort(s);
}

// The flat fields come before the nested map here, as in the text and sender readers below.
std::optional<QString> replyPreviewId(const Json& map, const Json* nested) {
  if (auto id = trimmedText(firstPresent(map, {"reply_to_message_id", "replyToMessageId"}))) return id;
  return nested ? trimmedText(present(*nested, "id")) : std::nullopt;
}

const Json* nestedReply(const Json& map) {
  for (const char* key : {"reply_to_message", "replyToMessage"}) {
    // The first spelling present decides: when it holds something other than a map, the second is
    // not tried. The pointer leads into `map` and lives no longer than it.
    if (const Json* v = present(map, key)) return v->is_object() ? v : nullptr;
  }
  return nullptr;
}

// Goes on to the next key when a value is blank, so an empty "text" does not hide a filled
// "content".
std::optional<QString> firstNonEmpty(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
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

bool isPlaceholder(const std::optional<QString>& text) {
  // No text counts as a placeholder too, so a preview that came without one can take the text
  // known before.
  if (!text) return true;
  const QString t = text->trimmed();
  return t.isEmpty() || t == kPlaceholderMessage || t == kPlaceholderEncrypted;
}

bool isPlaceholderValue(const Json* v) { return isPlaceholder(textForm(v)); }

bool isBlankValue(const Json* v) { return isBlank(textForm(v)); }

Json mergeReplyPreviewSticky(const Json& oldMap, const Json& merged) {
  // The work is done on a copy: the nested pointers below lead into `oldMap` and `merged` and stay
  // valid while `out` is changed.
  Json out = merged;
  const Json* oldNested = nestedReply(oldMap);
  const Json* newNested = nestedReply(merged);
  const auto oldId = replyPreviewId(oldMap, oldNested);
  const auto newId = replyPreviewId(merged, newNested);
  // Two different ids mean the message now answers another one, and the old preview must not leak
  // into it. If either id is missing, both are taken for the same reply.
  if (oldId && newId && *oldId != *newId) return out;
  const auto oldText = replyPreviewText(oldMap, oldNested);
  const auto newText = replyPreviewText(merged, newNested);
  const auto oldSender = replyPreviewSender(oldMap, oldNested);
  const auto newSender = replyPreviewSender(merged, newNested);
  // With "Hi" known and a placeholder arriving for the same reply, "Hi" is kept; any other new
  // text wins.
  const bool keepText = oldText && !isPlaceholder(oldText) && isPlaceholder(newText);
  const bool keepSender = oldSender && !oldSender->isEmpty() && (!newSender || newSender->isEmpty());
  if (keepText) {
    // Both spellings are written, so that a reader of either one finds the same text.
    out["reply_to_message_text"] = toStd(*oldText);
    out["replyToMessageText"] = toStd(*oldText);
  }
  if (keepSender) {
    out["reply_to_message_sender_name"] = toStd(*oldSender);
    out["replyToMessageSenderName"] = toStd(*oldSender);
  }
  Json nested = newNested ? *newNested : Json::object();
  const auto id = newId ? newId : oldId;
  if (id && isBlankValue(present(nested, "id"))) nested["id"] = toStd(*id);
  if (keepText) {
    nested["text"] = toStd(*oldText);
    // The nested "text" is replaced outright, but "content" only when it holds nothing real.
    if (isPlaceholderValue(present(nested, "content"))) nested["content"] = toStd(*oldText);
  }
  if (keepSender) {
    for (const char* key : {"sender_full_name", "sender_name", "senderName"}) {
      if (isBlankValue(present(nested, key))) nested[key] = toStd(*oldSender);
    }
  }
  if (oldNested && oldNested->contains("sender_id") && !nested.contains("sender_id"))
    nested["sender_id"] = (*oldNested)["sender_id"];
  // A message that is no reply must not get an empty nested map, which would look like one.
  if (!nested.empty()) {
    out["reply_to_message"] = nested;
    out["replyToMessage"] = std::move(nested);
  }
  return out;
}

}  // namespace

// The sort id is read from "id" or "uuid" only, while the row's key may also come from
// "message_id".
List::Order List::orderOf(const Json& map, int64_t row) {
  return {shownMessageTimeMs(map), textOr(firstPresent(map, {"id", "uuid"})), row, cacheMessageKey(map),
          cacheClientMessageId(map)};
}

// Takes the sort time and id the box row carries instead of working them out from the map. The
// sort id is moved out, so `row.sortId` must not be used afterwards.
List::Order List::storedOrderOf(const Json& map, platform::BoxRow& row) {
  return {row.sortTime, std::move(row.sortId), row.row, cacheMessageKey(map), cacheClientMessageId(map)};
}

void List::rebuildIndex() {
  byKey.clear();
  byClient.clear();
  indexHasTwins = false;
  for (size_t i = 0; i < order.size(); ++i) {
    indexPut(*this, byKey, order[i].key, i);
    indexPut(*this, byClient, order[i].client, i);
  }
  indexValid = true;
}

std::optional<int64_t> List::parseMessageTimeMs(const Json& map) { return messageTimeMs(map); }

// New values overwrite old ones key by key at the top level only, and nested maps are replaced
// whole. A status once true is not taken back: old `is_read` true and new `is_read` false leave no
// true value in the group, so all three spellings are set to true.
Json List::mergeMessageStatusSticky(const Json& oldMap, const Json& newMap) {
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
    if (sticky(oldMap) && !sticky(merged)) {
      for (const char* key : group) merged[key] = true;
    }
  }
  return mergeReplyPreviewSticky(oldMap, merged);
}

// The incoming maps become the whole list, each merged over the cached row it matches. With rows 4
// and 5 cached, `nextRow` at 6 and two incoming maps matching row 5, the first keeps row 5, the
// second becomes row 6, and row 4 is noted as removed.
bool List::replaceAll(const MessageList& incomingList) {
  const MessageList& old = *messages;
  MessageList next;
  next.reserve(incomingList.size());
  std::vector<Order> nextOrder;
  nextOrder.reserve(incomingList.size());
  std::vector<bool> kept(old.size(), false);
  std::unordered_set<int64_t> changed;
  for (const Json& incoming : incomingList) {
    auto at = indexOf(*this, cacheMessageKey(incoming), cacheClientMessageId(incoming));
    int64_t row;
    if (at) {
      next.push_back(mergeMessageStatusSticky(old[*at], incoming));
      // A second incoming map for the same cached row becomes a row of its own.
      row = kept[*at] ? nextRow++ : order[*at].row;
      // A row whose merged map equals the cached one is not marked as changed, so refreshing with
      // the same messages adds nothing to `changedRows`.
      if (kept[*at] || next.back() != old[*at]) changed.insert(row);
      kept[*at] = true;
    } else {
      next.push_back(incoming);
      row = nextRow++;
      changed.insert(row);
    }
    nextOrder.push_back(orderOf(next.back(), row));
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (kept[i]) continue;
    removedRows.insert(order[i].row);
    // A removed row must not stay marked as changed as well. Marks from earlier calls stay for the
    // rows that were kept.
    changedRows.erase(order[i].row);
  }
  changedRows.insert(changed.begin(), changed.end());
  messages = std::make_shared<MessageList>(std::move(next));
  order = std::move(nextOrder);
  maybeUnsorted = true;
  resort(*this);
  // Built with the list, so that the next single change finds its row without a pass over all.
  rebuildIndex();
  return true;
}

bool List::upsert(const Json& message) {
  auto row = indexOf(*this, cacheMessageKey(message), cacheClientMessageId(message));
  MessageList& list = mutableMessages();
  size_t at;
  if (!row) {
    const int64_t key = nextRow;
    order.push_back(orderOf(message, key));
    ++nextRow;
    list.push_back(message);
    at = list.size() - 1;
    // Appending shifts no other position, so one more entry keeps the index right. If the row then
    // has to move, the sort at the end drops the index.
    if (indexValid) {
      indexPut(*this, byKey, order[at].key, at);
      indexPut(*this, byClient, order[at].client, at);
    }
  } else {
    at = *row;
    const Json& old = list[at];
    Json merged = mergeMessageStatusSticky(old, message);
    const auto oldUuid = textForm(present(old, "uuid"));
    const auto newUuid = textForm(present(merged, "uuid"));
    // When a "temp-" uuid gives way to a final one, the time the row already had is carried over:
    // a row with time T1 merged with a message of time T2 keeps T1 as its "timestamp". An existing
    // "created_at" is left as merged.
    if (oldUuid && oldUuid->startsWith(QLatin1String("temp-")) && newUuid &&
        !newUuid->startsWith(QLatin1String("temp-"))) {
      if (const Json* t = firstPresent(old, {"timestamp", "created_at", "createdAt"})) {
        const Json carried = *t;
        merged["timestamp"] = carried;
        if (!present(merged, "created_at")) merged["created_at"] = carried;
      }
    }
    // The former identities are copied before they are overwritten, as `reindexRow` needs them to
    // find the entries to take out.
    const Order before = order[at];
    order[at] = orderOf(merged, before.row);
    list[at] = std::move(merged);
    reindexRow(*this, at, before);
  }
  // The row is marked before the list is sorted: afterwards `at` may be the position of another
  // message.
  changedRows.insert(order[at].row);
  keepSorted(*this, at);
  return true;
}

bool List::update(const QString& messageId, const Json& changes) {
  if (messages->empty()) return false;
  auto row = indexOfId(*this, messageId);
  if (!row) return false;
  MessageList& list = mutableMessages();
  Json merged = mergeMessageStatusSticky(list[*row], changes);
  // The order is worked out while `merged` still holds the map; the next line moves it away.
  auto next = orderOf(merged, order[*row].row);
  list[*row] = std::move(merged);
  // Only noted, not sorted here: the next `upsert` or `replaceAll` puts the list in order.
  if (next.time != order[*row].time || next.id != order[*row].id) maybeUnsorted = true;
  const Order before = std::exchange(order[*row], std::move(next));
  changedRows.insert(order[*row].row);
  reindexRow(*this, *row, before);
  return true;
}

// Takes out every row that matches by key or client id, twins included, which is why it walks the
// list instead of asking the index. False means only that the list was empty; true does not say
// that a row matched.
bool List::remove(const QString& messageId) {
  if (messages->empty()) return false;
  const QString id = messageId.trimmed();
  MessageList& list = mutableMessages();
  MessageList kept;
  std::vector<Order> keptOrder;
  for (size_t i = 0; i < list.size(); ++i) {
    if (order[i].key == id || order[i].client == id) {
      changedRows.erase(order[i].row);
      removedRows.insert(order[i].row);
      continue;
    }
    kept.push_back(std::move(list[i]));
    keptOrder.push_back(std::move(order[i]));
  }
  list = std::move(kept);
  order = std::move(keptOrder);
  indexValid = false;
  return true;
}

// Gives the newest `limit` rows before the cursor, oldest first. Of rows ordered 1 to 5, a limit
// of 2 gives 4 and 5 with the cursor at 4, and the next call gives 2 and 3. Rows must be strictly
// before the cursor, so none is repeated. Nullopt means no row was picked.
std::optional<LocalCacheMessagePage> List::page(const std::optional<LocalCachePageCursor>& before, int limit) const {
  Order cursor;
  if (before) {
    cursor.time = before->time;
    cursor.id = before->id;
    cursor.row = before->row;
  }
  std::vector<size_t> picked;
  for (size_t i = 0; i < order.size(); ++i) {
    if (!before || orderLess(order[i], cursor)) picked.push_back(i);
  }
  auto newerFirst = [&](size_t a, size_t b) { return orderLess(order[b], order[a]); };
  const size_t n = std::min(picked.size(), static_cast<size_t>(limit));
  // Positions are sorted here because the list itself may be out of order after `update`. Only the
  // first n are needed in order, so the rest is left unsorted.
  std::partial_sort(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(n), picked.end(), newerFirst);
  picked.resize(n);
  std::reverse(picked.begin(), picked.end());
  if (picked.empty()) return std::nullopt;
  LocalCacheMessagePage out;
  for (size_t i : picked) out.messages.push_back((*messages)[i]);
  const Order& oldest = order[picked.front()];
  out.older = {oldest.time, oldest.id, oldest.row};
  return out;
}

bool List::visitNewestFirst(const std::function<LocalCacheMessageVisit(const Json&)>& visit) {
  std::vector<size_t> newestFirst(order.size());
  std::iota(newestFirst.begin(), newestFirst.end(), size_t(0));
  std::sort(newestFirst.begin(), newestFirst.end(), [&](size_t a, size_t b) { return orderLess(order[b], order[a]); });
  // Replacements are collected and put in after the walk, so the visitor sees the list as it was
  // and no map changes under it.
  std::vector<std::pair<size_t, Json>> replaced;
  for (size_t i : newestFirst) {
    LocalCacheMessageVisit step = visit((*messages)[i]);
    if (step.replacement) replaced.emplace_back(i, std::move(*step.replacement));
    // Checked after the replacement was taken, so the visit that stops the walk can still replace
    // its message.
    if (step.stop) break;
  }
  if (replaced.empty()) return false;
  MessageList& list = mutableMessages();
  for (auto& [i, map] : replaced) {
    // The replacement takes the place of the whole map, without the sticky merge, but the row
    // keeps its number.
    Order next = orderOf(map, order[i].row);
    if (next.time != order[i].time || next.id != order[i].id) maybeUnsorted = true;
    order[i] = std::move(next);
    list[i] = std::move(map);
    changedRows.insert(order[i].row);
  }
  // Several identities may have changed at once, so the index is left to be built again at the
  // next lookup.
  indexValid = false;
  return true;
}

}  // namespace tamrix
