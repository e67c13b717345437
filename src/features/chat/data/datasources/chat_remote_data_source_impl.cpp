#include "features/chat/data/datasources/chat_remote_data_source_impl.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

#include <QUrl>

namespace tamrix {
namespace {

QString chatPath(int64_t chatId) { return QStringLiteral("/chat/") + QString::number(chatId); }

// The id is one path segment: an id from a message map cannot steer the request to another path.
QString messagePath(int64_t chatId, const QString& messageId) {
  const std::optional<QString> segment = ApiService::encodePathSegment(messageId);
  if (!segment) throw AppException(QStringLiteral("unusable message id"));
  return chatPath(chatId) + QStringLiteral("/messages/") + *segment;
}

// Bodies and queries are built outside the coroutines: GCC 12 cannot keep the string literals of
// a braced JSON initializer in a coroutine frame.
Json member(const char* key, Json value) {
  Json map = Json::object();
  map[key] = std::move(value);
  return map;
}

Json listOrEmpty(const Json& response, const char* key) {
  if (response.is_object() && response.contains(key) && response[key].is_array()) return response[key];
  return Json::array();
}

}  // namespace

QCoro::Task<Json> ChatRemoteDataSourceImpl::getMessages(int64_t chatId, QString before) {
  ApiGetOptions options;
  options.queryParams = member("limit", Json(std::string("50")));
  if (!before.isEmpty()) options.queryParams["before"] = toStd(before);
  auto fetching = _api.get(chatPath(chatId) + QStringLiteral("/messages"), options);
  const Json response = co_await fetching;
  co_return listOrEmpty(response, "messages");
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::getChatMembers(int64_t chatId) {
  auto fetching = _api.get(chatPath(chatId));
  const Json response = co_await fetching;
  co_return listOrEmpty(response, "members");
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::sendMessage(int64_t chatId, Json body) {
  auto task1 = _api.post(chatPath(chatId) + QStringLiteral("/messages"), std::move(body));
  Json result1 = co_await task1;
  co_return result1;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::editMessage(int64_t chatId, QString messageId, QString text) {
  auto task2 = _api.patch(messagePath(chatId, messageId), member("text", toStd(text)));
  Json result2 = co_await task2;
  co_return result2;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::editMessageBody(int64_t chatId, QString messageId, Json body) {
  auto task = _api.patch(messagePath(chatId, messageId), std::move(body));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::deleteMessage(int64_t chatId, QString messageId, QString scope) {
  auto deleting = _api.del(messagePath(chatId, messageId), member("scope", toStd(scope)));
  co_await deleting;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::forwardMessage(int64_t chatId, QString messageId, int64_t targetChatId) {
  auto task3 =
      _api.post(messagePath(chatId, messageId) + QStringLiteral("/forward"), member("target_chat_id", targetChatId));
  Json result3 = co_await task3;
  co_return result3;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::addReaction(int64_t chatId, QString messageId, QString emoji) {
  auto task4 = _api.post(messagePath(chatId, messageId) + QStringLiteral("/reactions"), member("emoji", toStd(emoji)));
  Json result4 = co_await task4;
  co_return result4;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::removeReaction(int64_t chatId, QString messageId, QString emoji) {
  auto removing = _api.del(messagePath(chatId, messageId) + QStringLiteral("/reactions/") +
                           QString::fromLatin1(QUrl::toPercentEncoding(emoji)));
  co_await removing;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::sendTypingIndicator(int64_t chatId, bool isTyping) {
  try {
    auto sending = _api.post(chatPath(chatId) + QStringLiteral("/typing"), member("is_typing", isTyping));
    co_await sending;
  } catch (...) {
    // A lost typing indicator is replaced by the next one.
  }
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::searchMessages(int64_t chatId, QString query) {
  ApiGetOptions options;
  options.queryParams = member("q", toStd(query));
  auto searching = _api.get(chatPath(chatId) + QStringLiteral("/messages/search"), options);
  const Json response = co_await searching;
  co_return listOrEmpty(response, "messages");
}

}  // namespace tamrix
