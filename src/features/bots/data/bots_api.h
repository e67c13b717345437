#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The bot owner's calls of the service: the account's bots, their tokens, chats, webhooks, QR
// flows, delivery log and sent history, and the public bot profiles. Ids and user names enter
// the paths as one percent-encoded segment each; answers come back as the server sent them.
class BotsApi {
public:
  explicit BotsApi(ApiService& api) : _api(api) {}

  // "/bots/<id>" followed by `suffix`; throws `AppException` for an id that is no segment.
  static QString botPath(const QString& id, const QString& suffix = {});
  // The object elements of the answer's `key` array, in order; none when missing or no array.
  static QList<Json> objectRows(const Json& answer, const char* key);

  QCoro::Task<Json> listBots();
  // {"username", "display_name", "description"}; the answer carries the new token once.
  QCoro::Task<Json> createBot(Json body);
  QCoro::Task<Json> regenerateToken(QString botId);
  QCoro::Task<void> deleteBot(QString botId);
  QCoro::Task<Json> subscribe(QString botId, int64_t chatId);
  // A five-minute one-time token that hands the bot, bound to the chat, to an outside service.
  QCoro::Task<Json> integrationToken(QString botId, int64_t chatId);
  QCoro::Task<Json> webhookSetup(QString botId, QString webhookUrl, QString siteName, QString expiresAt);
  QCoro::Task<Json> webhookLog(QString botId);
  QCoro::Task<Json> sentMessages(QString botId, std::optional<QString> before);
  QCoro::Task<Json> byUsername(QString username);
  QCoro::Task<Json> pairInfo(QString sessionId);
  QCoro::Task<void> pairBind(QString sessionId, QString botId, int64_t chatId);

  static constexpr int kIntegrationTtlSeconds = 300;
  static constexpr int kWebhookLogLimit = 100;
  static constexpr int kSentPageSize = 50;

private:
  static QString _segment(const QString& text);

  ApiService& _api;
};

}  // namespace tamrix
