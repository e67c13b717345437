#include "services/storage/local_cache_chat_list.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "services/storage/local_cache_slot.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <memory>
#include <stdexcept>

namespace tamrix {

using platform::Box;
using MessageList = LocalCacheChatList::MessageList;

namespace {

AppLogger& chatListLogger() { return AppLogger::instance(); }

const QString kHeadKey = QStringLiteral("chats_head");
const QString kListTimeKey = QStringLiteral("chats_timestamp");
const QString kFactsKey = QStringLiteral("chats_facts_");

void appendJsonText(const Json& value, std::string& text) {
  text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// What tells one stored list text from another within a run (it is never stored).
size_t chatListHash(const std::string& text) { return qHash(QByteArrayView(text.data(), qsizetype(text.size()))); }

}  // namespace

LocalCacheChatList::LocalCacheChatList(LocalCacheSlot& slot, Clock& clock, Ports ports)
    : _slot(slot), _clock(clock), _ports(std::move(ports)) {}

std::string LocalCacheChatList::listText(size_t count, const std::function<void(size_t, std::string&)>& appendItem) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    appendItem(i, text);
  }
  text += ']';
  return text;
}

std::string LocalCacheChatList::listText(const MessageList& list) {
  return listText(list.size(), [&list](size_t i, std::string& text) { appendJsonText(list[i], text); });
}

MessageList LocalCacheChatList::decodeMapList(const std::string& text) {
  auto list = parseJson(text);
  if (!list || !list->is_array()) throw std::invalid_argument("not a JSON list");
  MessageList out;
  out.reserve(list->size());
  for (Json& item : *list) {
    if (!item.is_object()) throw std::invalid_argument("list element is not a map");
    out.push_back(std::move(item));
  }
  return out;
}

std::optional<MessageList> LocalCacheChatList::decodeChatList(const std::string& text) {
  try {
    return decodeMapList(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool LocalCacheChatList::cacheChats(const MessageList& chats) {
  return _cacheChatListText([&chats] { return listText(chats); });
}

bool LocalCacheChatList::cacheChats(size_t count, const std::function<Json(size_t)>& chatAt) {
  return _cacheChatListText([count, &chatAt] {
    return listText(count, [&chatAt](size_t i, std::string& out) { appendJsonText(chatAt(i), out); });
  });
}

bool LocalCacheChatList::_cacheChatListText(const std::function<std::string()>& listText) {
  _slot.ensureInitialized();
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return false;
  const QString key = _slot.scopedKey(QStringLiteral("chats_list"));
  const QString timeKey = _slot.scopedKey(QStringLiteral("chats_timestamp"));
  std::string text = listText();
  const size_t hash = chatListHash(text);
  if (_storedChatList && _storedChatList->box == _slot.chatsBoxName() && _storedChatList->key == key &&
      _storedChatList->hash == hash && box->containsKey(key) && meta->containsKey(timeKey))
    return true;
  _storedChatList.reset();
  ++_chatListWrites;
  if (!box->put(key, Json(std::move(text))) || !meta->put(timeKey, _clock.nowMs())) {
    chatListLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка сохранения чатов"),
                       std::nullopt, _slot.store().lastError());
    return false;
  }
  _storedChatList = StoredChatList{_slot.chatsBoxName(), key, hash};
  // Nobody compares a later write with this text, and the few readers read it again from disk: a
  // list of thousands of chats is megabytes of text the process would hold for good.
  box->evict(key);
  _ports.changed();
  return true;
}

QCoro::Task<std::optional<MessageList>> LocalCacheChatList::getCachedChatsAsync() {
  QPointer<LocalCacheChatList> self(this);
  _slot.ensureInitialized();
  if (!_slot.isInitialized() || !_slot.chatsBox()) co_return std::nullopt;
  // Neither the stored text nor a decoded list is kept: the tree of a long list takes several times
  // its text for as long as the process runs, while its readers (the chat list at start, a
  // notification's mute check, the contacts' order, the share sheet) are few. Each read takes the
  // text from disk and decodes it on a worker.
  Box* box = _slot.chatsBox();
  // The stored text is taken as it is on disk: the list is a JSON string of megabytes, and even
  // reading that string (its escapes) is left to the worker.
  const QString key = _slot.scopedKey(QStringLiteral("chats_list"));
  std::optional<std::string> raw = box->text(key);
  const bool scoped = raw.has_value();
  if (!raw && _slot.canUseLegacyGlobalKeys()) raw = box->text(QStringLiteral("chats_list"));
  box->evict(key);
  box->evict(QStringLiteral("chats_list"));
  if (!raw) co_return std::nullopt;
  ++_chatListDecodes;
  const QString boxName = _slot.chatsBoxName();
  const int64_t writes = _chatListWrites;
  // The future is made before the await (a temporary inside the awaited expression is not safe
  // with this compiler's coroutines), and the decoder reports failure by value, not by throwing.
  // The list comes through a shared holder and is moved out of it: a future hands its result out
  // as a copy, and a long list would be copied whole and held twice until the future goes.
  struct Decoded {
    std::optional<MessageList> list;
    size_t hash = 0;
  };
  QFuture<std::shared_ptr<Decoded>> decoding = QtConcurrent::run(&backgroundPool(), [stored = std::move(*raw)] {
    auto decoded = std::make_shared<Decoded>();
    std::optional<Json> text = parseJson(stored);
    if (!text || !text->is_string()) return decoded;
    decoded->list = decodeChatList(text->get_ref<const std::string&>());
    decoded->hash = chatListHash(text->get_ref<const std::string&>());
    return decoded;
  });
  const std::shared_ptr<Decoded> holder = co_await decoding;
  std::optional<MessageList> decoded = holder ? std::move(holder->list) : std::nullopt;
  // What was read is what the key holds, unless it was written meanwhile.
  if (self && decoded && scoped && writes == _chatListWrites && boxName == _slot.chatsBoxName())
    _storedChatList = StoredChatList{boxName, key, holder->hash};
  if (!decoded && self)
    chatListLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка async-чтения кэша чатов"));
  co_return decoded;
}

bool LocalCacheChatList::_keepBesideList(const QString& key, const char* field, Json value) {
  _slot.ensureInitialized();
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return true;
  // What is kept beside the list names the write of the whole list it was taken from: one left by
  // a write whose list did not land (or by an older list) is never read in place of the list's own.
  const Json listTime = meta->getOr(_slot.scopedKey(kListTimeKey), nullptr);
  if (listTime.is_null()) return true;
  return box->put(_slot.scopedKey(key), Json{{"list_at", listTime}, {field, std::move(value)}});
}

std::optional<Json> LocalCacheChatList::_besideList(const QString& key, const char* field) const {
  if (!_slot.isInitialized()) return std::nullopt;
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return std::nullopt;
  const std::optional<Json> stored = box->get(_slot.scopedKey(key));
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto listAt = stored->find("list_at");
  const auto value = stored->find(field);
  if (listAt == stored->end() || value == stored->end()) return std::nullopt;
  if (*listAt != meta->getOr(_slot.scopedKey(kListTimeKey), nullptr)) return std::nullopt;
  return *value;
}

void LocalCacheChatList::cacheChatHead(const MessageList& head) {
  Json chats = Json::array();
  for (const Json& chat : head) chats.push_back(chat);
  if (!_keepBesideList(kHeadKey, "chats", std::move(chats))) {
    chatListLogger().w(
        QStringLiteral(
            "⚠️ LocalCacheService: ошибка сохранения начала списка чатов"),
        std::nullopt, _slot.store().lastError());
  }
}

std::optional<MessageList> LocalCacheChatList::getCachedChatHead() const {
  const std::optional<Json> chats = _besideList(kHeadKey, "chats");
  if (!chats || !chats->is_array()) return std::nullopt;
  MessageList out;
  out.reserve(chats->size());
  for (const Json& chat : *chats) {
    if (!chat.is_object()) return std::nullopt;
    out.push_back(chat);
  }
  return out;
}

void LocalCacheChatList::cacheChatListFacts(const QString& name, const Json& facts) {
  if (!_keepBesideList(kFactsKey + name, "facts", facts)) {
    chatListLogger().w(
        QStringLiteral(
            "⚠️ LocalCacheService: ошибка сохранения сведений списка чатов"),
        std::nullopt, _slot.store().lastError());
  }
}

std::optional<Json> LocalCacheChatList::getCachedChatListFacts(const QString& name) const {
  std::optional<Json> facts = _besideList(kFactsKey + name, "facts");
  if (!facts || facts->is_null()) return std::nullopt;
  return facts;
}

void LocalCacheChatList::updateLastSyncTime() {
  _slot.ensureInitialized();
  Box* meta = _slot.meta();
  if (!meta) return;
  if (!meta->put(_slot.scopedKey(QStringLiteral("last_sync_timestamp")), _clock.nowMs()))
    chatListLogger().w(QStringLiteral("⚠️ LocalCacheService: ошибка обновления timestamp"),
                       std::nullopt, _slot.store().lastError());
}

std::optional<QDateTime> LocalCacheChatList::getLastSyncTime() const {
  Box* meta = _slot.meta();
  if (!meta) return std::nullopt;
  const QString key = QStringLiteral("last_sync_timestamp");
  auto value = meta->get(_slot.scopedKey(key));
  if (!value && !LocalCacheSlot::normalizeUserId(_slot.activeUserId())) value = meta->get(key);
  if (!value || !value->is_number_integer()) return std::nullopt;
  const int64_t ms = value->get<int64_t>();
  if (ms > 8'640'000'000'000'000 || ms < -8'640'000'000'000'000) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
}

}  // namespace tamrix
