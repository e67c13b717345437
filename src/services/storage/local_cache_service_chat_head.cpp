// The stored head of the chat list: its first screen, written beside the whole list.
#include "platform/box_store.h"
#include "logging/logger.h"
#include "services/storage/local_cache_service.h"

namespace tamrix {

using platform::Box;
using MessageList = LocalCacheService::MessageList;

namespace {

const QString kHeadKey = QStringLiteral("chats_head");
const QString kListTimeKey = QStringLiteral("chats_timestamp");
const QString kFactsKey = QStringLiteral("chats_facts_");

}  // namespace

void LocalCacheService::cacheChatHead(const MessageList& head) {
  _slot.ensureInitialized();
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return;
  // The head names the write of the whole list it was taken from: a head left by a write whose
  // list did not land (or by an older list) is never shown in place of the list.
  const Json listTime = meta->getOr(scopedKey(kListTimeKey), nullptr);
  if (listTime.is_null()) return;
  Json chats = Json::array();
  for (const Json& chat : head) chats.push_back(chat);
  if (!box->put(scopedKey(kHeadKey), Json{{"list_at", listTime}, {"chats", std::move(chats)}})) {
    AppLogger::instance().w(
        QStringLiteral(
            "⚠️ LocalCacheService: ошибка сохранения начала списка чатов"),
        std::nullopt, _store.lastError());
  }
}

std::optional<MessageList> LocalCacheService::getCachedChatHead() const {
  if (!_slot.isInitialized()) return std::nullopt;
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return std::nullopt;
  const std::optional<Json> head = box->get(scopedKey(kHeadKey));
  if (!head || !head->is_object()) return std::nullopt;
  const auto listAt = head->find("list_at");
  const auto chats = head->find("chats");
  if (listAt == head->end() || chats == head->end() || !chats->is_array()) return std::nullopt;
  if (*listAt != meta->getOr(scopedKey(kListTimeKey), nullptr)) return std::nullopt;
  MessageList out;
  out.reserve(chats->size());
  for (const Json& chat : *chats) {
    if (!chat.is_object()) return std::nullopt;
    out.push_back(chat);
  }
  return out;
}

void LocalCacheService::cacheChatListFacts(const QString& name, const Json& facts) {
  _slot.ensureInitialized();
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return;
  // Like the head, the facts belong to the write of the whole list they were taken beside.
  const Json listTime = meta->getOr(scopedKey(kListTimeKey), nullptr);
  if (listTime.is_null()) return;
  if (!box->put(scopedKey(kFactsKey + name), Json{{"list_at", listTime}, {"facts", facts}})) {
    AppLogger::instance().w(
        QStringLiteral(
            "⚠️ LocalCacheService: ошибка сохранения сведений списка чатов"),
        std::nullopt, _store.lastError());
  }
}

std::optional<Json> LocalCacheService::getCachedChatListFacts(const QString& name) const {
  if (!_slot.isInitialized()) return std::nullopt;
  Box* box = _slot.chatsBox();
  Box* meta = _slot.meta();
  if (!box || !meta) return std::nullopt;
  const std::optional<Json> stored = box->get(scopedKey(kFactsKey + name));
  if (!stored || !stored->is_object()) return std::nullopt;
  const auto listAt = stored->find("list_at");
  const auto facts = stored->find("facts");
  if (listAt == stored->end() || facts == stored->end() || facts->is_null()) return std::nullopt;
  if (*listAt != meta->getOr(scopedKey(kListTimeKey), nullptr)) return std::nullopt;
  return *facts;
}

}  // namespace tamrix
