/*
 * Turns scanned QR text into a typed payload or a refusal text, both carried in one variant. Each
 * reader decodes a JSON object, rejects the kinds meant for elsewhere by their type, then checks
 * the version and its own type, and only then reads the fields. The order decides which refusal
 * the user gets, as the first failed check returns. Nothing is stored or sent here;
 * BotWebhookSetupController takes the webhook payload on to its confirm port.
 */
#include "features/bots/controllers/bot_qr_payloads.h"

#include "features/bots/controllers/bot_times.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

#include <QUrl>
#include <QUrlQuery>

namespace tamrix {

namespace {

// A missing or null type becomes the empty string, which equals none of the known types and so
// ends in the type/version refusal.
QString typeOf(const Json& payload) {
  const auto it = payload.find("type");
  if (it == payload.end() || it->is_null()) return {};
  return jsonTextForm(*it).value_or(QString());
}

// Only the JSON number 1: the text "1" is another version.
bool isVersionOne(const Json& payload) {
  // Compared as a double, so 1.0 passes as well as 1.
  const auto it = payload.find("v");
  return it != payload.end() && it->is_number() && it->get<double>() == 1.0;
}

// An array or a bare value is refused just like text that does not parse.
std::optional<Json> objectOf(const QString& text) {
  const std::optional<Json> decoded = parseJson(text.toUtf8());
  if (!decoded || !decoded->is_object()) return std::nullopt;
  return decoded;
}

}  // namespace

std::variant<PairConnectPayload, QString> BotQrPayloads::readPairConnect(const QString& scanned) {
  const QString text = scanned.trimmed();
  std::optional<Json> payload;
  if (text.startsWith(QLatin1Char('{'))) {
    payload = objectOf(text);
  } else {
    const QUrl url(text, QUrl::TolerantMode);
    const QUrlQuery query(url);
    if (url.isValid() && query.hasQueryItem(QStringLiteral("p"))) {
      // The query reading decodes once; the value itself was percent-encoded before it went in.
      const QString value = query.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
      // An opening brace thus arrives as "%257B": the query reading makes it "%7B", and this call
      // makes it "{".
      payload = objectOf(QUrl::fromPercentEncoding(value.toUtf8()));
    }
  }
  if (!payload) return QStringLiteral("QR не содержит валидный pair payload");
  const QString type = typeOf(*payload);
  // Tested before the version, so a webhook QR of any version still gets the directions to the
  // right screen.
  if (type == QLatin1String(kWebhookType))
    return QStringLiteral(
        "Это webhook QR (входящие события), не подключение к сервису.\n\nЗакройте этот экран → откройте нужного бота "
        "→ меню (⋮) → «Подключить webhook (QR)» → сканируйте там.");
  if (type == QLatin1String(kIntegrationType))
    return QStringLiteral("Это Integration QR — его сканирует ваш сайт, а не приложение.");
  if (!isVersionOne(*payload) || type != QLatin1String(kPairType))
    return QStringLiteral("QR не от Tamrix pair-connect (неверный type/version)");
  PairConnectPayload result;
  result.sessionId = mapread::textOrEmpty(*payload, "session_id");
  if (result.sessionId.isEmpty()) return QStringLiteral("QR без session_id");
  // Optional here, unlike in readWebhookSetup, which refuses an empty site_name.
  result.siteName = mapread::textOrEmpty(*payload, "site_name");
  return result;
}

std::variant<WebhookSetupPayload, QString> BotQrPayloads::readWebhookSetup(const QString& scanned,
                                                                           const QDateTime& now) {
  const std::optional<Json> payload = objectOf(scanned);
  if (!payload) return QStringLiteral("QR не содержит валидный JSON");
  const QString type = typeOf(*payload);
  if (type == QLatin1String(kPairType))
    return QStringLiteral(
        "Это QR подключения к сервису (Pair-Connect), не webhook.\n\nЗакройте этот экран → «Мои боты» → иконка QR "
        "в правом верхнем углу («Подключить к сервису») → сканируйте там.");
  if (type == QLatin1String(kIntegrationType))
    return QStringLiteral(
        "Это Integration QR — его должен сканировать ваш сайт, а не приложение.\n\nОткройте сайт и наведите его "
        "камеру на QR из Tamrix.");
  if (!isVersionOne(*payload) || type != QLatin1String(kWebhookType))
    return QStringLiteral("QR не от Tamrix webhook setup (неверный type/version)");
  WebhookSetupPayload result;
  result.webhookUrl = mapread::textOrEmpty(*payload, "webhook_url");
  result.siteName = mapread::textOrEmpty(*payload, "site_name");
  result.expiresAt = mapread::textOrEmpty(*payload, "expires_at");
  if (result.webhookUrl.isEmpty() || result.siteName.isEmpty() || result.expiresAt.isEmpty())
    return QStringLiteral("QR неполный — отсутствует webhook_url/site_name/expires_at");
  const std::optional<QDateTime> expires = BotTimes::parse(result.expiresAt);
  if (!expires) return QStringLiteral("QR содержит невалидный expires_at");
  // An offer that expires exactly at `now` is still accepted.
  if (*expires < now) return QStringLiteral("QR истёк. Попросите сайт обновить QR");
  const QUrl url(result.webhookUrl, QUrl::StrictMode);
  if (!url.isValid()) return QStringLiteral("Неверный URL в QR");
  result.host = url.host();
  // Text such as "abc" is a valid relative URL with no host, so isValid() alone would let it
  // through.
  if (result.host.isEmpty()) return QStringLiteral("Не удалось извлечь домен из URL");
  return result;
}

}  // namespace tamrix
