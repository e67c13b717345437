// The message side of the local store: per-chat buffered message lists, members, sync markers.
#include "core/clock.h"
#include "utils/map_readers.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_buffered_state.h"
#include "services/logging/logger.h"

#include <QFutureWatcher>
#include <QRegularExpression>
#include <QtConcurrent>

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace tamrix {

using namespace mapread;
using platform::Box;
using State = LocalCacheService::BufferedMessagesState;
using MessageList = LocalCacheService::MessageList;

namespace {

AppLogger& logger() { return AppLogger::instance(); }

uint64_t gNextSerial = 1;

const QString kPlaceholderMessage = QStringLiteral("💬 Сообщение");
const QString kPlaceholderEncrypted = QStringLiteral("🔒 Зашифрованное сообщение");

QString listKey(int64_t chatId) { return QStringLiteral("chat_") + QString::number(chatId); }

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
    if (const Json* meta = present(map, "metadata"); meta && meta->is_object()) v = present(*meta, "client_message_id");
  }
  return trimmedText(v);
}

State::Order orderOf(const Json& map) { return {messageTimeMs(map), textOr(firstPresent(map, {"id", "uuid"}))}; }

bool orderLess(const State::Order& a, const State::Order& b) {
  if (a.time && b.time && *a.time != *b.time) return *a.time < *b.time;
  if (a.time.has_value() != b.time.has_value()) return !a.time.has_value();
  return a.id < b.id;
}

void rebuildIndex(State& s) {
  s.byKey.clear();
  s.byClient.clear();
  const MessageList& list = *s.messages;
  for (size_t i = 0; i < list.size(); ++i) {
    if (auto k = cacheMessageKey(list[i])) s.byKey.try_emplace(*k, i);
    if (auto c = cacheClientMessageId(list[i])) s.byClient.try_emplace(*c, i);
  }
  s.indexValid = true;
}

void ensureIndex(State& s) {
  if (!s.indexValid) rebuildIndex(s);
}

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
  const QString t = id.trimmed();
  return indexOf(s, t, t);
}

void resort(State& s) {
  MessageList& list = s.mutableMessages();
  std::vector<size_t> perm(list.size());
  std::iota(perm.begin(), perm.end(), 0);
  std::stable_sort(perm.begin(), perm.end(), [&](size_t a, size_t b) { return orderLess(s.order[a], s.order[b]); });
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
  s.indexValid = false;
  s.maybeUnsorted = false;
}

// After row `i` changed or arrived: sorts only when the list is no longer in order.
void keepSorted(State& s, size_t i) {
  const bool before = i == 0 || !orderLess(s.order[i], s.order[i - 1]);
  const bool after = i + 1 >= s.order.size() || !orderLess(s.order[i + 1], s.order[i]);
  if (s.maybeUnsorted || !before || !after) resort(s);
}

std::optional<QString> replyPreviewId(const Json& map, const Json* nested) {
  if (auto id = trimmedText(firstPresent(map, {"reply_to_message_id", "replyToMessageId"}))) return id;
  return nested ? trimmedText(present(*nested, "id")) : std::nullopt;
}

const Json* nestedReply(const Json& map) {
  for (const char* key : {"reply_to_message", "replyToMessage"}) {
    if (const Json* v = present(map, key)) return v->is_object() ? v : nullptr;
  }
  return nullptr;
}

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
  if (!text) return true;
  const QString t = text->trimmed();
  return t.isEmpty() || t == kPlaceholderMessage || t == kPlaceholderEncrypted;
}

bool isPlaceholderValue(const Json* v) { return isPlaceholder(textForm(v)); }

bool isBlankValue(const Json* v) { return isBlank(textForm(v)); }

Json mergeReplyPreviewSticky(const Json& oldMap, const Json& merged) {
  Json out = merged;
  const Json* oldNested = nestedReply(oldMap);
  const Json* newNested = nestedReply(merged);
  const auto oldId = replyPreviewId(oldMap, oldNested);
  const auto newId = replyPreviewId(merged, newNested);
  if (oldId && newId && *oldId != *newId) return out;
  const auto oldText = replyPreviewText(oldMap, oldNested);
  const auto newText = replyPreviewText(merged, newNested);
  const auto oldSender = replyPreviewSender(oldMap, oldNested);
  const auto newSender = replyPreviewSender(merged, newNested);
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
  Json nested = newNested ? *newNested : Json::object();
  const auto id = newId ? newId : oldId;
  if (id && isBlankValue(present(nested, "id"))) nested["id"] = toStd(*id);
  if (keepText) {
    nested["text"] = toStd(*oldText);
    if (isPlaceholderValue(present(nested, "content"))) nested["content"] = toStd(*oldText);
  }
  if (keepSender) {
    for (const char* key : {"sender_full_name", "sender_name", "senderName"}) {
      if (isBlankValue(present(nested, key))) nested[key] = toStd(*oldSender);
    }
  }
  if (oldNested && oldNested->contains("sender_id") && !nested.contains("sender_id"))
    nested["sender_id"] = (*oldNested)["sender_id"];
  if (!nested.empty()) {
    out["reply_to_message"] = nested;
    out["replyToMessage"] = std::move(nested);
  }
  return out;
}

struct Encoded {
  Json value;
  bool written = false;
  QString error;
};

// Off the event loop: the list as JSON text, stored as a JSON text value, written to disk through
// a connection of the worker's own. A large chat then costs the loop no encoding and no disk time.
Encoded encodeAndWrite(const std::shared_ptr<const LocalCacheService::MessageList>& list, const QString& databasePath,
                       const QString& boxName, const QString& key) {
  std::string text;
  text.reserve(list->size() * 400);
  text += '[';
  bool first = true;
  for (const Json& item : *list) {
    if (!first) text += ',';
    first = false;
    text += item.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  text += ']';
  Encoded out;
  out.value = std::move(text);
  out.written = platform::BoxStore::writeEncodedDetached(databasePath, boxName, key, dumpJson(out.value), &out.error);
  return out;
}

}  // namespace

std::optional<int64_t> LocalCacheService::parseMessageTimeMs(const Json& map) { return messageTimeMs(map); }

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
    if (sticky(oldMap) && !sticky(merged)) {
      for (const char* key : group) merged[key] = true;
    }
  }
  return mergeReplyPreviewSticky(oldMap, merged);
}

QString LocalCacheService::_bufferKey(int64_t chatId, const std::optional<QString>& userId) const {
  const auto user = normalizeUserId(userId ? userId : _activeUserId);
  return user.value_or(QStringLiteral("_global")) + QStringLiteral("::") + QString::number(chatId);
}

std::optional<Json> LocalCacheService::_readMessagesScopedOrLegacyForUser(Box* box, const QString& key,
                                                                          const std::optional<QString>& userId) const {
  if (!box) return std::nullopt;
  const auto user = normalizeUserId(userId);
  if (auto v = box->get(scopedKey(key, user))) return v;
  if (!user) return box->get(key);
  return std::nullopt;
}

bool LocalCacheService::_writeMessagesScopedForUser(Box* box, const QString& key, const Json& value,
                                                    const std::optional<QString>& userId) {
  const auto user = normalizeUserId(userId);
  const QString scoped = scopedKey(key, user);
  if (!box->put(scoped, value)) return false;
  if (user && scoped != key && box->containsKey(key)) return box->remove(key);
  return true;
}

void LocalCacheService::_deleteMessagesScopedAndLegacy(Box* box, const QString& key) {
  box->remove(scopedKey(key));
  box->remove(key);
}

LocalCacheService::BufferedMessagesState* LocalCacheService::_loadBufferedMessagesState(int64_t chatId) {
  _ensureCoreInitialized();
  const QString key = _bufferKey(chatId);
  auto it = _buffers.find(key);
  if (it == _buffers.end()) {
    auto state = std::make_unique<State>();
    state->chatId = chatId;
    state->userScope = normalizeUserId(_activeUserId);
    state->boxName = _messagesBox;
    state->serial = gNextSerial++;
    state->timer = _clock.createTimer(this);
    state->timer->setSingleShot(true);
    connect(state->timer, &ClockTimer::timeout, this, [this, key] { _flush(key); });
    it = _buffers.emplace(key, std::move(state)).first;
  }
  State& s = *it->second;
  if (!s.loaded) {
    MessageList rows;
    if (auto value = _readMessagesScopedOrLegacyForUser(_box(s.boxName), listKey(chatId), s.userScope)) {
      if (!value->is_string()) throw std::invalid_argument("cached message list is not text");
      auto list = parseJson(value->get_ref<const std::string&>());
      if (!list || !list->is_array()) throw std::invalid_argument("cached message list is not a JSON list");
      rows.reserve(list->size());
      for (Json& item : *list) {
        if (!item.is_object()) throw std::invalid_argument("cached message is not a map");
        rows.push_back(std::move(item));
      }
    }
    std::vector<State::Order> order;
    order.reserve(rows.size());
    for (const Json& row : rows) order.push_back(orderOf(row));
    s.messages = std::make_shared<MessageList>(std::move(rows));
    s.order = std::move(order);
    s.maybeUnsorted = false;
    for (size_t i = 1; i < s.order.size() && !s.maybeUnsorted; ++i)
      s.maybeUnsorted = orderLess(s.order[i], s.order[i - 1]);
    s.indexValid = false;
    s.loaded = true;
  }
  return &s;
}

void LocalCacheService::_scheduleFlush(State& s, bool touchTimestamp) {
  s.dirty = true;
  ++s.changeCount;
  s.touchTimestamp = s.touchTimestamp || touchTimestamp;
  s.timer->stop();
  s.timer->start(std::chrono::milliseconds(kFlushDelayMs));
}

bool LocalCacheService::hasPendingMessageWrites() const {
  for (const auto& [key, s] : _buffers) {
    if (s->dirty || s->writing) return true;
  }
  return false;
}

void LocalCacheService::_flush(const QString& bufferKey) {
  auto it = _buffers.find(bufferKey);
  if (it == _buffers.end()) return;
  State& s = *it->second;
  if (!s.dirty) return;
  if (s.writing) {
    s.writeAgain = true;
    return;
  }
  if (s.boxName.isEmpty()) return;
  std::shared_ptr<const MessageList> snapshot = s.messages;
  s.writing = true;
  const uint64_t changeCount = s.changeCount;
  const uint64_t serial = s.serial;
  const int64_t epoch = _bufferEpoch;
  const bool touched = s.touchTimestamp;
  const QString boxName = s.boxName;
  const QString key = scopedKey(listKey(s.chatId), s.userScope);
  auto* watcher = new QFutureWatcher<Encoded>(this);
  connect(watcher, &QFutureWatcherBase::finished, this,
          [this, watcher, bufferKey, changeCount, serial, epoch, touched, boxName, key] {
            Encoded result = watcher->result();
            watcher->deleteLater();
            auto found = _buffers.find(bufferKey);
            if (epoch != _bufferEpoch || found == _buffers.end() || found->second->serial != serial) {
              // Cleared while the write ran: take the list out again so cleared data stays gone.
              if (result.written) {
                if (Box* box = _store.openBox(boxName)) box->remove(key);
              }
              return;
            }
            _finishFlush(bufferKey, changeCount, std::move(result.value), result.written, result.error, touched);
          });
  watcher->setFuture(QtConcurrent::run(
      [snapshot, path = _store.databasePath(), boxName, key] { return encodeAndWrite(snapshot, path, boxName, key); }));
}

void LocalCacheService::_finishFlush(const QString& bufferKey, uint64_t changeCount, Json value, bool written,
                                     const QString& writeError, bool touched) {
  State& s = *_buffers.at(bufferKey);
  s.writing = false;
  try {
    if (!written) throw std::runtime_error(toStd(writeError));
    // The list's own box: after a slot change it is no longer the open one; it is then opened
    // only for the legacy and time-stamp keys, and closed again.
    const bool wasOpen = _store.isBoxOpen(s.boxName);
    Box* box = _store.openBox(s.boxName);
    if (!box) throw std::runtime_error(toStd(_store.lastError()));
    const QString key = listKey(s.chatId);
    const QString scoped = scopedKey(key, s.userScope);
    if (wasOpen) box->adoptWritten(scoped, std::move(value));
    bool ok = true;
    if (s.userScope && scoped != key && box->containsKey(key)) ok = box->remove(key);
    if (ok && touched) ok = _writeMessagesScopedForUser(box, key + QStringLiteral("_ts"), _clock.nowMs(), s.userScope);
    if (!wasOpen && s.boxName != _messagesBox) _store.closeBox(s.boxName);
    if (!ok) throw std::runtime_error(toStd(_store.lastError()));
    if (s.changeCount == changeCount) s.dirty = false;
    if (touched) s.touchTimestamp = false;
    Q_EMIT messagesWritten(s.chatId);
  } catch (const std::exception& error) {
    logger().w(
        QStringLiteral("⚠️ LocalCacheService: ошибка flush сообщений чата %1").arg(s.chatId),
        std::nullopt, QString::fromUtf8(error.what()));
  }
  if (s.writeAgain) {
    s.writeAgain = false;
    _flush(bufferKey);
  }
}

void LocalCacheService::cacheMessages(int64_t chatId, const MessageList& messages) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    MessageList next;
    next.reserve(messages.size());
    std::vector<State::Order> order;
    order.reserve(messages.size());
    for (const Json& incoming : messages) {
      auto row = indexOf(s, cacheMessageKey(incoming), cacheClientMessageId(incoming));
      next.push_back(row ? mergeMessageStatusSticky((*s.messages)[*row], incoming) : incoming);
      order.push_back(orderOf(next.back()));
    }
    s.messages = std::make_shared<MessageList>(std::move(next));
    s.order = std::move(order);
    s.maybeUnsorted = true;
    resort(s);
    _scheduleFlush(s, true);
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения сообщений"),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::cacheNewMessage(int64_t chatId, const Json& message) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    auto row = indexOf(s, cacheMessageKey(message), cacheClientMessageId(message));
    MessageList& list = s.mutableMessages();
    size_t at;
    if (!row) {
      list.push_back(message);
      s.order.push_back(orderOf(message));
      at = list.size() - 1;
      if (s.indexValid) {
        if (auto k = cacheMessageKey(message)) s.byKey.try_emplace(*k, at);
        if (auto c = cacheClientMessageId(message)) s.byClient.try_emplace(*c, at);
      }
    } else {
      at = *row;
      const Json& old = list[at];
      Json merged = mergeMessageStatusSticky(old, message);
      const auto oldUuid = textForm(present(old, "uuid"));
      const auto newUuid = textForm(present(merged, "uuid"));
      if (oldUuid && oldUuid->startsWith(QLatin1String("temp-")) && newUuid &&
          !newUuid->startsWith(QLatin1String("temp-"))) {
        if (const Json* t = firstPresent(old, {"timestamp", "created_at", "createdAt"})) {
          const Json carried = *t;
          merged["timestamp"] = carried;
          if (!present(merged, "created_at")) merged["created_at"] = carried;
        }
      }
      list[at] = std::move(merged);
      s.order[at] = orderOf(list[at]);
      s.indexValid = false;
    }
    keepSorted(s, at);
    _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка добавления сообщения"),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    if (s.messages->empty()) return;
    auto row = indexOfId(s, messageId);
    if (!row) return;
    MessageList& list = s.mutableMessages();
    list[*row] = mergeMessageStatusSticky(list[*row], changes);
    auto order = orderOf(list[*row]);
    if (order.time != s.order[*row].time || order.id != s.order[*row].id) s.maybeUnsorted = true;
    s.order[*row] = std::move(order);
    s.indexValid = false;
    _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка обновления сообщения"),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::deleteCachedMessage(int64_t chatId, const QString& messageId) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
    if (s.messages->empty()) return;
    const QString id = messageId.trimmed();
    MessageList& list = s.mutableMessages();
    MessageList kept;
    std::vector<State::Order> order;
    for (size_t i = 0; i < list.size(); ++i) {
      if (cacheMessageKey(list[i]) == id || cacheClientMessageId(list[i]) == id) continue;
      kept.push_back(std::move(list[i]));
      order.push_back(std::move(s.order[i]));
    }
    list = std::move(kept);
    s.order = std::move(order);
    s.indexValid = false;
    _scheduleFlush(s);
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка удаления сообщения"),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedMessages(int64_t chatId) {
  try {
    State& s = *_loadBufferedMessagesState(chatId);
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
  it->second->timer->stop();
  it->second->timer->deleteLater();
  _buffers.erase(it);
}

void LocalCacheService::_dropAllBufferedMessagesStates() {
  for (auto& [key, s] : _buffers) {
    s->timer->stop();
    s->timer->deleteLater();
  }
  _buffers.clear();
  ++_bufferEpoch;
}

void LocalCacheService::clearChatMessages(int64_t chatId) {
  try {
    _dropBufferedMessagesState(chatId);
    _ensureCoreInitialized();
    if (Box* box = _box(_messagesBox)) {
      const QString key = listKey(chatId);
      _deleteMessagesScopedAndLegacy(box, key);
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_ts"));
      _deleteMessagesScopedAndLegacy(box, key + QStringLiteral("_members"));
    }
    if (Box* meta = _meta()) {
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_full_sync_") + QString::number(chatId));
      _deleteMessagesScopedAndLegacy(meta, QStringLiteral("messages_sync_") + QString::number(chatId));
    }
  } catch (const std::exception& error) {
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка очистки сообщений чата %1")
                   .arg(chatId),
               std::nullopt, QString::fromUtf8(error.what()));
  }
}

void LocalCacheService::cacheChatMembers(int64_t chatId, const MessageList& members) {
  _ensureCoreInitialized();
  Box* box = _box(_messagesBox);
  if (!box) return;
  Json list = Json::array();
  for (const Json& m : members) list.push_back(m);
  if (!_writeMessagesScopedForUser(box, listKey(chatId) + QStringLiteral("_members"),
                                   toStd(QString::fromUtf8(dumpJson(list))), _activeUserId))
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения members"), std::nullopt,
               _store.lastError());
}

std::optional<LocalCacheService::MessageList> LocalCacheService::getCachedChatMembers(int64_t chatId) {
  _ensureCoreInitialized();
  Box* box = _box(_messagesBox);
  if (!box) return std::nullopt;
  try {
    auto value = _readMessagesScopedOrLegacyForUser(box, listKey(chatId) + QStringLiteral("_members"), _activeUserId);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw std::invalid_argument("members are not text");
    auto list = parseJson(value->get_ref<const std::string&>());
    if (!list || !list->is_array()) throw std::invalid_argument("members are not a JSON list");
    MessageList out;
    for (Json& m : *list) {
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
  _ensureCoreInitialized();
  Box* meta = _meta();
  if (!meta) return false;
  const QString key = QStringLiteral("messages_full_sync_") + QString::number(chatId);
  auto isTrueAt = [&](const QString& k) {
    const auto v = meta->get(k);
    return v && v->is_boolean() && v->get<bool>();
  };
  return isTrueAt(scopedKey(key)) || isTrueAt(key);
}

void LocalCacheService::setMessagesFullSynced(int64_t chatId) {
  _ensureCoreInitialized();
  Box* meta = _meta();
  if (!meta) return;
  if (!meta->put(scopedKey(QStringLiteral("messages_full_sync_") + QString::number(chatId)), true))
    logger().w(QStringLiteral("⚠️ LocalCacheService: ошибка установки флага full sync"),
               std::nullopt, _store.lastError());
}

int LocalCacheService::purgeGhostChatMessages(const QSet<int64_t>& liveChatIds) {
  _ensureCoreInitialized();
  Box* box = _box(_messagesBox);
  if (!box) return 0;
  static const QRegularExpression listKeyPattern(QStringLiteral(R"(chat_(\d+)$)"));
  int removed = 0;
  const QStringList keys = box->keys();
  for (const QString& key : keys) {
    const auto match = listKeyPattern.match(key);
    if (!match.hasMatch()) continue;
    bool ok = false;
    const qint64 id = match.captured(1).toLongLong(&ok);
    if (!ok || liveChatIds.contains(id)) continue;
    if (!box->remove(key)) {
      logger().w(QStringLiteral("⚠️ purgeGhostChatMessages error"), std::nullopt, _store.lastError());
      return 0;
    }
    ++removed;
  }
  return removed;
}

}  // namespace tamrix
