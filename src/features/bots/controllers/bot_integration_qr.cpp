/*
 * Asks the server for an integration token, turns its answer into the values a QR screen shows,
 * and does the arithmetic and text around them. The request reports progress and failures through
 * the caller's ports and passes the answer to a separate reading step, which yields either the
 * values or a refusal text. The countdown and command helpers depend on their arguments alone, so
 * nothing is kept between calls.
 */
#include "features/bots/controllers/bot_integration_qr.h"

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_times.h"
#include "features/bots/data/bots_api.h"
#include "utils/json_text_form.h"

namespace tamrix {

std::variant<BotIntegrationQrValues, QString> BotIntegrationQr::readAnswer(const Json& answer,
                                                                          const QString& username) {
  if (!answer.is_object()) return QStringLiteral("Неожиданный ответ сервера");
  // A missing key gives none, while a present one is turned into text whatever its JSON type. The
  // three results are tested together below, so one message covers any absent field.
  const auto text = [&](const char* key) -> std::optional<QString> {
    const auto it = answer.find(key);
    if (it == answer.end()) return std::nullopt;
    return jsonTextForm(*it);
  };
  const std::optional<QString> token = text("token");
  const std::optional<QString> deepLink = text("deep_link");
  const std::optional<QString> expires = text("expires_at");
  if (!token || !deepLink || !expires) return QStringLiteral("Сервер не вернул token / deep_link");
  const std::optional<QDateTime> expiresAt = BotTimes::parse(*expires);
  if (!expiresAt) return QStringLiteral("Невалидный expires_at");
  return BotIntegrationQrValues{username, *token, *deepLink, *expiresAt};
}

QCoro::Task<std::optional<BotIntegrationQrValues>> BotIntegrationQr::request(BotsApi* api, QString botId,
                                                                            QString username, int64_t chatId,
                                                                            Ports ports) {
  if (ports.showLoading) ports.showLoading(QStringLiteral("Создаём QR..."));
  // The failure is kept rather than reported inside the handler, so that success and failure both
  // pass the single dismissal below and the loading notice is gone before an error appears.
  std::optional<QString> failure;
  Json answer;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    answer = co_await api->integrationToken(botId, chatId);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
  }
  if (ports.dismissLoading) ports.dismissLoading();
  if (failure) {
    if (ports.showError) ports.showError(QStringLiteral("Не удалось создать QR: ") + *failure);
    co_return std::nullopt;
  }
  auto read = readAnswer(answer, username);
  if (const QString* refusal = std::get_if<QString>(&read)) {
    if (ports.showError) ports.showError(*refusal);
    co_return std::nullopt;
  }
  BotIntegrationQrValues values = std::get<BotIntegrationQrValues>(read);
  co_return values;
}

BotIntegrationQr::Countdown BotIntegrationQr::countdownAt(const QDateTime& expiresAt, const QDateTime& now) {
  const qint64 left = now.msecsTo(expiresAt);
  // Exactly zero milliseconds left is not yet expired; one millisecond later the remaining time is
  // held at zero and the flag turns true.
  if (left < 0) return Countdown{std::chrono::milliseconds(0), true};
  return Countdown{std::chrono::milliseconds(left), false};
}

QString BotIntegrationQr::formatRemaining(std::chrono::milliseconds remaining) {
  // The division drops the part second: 299999 ms gives 299, shown as "04:59". A negative duration
  // becomes "00:00".
  const qint64 seconds = std::max<qint64>(0, remaining.count() / 1000);
  return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString BotIntegrationQr::exampleCommand(const QString& redeemUrl, const QString& token) {
  const std::string body = dumpJson(Json{{"token", toStd(token)}}).toStdString();
  return QStringLiteral("curl -X POST '") + redeemUrl + QStringLiteral("' \\\n") +
         QStringLiteral("  -H 'Content-Type: application/json' \\\n") + QStringLiteral("  -d '") +
         QString::fromStdString(body) + QStringLiteral("'");
}

}  // namespace tamrix
