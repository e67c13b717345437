/*
 * Maps each operation on bots and pairing sessions to one REST request through `ApiService` and
 * hands the JSON answer back unparsed. Caller-supplied ids reach a path only through `_segment`,
 * while the other values travel in a JSON body or in query parameters. The functions catch
 * nothing, so a bad id or a failed request surfaces as an exception where the caller awaits the
 * task.
 */
#include "features/bots/data/bots_api.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

namespace tamrix {

// Text that cannot be encoded throws instead of yielding a broken path. Called from a coroutine,
// the exception is kept in the task and rethrown at the caller's `co_await`, before any request
// was sent.
QString BotsApi::_segment(const QString& text) {
  const std::optional<QString> segment = ApiService::encodePathSegment(text);
  if (!segment) throw AppException(QStringLiteral("Некорректный идентификатор: ") + text);
  return *segment;
}

// Only the id is encoded; `suffix` is appended as it is and must bring its own slash: "7" with
// "/subscribe" gives "/bots/7/subscribe".
QString BotsApi::botPath(const QString& id, const QString& suffix) {
  return QStringLiteral("/bots/") + _segment(id) + suffix;
}

QList<Json> BotsApi::objectRows(const Json& answer, const char* key) {
  QList<Json> rows;
  if (!answer.is_object()) return rows;
  const auto it = answer.find(key);
  if (it == answer.end() || !it->is_array()) return rows;
  for (const Json& element : *it) {
    // Elements that are not objects are dropped, so [{"id":1}, 5, {"id":2}] gives two rows and
    // callers can read keys without checking the type.
    if (element.is_object()) rows.append(element);
  }
  return rows;
}

QCoro::Task<Json> BotsApi::listBots() {
  const Json answer = co_await _api.get(QStringLiteral("/bots"));
  co_return answer;
}

QCoro::Task<Json> BotsApi::createBot(Json body) {
  const Json answer = co_await _api.post(QStringLiteral("/bots"), std::move(body));
  co_return answer;
}

// The id is taken by value, so it lives in the coroutine frame even when the caller passes a
// temporary.
QCoro::Task<Json> BotsApi::regenerateToken(QString botId) {
  const QString path = botPath(botId, QStringLiteral("/regenerate-token"));
  const Json answer = co_await _api.post(path, Json::object());
  co_return answer;
}

QCoro::Task<void> BotsApi::deleteBot(QString botId) {
  const QString path = botPath(botId);
  co_await _api.del(path);
}

QCoro::Task<Json> BotsApi::subscribe(QString botId, int64_t chatId) {
  const QString path = botPath(botId, QStringLiteral("/subscribe"));
  Json body = Json::object();
  // Stored as a 64-bit JSON number, not as text.
  body["chat_id"] = chatId;
  const Json answer = co_await _api.post(path, std::move(body));
  co_return answer;
}

QCoro::Task<Json> BotsApi::integrationToken(QString botId, int64_t chatId) {
  const QString path = botPath(botId, QStringLiteral("/integration-tokens"));
  Json body = Json::object();
  body["chat_id"] = chatId;
  body["ttl_seconds"] = kIntegrationTtlSeconds;
  const Json answer = co_await _api.post(path, std::move(body));
  co_return answer;
}

QCoro::Task<Json> BotsApi::webhookSetup(QString botId, QString webhookUrl, QString siteName, QString expiresAt) {
  const QString path = botPath(botId, QStringLiteral("/webhook-setup"));
  Json body = Json::object();
  body["webhook_url"] = toStd(webhookUrl);
  body["site_name"] = toStd(siteName);
  body["expires_at"] = toStd(expiresAt);
  const Json answer = co_await _api.post(path, std::move(body));
  co_return answer;
}

QCoro::Task<Json> BotsApi::webhookLog(QString botId) {
  const QString path = botPath(botId, QStringLiteral("/webhook-delivery-log"));
  ApiGetOptions options;
  Json query = Json::object();
  query["limit"] = kWebhookLogLimit;
  options.queryParams = query;
  const Json answer = co_await _api.get(path, options);
  co_return answer;
}

QCoro::Task<Json> BotsApi::sentMessages(QString botId, std::optional<QString> before) {
  const QString path = botPath(botId, QStringLiteral("/sent-messages"));
  ApiGetOptions options;
  Json query = Json::object();
  query["limit"] = kSentPageSize;
  // Without `before` the key is left out altogether, so the request carries only the page limit.
  if (before) query["before"] = toStd(*before);
  options.queryParams = query;
  const Json answer = co_await _api.get(path, options);
  co_return answer;
}

QCoro::Task<Json> BotsApi::byUsername(QString username) {
  const QString path = QStringLiteral("/bots/by-username/") + _segment(username);
  const Json answer = co_await _api.get(path);
  co_return answer;
}

QCoro::Task<Json> BotsApi::pairInfo(QString sessionId) {
  const QString path = QStringLiteral("/pair/") + _segment(sessionId) + QStringLiteral("/info");
  const Json answer = co_await _api.get(path);
  co_return answer;
}

// Only the session id is part of the path; the bot id goes into the body and therefore needs no
// encoding. The answer is dropped, but an exception still reaches the caller.
QCoro::Task<void> BotsApi::pairBind(QString sessionId, QString botId, int64_t chatId) {
  const QString path = QStringLiteral("/pair/") + _segment(sessionId) + QStringLiteral("/bind");
  Json body = Json::object();
  body["bot_id"] = toStd(botId);
  body["chat_id"] = chatId;
  co_await _api.post(path, std::move(body));
}

}  // namespace tamrix
