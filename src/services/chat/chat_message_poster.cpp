/*
 * Posts a message and turns a 409 into an answer when the newest page proves the server holds it.
 * post settles the body with the payload memory synchronously, then hands it to the static
 * coroutine _post, which owns its arguments and no longer needs the poster. Other failures of the
 * post are rethrown as they came.
 */
#include "services/chat/chat_message_poster.h"

#include "core/errors/api_exceptions.h"
#include "services/chat/chat_endpoints.h"

namespace tamrix {
namespace {

// Built outside the coroutine: GCC 12 cannot keep the string literals of a braced JSON
// initializer in a coroutine frame.
Json newestPageQuery() {
  Json query = Json::object();
  query["limit"] = std::to_string(ChatMessagePoster::kConflictLookupPage);
  return query;
}

}  // namespace

bool ChatMessagePoster::isConflict(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so this case is answered before the try.
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const ApiHttpException& e) {
    return e.statusCode == 409;
  } catch (...) {
    return false;
  }
}

QCoro::Task<ChatMessagePoster::Posted> ChatMessagePoster::post(int64_t chatId, Json body, ApiPostOptions options,
                                                               const OnDecision& onDecision) const {
  IdempotentPayloadMemory::Decision decision = _memory.reuseOrRemember(body, chatId);
  if (onDecision) onDecision(decision);
  // Read before the body is moved out below; it comes from the body the memory chose, which on a
  // repeat is not the one passed in.
  const QString clientId = IdempotentPayloadMemory::clientMessageIdOf(decision.body).value_or(QString());
  return _post(QPointer<ApiService>(&_api), chatId, std::move(decision.body), clientId, std::move(options));
}

QCoro::Task<ChatMessagePoster::Posted> ChatMessagePoster::_post(QPointer<ApiService> api, int64_t chatId, Json body,
                                                                QString clientMessageId, ApiPostOptions options) {
  // C++ forbids co_await inside a catch handler, so the error is kept and the lookup runs after
  // the block.
  std::exception_ptr failure;
  try {
    auto posting = ChatEndpoints(*api).postMessage(chatId, std::move(body), std::move(options));
    Json answer = co_await posting;
    co_return Posted{std::move(answer), false};
  } catch (...) {
    failure = std::current_exception();
  }
  // Without a client id nothing could identify the message on the page, so even a 409 stays a
  // failure.
  if (!api || clientMessageId.isEmpty() || !isConflict(failure)) std::rethrow_exception(failure);
  auto reading = ChatEndpoints(*api).messages(chatId, newestPageQuery());
  const Json page = co_await reading;
  const Json noMessages = Json::array();
  const Json& maps =
      page.is_object() && page.contains("messages") && page["messages"].is_array() ? page["messages"] : noMessages;
  for (const Json& map : maps) {
    if (IdempotentPayloadMemory::clientMessageIdOf(map) == std::optional<QString>(clientMessageId))
      co_return Posted{map, true};
  }
  std::rethrow_exception(failure);
}

}  // namespace tamrix
