/*
 * Builds one REST call per chat operation and unwraps the answer. Each method makes a short-lived
 * ChatEndpoints over the shared _api, awaits the task it returns and passes on either the whole
 * answer or one list from it. Single-field bodies come from member, and the three list reads end
 * in listOrEmpty, so their callers get an array whatever shape arrived. Sending differs: it goes
 * through ChatMessagePoster together with _sent.
 */
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"

#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"

namespace tamrix {
namespace {

// Bodies and queries are built outside the coroutines: GCC 12 cannot keep the string literals of
// a braced JSON initializer in a coroutine frame.
Json member(const char* key, Json value) {
  Json map = Json::object();
  map[key] = std::move(value);
  return map;
}

// An answer that is no object, lacks the key or holds something other than an array there gives an
// empty array. The caller therefore cannot tell "no rows" from an unexpected answer.
Json listOrEmpty(const Json& response, const char* key) {
  // The response is const, so operator[] cannot insert a missing key and must not be used on one;
  // contains has to be tested first.
  if (response.is_object() && response.contains(key) && response[key].is_array()) return response[key];
  return Json::array();
}

}  // namespace

QCoro::Task<Json> ChatRemoteDataSourceImpl::getMessages(int64_t chatId, QString before) {
  // The limit is a JSON string, not a number, because it travels as a query value.
  Json query = member("limit", Json(std::string("50")));
  if (!before.isEmpty()) query["before"] = toStd(before);
  auto fetching = ChatEndpoints(_api).messages(chatId, std::move(query));
  const Json response = co_await fetching;
  co_return listOrEmpty(response, "messages");
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::getChatMembers(int64_t chatId) {
  auto fetching = ChatEndpoints(_api).chat(chatId);
  const Json response = co_await fetching;
  co_return listOrEmpty(response, "members");
}

QCoro::Task<ChatMessagePoster::Posted> ChatRemoteDataSourceImpl::sendMessage(
    int64_t chatId, Json body, const ChatMessagePoster::OnDecision& onDecision) {
  // Not a coroutine: the poster's own task is returned to the caller, with default post options.
  return ChatMessagePoster(_api, _sent).post(chatId, std::move(body), ApiPostOptions(), onDecision);
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::editMessage(int64_t chatId, QString messageId, QString text) {
  auto task2 = ChatEndpoints(_api).editMessage(chatId, std::move(messageId), member("text", toStd(text)));
  Json result2 = co_await task2;
  co_return result2;
}

// The body is sent unwrapped, so the caller supplies the whole object, where editMessage builds
// {"text": ...} itself.
QCoro::Task<Json> ChatRemoteDataSourceImpl::editMessageBody(int64_t chatId, QString messageId, Json body) {
  auto task = ChatEndpoints(_api).editMessage(chatId, std::move(messageId), std::move(body));
  Json result = co_await task;
  co_return result;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::deleteMessage(int64_t chatId, QString messageId, QString scope) {
  auto deleting = ChatEndpoints(_api).deleteMessage(chatId, std::move(messageId), member("scope", toStd(scope)));
  co_await deleting;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::forwardMessage(int64_t chatId, QString messageId, int64_t targetChatId) {
  auto task3 = ChatEndpoints(_api).forwardMessage(chatId, std::move(messageId), member("target_chat_id", targetChatId));
  Json result3 = co_await task3;
  co_return result3;
}

QCoro::Task<Json> ChatRemoteDataSourceImpl::addReaction(int64_t chatId, QString messageId, QString emoji) {
  auto task4 = ChatEndpoints(_api).addReaction(chatId, std::move(messageId), member("emoji", toStd(emoji)));
  Json result4 = co_await task4;
  co_return result4;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::removeReaction(int64_t chatId, QString messageId, QString emoji) {
  // The emoji is passed as a plain argument here, while addReaction wraps it in a JSON body.
  auto removing = ChatEndpoints(_api).removeReaction(chatId, std::move(messageId), std::move(emoji));
  co_await removing;
}

QCoro::Task<void> ChatRemoteDataSourceImpl::sendTypingIndicator(int64_t chatId, bool isTyping) {
  // The try covers both building the request and awaiting it, so a failure in either ends the task
  // normally.
  try {
    auto sending = ChatEndpoints(_api).typing(chatId, member("is_typing", isTyping));
    co_await sending;
  } catch (...) {
    // A lost typing indicator is replaced by the next one.
  }
}

// No limit is sent, unlike getMessages; the rows are read from the same "messages" key.
QCoro::Task<Json> ChatRemoteDataSourceImpl::searchMessages(int64_t chatId, QString query) {
  auto searching = ChatEndpoints(_api).searchMessages(chatId, std::move(query));
  const Json response = co_await searching;
  co_return listOrEmpty(response, "messages");
}

}  // namespace tamrix
