#include "services/chat/chat_list_loader.h"

#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "utils/map_readers.h"

#include <QPointer>

#include <exception>

namespace tamrix {

namespace {

// By value: the loader may be gone when the answer comes.
QCoro::Task<std::optional<QList<Json>>> fetch(QPointer<ApiService> api) {
  if (!api) co_return std::nullopt;
  Json answer;
  try {
    auto request = ChatEndpoints(*api).chatsCoalesced(ChatListLoader::kResponseTtl, ChatListLoader::kTimeout);
    answer = co_await std::move(request);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  const Json* chats = answer.is_object() ? mapread::present(answer, "chats") : nullptr;
  if (!chats || !chats->is_array()) co_return std::nullopt;
  QList<Json> list;
  // Moved out of the answer, which is read once: a long list is not held twice.
  Json& items = answer["chats"];
  for (Json& chat : items) {
    if (chat.is_object()) list.push_back(std::move(chat));
  }
  co_return list;
}

}  // namespace

QCoro::Task<std::optional<QList<Json>>> ChatListLoader::load() const { return fetch(QPointer<ApiService>(&_api)); }

}  // namespace tamrix
