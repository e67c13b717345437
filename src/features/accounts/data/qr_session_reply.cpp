/*
 * Reads the server's QR session replies into plain structs and builds the text of the QR code when
 * the server sends none. Both readers go through pick, which hides the different field names and
 * value types. Missing fields become empty strings or empty optionals, so callers must check for
 * them.
 */
#include "features/accounts/data/qr_session_reply.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"

namespace tamrix {
namespace {

// Works on the UTF-8 bytes, so one character can give several escapes: "a é" becomes "a+%C3%A9".
QString formEncode(const QString& text) {
  QString out;
  for (const char byte : text.toUtf8()) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and break
    // the hex form.
    const auto c = static_cast<unsigned char>(byte);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~')
      out += QLatin1Char(char(c));
    else if (c == ' ')
      out += QLatin1Char('+');
    else
      out += QStringLiteral("%%1").arg(c, 2, 16, QLatin1Char('0')).toUpper();
  }
  return out;
}

}  // namespace

std::optional<QString> QrSessionReply::pick(const Json& reply, std::initializer_list<const char*> keys) {
  if (!reply.is_object()) return std::nullopt;
  for (const char* key : keys) {
    // A null value moves on to the next name, but an empty string is a match and ends the search.
    if (!reply.contains(key) || reply[key].is_null()) continue;
    const Json& value = reply[key];
    if (value.is_string()) return toQString(value.get<std::string>());
    return QString::fromUtf8(dumpJson(value));
  }
  return std::nullopt;
}

QString QrSessionReply::buildPayload(const QString& sessionId, const QString& secret, const QString& server,
                                     const QString& deviceName) {
  QString query = QStringLiteral("session=") + formEncode(sessionId) + QStringLiteral("&secret=") + formEncode(secret);
  if (!server.isEmpty()) query += QStringLiteral("&server=") + formEncode(server);
  if (!deviceName.trimmed().isEmpty()) query += QStringLiteral("&device=") + formEncode(deviceName.trimmed());
  return QStringLiteral("tamrix://qr-login?") + query;
}

QrSessionReply::Opened QrSessionReply::readOpened(const Json& reply, const QString& fallbackServer,
                                                  const QString& deviceName) {
  if (!reply.is_object()) throw AppException(QStringLiteral("FormatException: reply is no JSON object"));
  Opened out;
  const QString qrText = pick(reply, {"qr", "qr_string", "qrString", "qrData"}).value_or(QString());
  // An absent type is an empty optional, which never equals the string, so the QR text's prefix
  // then decides alone.
  out.legacyBackend = pick(reply, {"type"}) == QStringLiteral("device_link") ||
                      qrText.startsWith(QLatin1String("tamrix://device-link"));
  QString server = pick(reply, {"server_url", "server_base_url"}).value_or(QString()).trimmed();
  if (server.isEmpty()) server = fallbackServer;
  out.server = ApiConfig::normalizePublicBaseUrl(server);
  out.sessionId = pick(reply, {"session_id", "pairing_id"}).value_or(QString());
  out.secret = pick(reply, {"secret", "pairing_secret"}).value_or(QString());
  out.payload = pick(reply, {"qr_payload"}).value_or(QString());
  // The server's own payload comes first, then its QR text, and the built text last. The build
  // needs the id, secret and server set above.
  if (out.payload.isEmpty()) out.payload = qrText;
  if (out.payload.isEmpty()) out.payload = buildPayload(out.sessionId, out.secret, out.server, deviceName);
  if (const auto at = pick(reply, {"expires_at"})) {
    // A date that does not parse leaves the expiry unset, the same as a reply without one.
    const QDateTime parsed = QDateTime::fromString(*at, Qt::ISODateWithMs);
    if (parsed.isValid()) out.expiry = parsed.toUTC();
  }
  return out;
}

QrSessionReply::Polled QrSessionReply::readPolled(const Json& reply) {
  Polled out;
  out.status = pick(reply, {"status"}).value_or(QString());
  out.token = pick(reply, {"token"}).value_or(QString());
  if (reply.is_object() && reply.contains("user") && reply["user"].is_object()) out.user = reply["user"];
  out.encryptedPackage = pick(reply, {"encrypted_package"}).value_or(QString());
  return out;
}

}  // namespace tamrix
