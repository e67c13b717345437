// The server's answers about a QR sign-in session (`QrSessionReply`, read by the sign-in screen)
// on JSON read from the input. Opening either reads or is refused as no JSON object; what it reads
// always has a QR text and a server, an expiry in UTC, and a QR text built for the session carries
// the session, its secret and the server back out of its form encoding. A poll's answer always
// reads.

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "features/accounts/data/qr_session_reply.h"
#include "fuzz_support.h"

#include <QUrl>

namespace {

using tamrix::Json;
using tamrix::QrSessionReply;

const QString kFallback = QStringLiteral("https://fallback.example.test/api/");

// The values of a form-encoded query ("+" for a space), by name.
QString formValue(const QString& query, const QString& name) {
  for (const QString& pair : query.split(QLatin1Char('&'))) {
    const qsizetype equals = pair.indexOf(QLatin1Char('='));
    if (equals < 0 || pair.left(equals) != name) continue;
    QByteArray raw = pair.mid(equals + 1).toLatin1();
    raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
  }
  return QStringLiteral("<none>");
}

void checkPayload(const QString& session, const QString& secret, const QString& server) {
  const QString payload = QrSessionReply::buildPayload(session, secret, server);
  const QString prefix = QStringLiteral("tamrix://qr-login?");
  TAMRIX_FUZZ_CHECK(payload.startsWith(prefix));
  const QString query = payload.mid(prefix.size());
  // Nothing but the encoded form: a value never opens a field of its own.
  TAMRIX_FUZZ_CHECK(query.count(QLatin1Char('&')) == (server.isEmpty() ? 1 : 2));
  // What the text carries is the UTF-8 of each value (a lone surrogate has none of its own).
  auto same = [](const QString& text) { return QString::fromUtf8(text.toUtf8()); };
  TAMRIX_FUZZ_CHECK(formValue(query, QStringLiteral("session")) == same(session));
  TAMRIX_FUZZ_CHECK(formValue(query, QStringLiteral("secret")) == same(secret));
  if (!server.isEmpty()) TAMRIX_FUZZ_CHECK(formValue(query, QStringLiteral("server")) == same(server));
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  const std::optional<Json> reply = tamrix::parseJson(input);
  if (reply) {
    const QrSessionReply::Polled polled = QrSessionReply::readPolled(*reply);
    if (polled.user) TAMRIX_FUZZ_CHECK(polled.user->is_object());
    try {
      const QrSessionReply::Opened opened = QrSessionReply::readOpened(*reply, kFallback);
      TAMRIX_FUZZ_CHECK(reply->is_object());
      TAMRIX_FUZZ_CHECK(!opened.payload.isEmpty());
      TAMRIX_FUZZ_CHECK(!opened.server.isEmpty());
      if (opened.expiry) TAMRIX_FUZZ_CHECK(opened.expiry->isValid() && opened.expiry->timeSpec() == Qt::UTC);
      const bool named =
          !QrSessionReply::pick(*reply, {"server_url", "server_base_url"}).value_or(QString()).trimmed().isEmpty();
      if (!named) TAMRIX_FUZZ_CHECK(opened.server == tamrix::ApiConfig::normalizePublicBaseUrl(kFallback));
      checkPayload(opened.sessionId, opened.secret, opened.server);
    } catch (const tamrix::AppException&) {
      TAMRIX_FUZZ_CHECK(!reply->is_object());
    }
  }
  // The input's text itself as the three values, cut at its first two tabs.
  const QStringList parts = QString::fromUtf8(input).split(QLatin1Char('\t'));
  checkPayload(parts.value(0), parts.value(1), parts.value(2));
  return 0;
}
