// The two bot QR codes the client scans: what each reader accepts and the explanation each
// refusal gets, the sibling codes recognised by their type whatever their version.
#include "features/bots/controllers/bot_qr_payloads.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace tamrix::testing {
namespace {

// Gives the refusal's text, or an empty string when the payload was accepted. A refusal with an
// empty text would look accepted, so tests that need the payload itself check the variant with
// `holds_alternative`.
QString refusalOf(const std::variant<PairConnectPayload, QString>& read) {
  const QString* text = std::get_if<QString>(&read);
  return text ? *text : QString();
}

QString refusalOf(const std::variant<WebhookSetupPayload, QString>& read) {
  const QString* text = std::get_if<QString>(&read);
  return text ? *text : QString();
}

// Each text is read as scanned, and the refusal shows which check came first. A sibling code is
// named before its version is looked at: the webhook code with `"v":"7"` gets the webhook
// explanation, not the version one. `session_id` comes after type and version, and missing, empty
// and null give the same refusal.
TEST(PairConnectPayload, RefusalsInTheirOrder) {
  const QString invalid = "QR не содержит валидный pair payload";
  const QString version = "QR не от Tamrix pair-connect (неверный type/version)";
  struct Case {
    QString text;
    QString refusal;  // empty: accepted
  };
  // The first case has blanks and a newline around the JSON and is still accepted. The version has
  // to be the number 1: the string `"1"` is refused just like 2.
  const Case cases[] = {
      {R"(  {"type":"tamrix-pair-connect","v":1,"session_id":"s1"}  )" "\n", {}},
      {R"({"type":"tamrix-pair-connect","v":"1","session_id":"s1"})", version},
      {R"({"type":"tamrix-pair-connect","v":2,"session_id":"s1"})", version},
      {R"({"v":1,"session_id":"s1"})", version},
      {R"({"type":null,"v":1,"session_id":"s1"})", version},
      {R"({"type":"tamrix-webhook-setup","v":"7"})", "Это webhook QR (входящие события), не подключение к сервису."},
      {R"({"type":"tamrix-bot-integration"})", "Это Integration QR — его сканирует ваш сайт, а не приложение."},
      {R"({"type":"tamrix-pair-connect","v":1})", "QR без session_id"},
      {R"({"type":"tamrix-pair-connect","v":1,"session_id":""})", "QR без session_id"},
      {R"({"type":"tamrix-pair-connect","v":1,"session_id":null})", "QR без session_id"},
      {R"([1,2])", invalid},
      {R"({not json)", invalid},
      {"just words", invalid},
      {"https://site.example/connect?x=1", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString refusal = refusalOf(BotQrPayloads::readPairConnect(c.text));
    // Acceptance needs its own branch, because any string starts with an empty one and
    // `startsWith` would pass whatever the refusal was.
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    } else {
      EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
    }
  }
}

TEST(PairConnectPayload, LinkOfAnySchemeCarriesThePayloadInP) {
  // The session id holds a space and a slash, so a missing or partial decoding shows up in the
  // value compared below.
  const QByteArray json = R"({"type":"tamrix-pair-connect","v":1,"session_id":"ps 7/x","site_name":"CRM"})";
  // The site encodes the object once; the link's own query encoding comes on top.
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(json)));
  // The second prefix has its own scheme and another parameter ahead of `p`, so `p` must be found
  // by name and not by position.
  for (const QString& prefix : {QStringLiteral("https://crm.example/tamrix?p="), QStringLiteral("tamrix://pair?a=1&p=")}) {
    SCOPED_TRACE(prefix.toStdString());
    // This is the second encoding. The opening brace became `%7B` above and becomes `%257B` here,
    // so the reader has to decode twice before it has JSON.
    QString link = prefix + QString::fromLatin1(QUrl::toPercentEncoding(encoded));
    const auto read = BotQrPayloads::readPairConnect(link);
    // This has to be an ASSERT: `std::get` below throws when the variant holds the refusal.
    ASSERT_TRUE(std::holds_alternative<PairConnectPayload>(read)) << refusalOf(read).toStdString();
    EXPECT_EQ(std::get<PairConnectPayload>(read).sessionId, "ps 7/x");
    EXPECT_EQ(std::get<PairConnectPayload>(read).siteName, "CRM");
  }
}

// The expiry is judged against the `now` passed in, so the cases don't depend on the day they are
// run: one second after `now` is accepted, one second before it is expired.
TEST(WebhookSetupPayload, RefusalsInTheirOrder) {
  const QDateTime now = QDateTime::fromString("2026-12-28T12:00:00Z", Qt::ISODate);
  // Builds an otherwise complete payload around one last member. The fixed part ends with a comma,
  // so `extra` must be a whole member such as `"expires_at":"tomorrow"`; an empty one would leave
  // broken JSON.
  const auto payload = [](const QString& extra) {
    return QStringLiteral(R"({"type":"tamrix-webhook-setup","v":1,"webhook_url":"https://hooks.example/in",)"
                          R"("site_name":"Hooks",)") +
           extra + QLatin1Char('}');
  };
  struct Case {
    QString text;
    QString refusal;
  };
  const Case cases[] = {
      {"  " + payload(R"("expires_at":"2026-12-28T12:00:01Z")") + "\n", {}},
      {payload(R"("expires_at":"2026-12-28T11:59:59Z")"), "QR истёк. Попросите сайт обновить QR"},
      {payload(R"("expires_at":"tomorrow")"), "QR содержит невалидный expires_at"},
      {payload(R"("expires_at":"")"), "QR неполный — отсутствует webhook_url/site_name/expires_at"},
      {R"({"type":"tamrix-webhook-setup","v":1,"webhook_url":"https://h.example","site_name":"",)"
       R"("expires_at":"2027-01-01T00:00:00Z"})",
       "QR неполный — отсутствует webhook_url/site_name/expires_at"},
      {R"({"type":"tamrix-webhook-setup","v":1,"webhook_url":"hooks","site_name":"S","expires_at":"2027-01-01T00:00:00Z"})",
       "Не удалось извлечь домен из URL"},
      {R"({"type":"tamrix-webhook-setup","v":1,"webhook_url":"http://[::1","site_name":"S","expires_at":"2027-01-01T00:00:00Z"})",
       "Неверный URL в QR"},
      {R"({"type":"tamrix-webhook-setup","v":"1"})", "QR не от Tamrix webhook setup (неверный type/version)"},
      {R"({"type":"tamrix-pair-connect","v":9})", "Это QR подключения к сервису (Pair-Connect), не webhook."},
      {R"({"type":"tamrix-bot-integration","v":1})", "Это Integration QR — его должен сканировать ваш сайт"},
      {"https://site.example/?p=%7B%7D", "QR не содержит валидный JSON"},
      {"[]", "QR не содержит валидный JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString refusal = refusalOf(BotQrPayloads::readWebhookSetup(c.text, now));
    if (c.refusal.isEmpty()) {
      EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
    } else {
      EXPECT_TRUE(refusal.startsWith(c.refusal)) << refusal.toStdString();
    }
  }
}

// The host shown for confirmation drops the port, path and query, while the address keeps all of
// them. A numeric `site_name` is turned into text.
TEST(WebhookSetupPayload, ConfirmsTheHostAndSendsTheWholeAddress) {
  const QDateTime now = QDateTime::fromString("2026-12-28T12:00:00Z", Qt::ISODate);
  // `expires_at` has no zone here. It lies 22 hours after `now` if read as UTC, and even as local
  // time at UTC+14 it is still 8 hours ahead, so the test passes in any zone.
  const auto read = BotQrPayloads::readWebhookSetup(
      R"({"type":"tamrix-webhook-setup","v":1,"webhook_url":"https://in.hooks.example:8443/t/1?x=y","site_name":7,)"
      R"("expires_at":"2026-12-29T10:00:00"})",
      now);
  ASSERT_TRUE(std::holds_alternative<WebhookSetupPayload>(read)) << refusalOf(read).toStdString();
  const WebhookSetupPayload& payload = std::get<WebhookSetupPayload>(read);
  EXPECT_EQ(payload.host, "in.hooks.example");
  EXPECT_EQ(payload.webhookUrl, "https://in.hooks.example:8443/t/1?x=y");
  EXPECT_EQ(payload.siteName, "7");
  // The expiry is kept as it was written, without a zone being added.
  EXPECT_EQ(payload.expiresAt, "2026-12-29T10:00:00");
}

}  // namespace
}  // namespace tamrix::testing
