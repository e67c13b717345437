/*
 * Turns scanned text into a pairing payload and writes a payload back as QR text. `read` tries
 * three forms in order: the prefixed base64url JSON that `toQrString` makes, a sign-in link, then
 * raw JSON. Both JSON forms end in `fromJson`, which insists on an id and a secret. In each form
 * the server goes through `linkServer`, so a local or unparsable address leaves the payload
 * without a server instead of failing the read.
 */
#include "services/account/device_link_qr_payload.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "services/network/public_address_rule.h"
#include "utils/json_text_form.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

namespace tamrix {
namespace {

// The order of `names` is the priority, and a name that is present wins even when empty:
// "session=&session_id=abc" gives an empty text, not "abc".
std::optional<QString> firstQueryItem(const QUrlQuery& query, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (query.hasQueryItem(QLatin1String(name))) return query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
  return std::nullopt;
}

}  // namespace

bool DeviceLinkQrPayload::isLocalOrPrivateHost(const QString& rawHost) {
  QString host = rawHost.toLower();
  // URLs write IPv6 hosts as "[::1]", while `QHostAddress` parses the bare "::1".
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) host = host.mid(1, host.size() - 2);
  if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost"))) return true;
  // Any address of this computer or its networks, however it is written: all of 127/8, IPv4
  // inside IPv6, link-local and unique-local ones too, not the few spellings a person would type.
  const QHostAddress address(host);
  // A name such as "example.com" is no address literal, so it is not local here; no lookup is
  // made.
  return !address.isNull() && !PublicAddressRule::isPublic(address);
}

std::optional<QString> DeviceLinkQrPayload::linkServer(const QString& value) {
  const QString trimmed = value.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const QString normalized = ApiConfig::normalizePublicBaseUrl(trimmed);
  QUrl url(normalized, QUrl::StrictMode);
  // A bare host ("localhost", "10.0.0.2:8080") is read as the host it names.
  if (url.isValid() && url.host().isEmpty()) url = QUrl(QStringLiteral("https://") + normalized, QUrl::StrictMode);
  // A server that does not parse names no server, whatever host a laxer reading would find in it
  // ("https://127.0.0.2:84-43" passed as public before).
  if (!url.isValid() || url.host().isEmpty() || isLocalOrPrivateHost(url.host())) return std::nullopt;
  return normalized;
}

DeviceLinkQrPayload DeviceLinkQrPayload::fromJson(const Json& json) {
  DeviceLinkQrPayload payload;
  if (json.contains("v")) {
    const Json& v = json["v"];
    if (v.is_number_integer()) {
      payload.version = v.get<int>();
    } else {
      bool ok = false;
      // A version sent as text is accepted, so "2" gives 2, while "abc" falls back to 1.
      const int parsed = jsonTextOrEmpty(v).trimmed().toInt(&ok);
      payload.version = ok ? parsed : 1;
    }
  }
  payload.pairingId = json.contains("pairing_id") ? jsonTextOrEmpty(json["pairing_id"]) : QString();
  payload.pairingSecret = json.contains("pairing_secret") ? jsonTextOrEmpty(json["pairing_secret"]) : QString();
  // The first key that is not null decides. If `linkServer` rejects its value, the later keys are
  // not tried.
  for (const char* key : {"server_url", "server_base_url", "server"}) {
    if (json.contains(key) && !json[key].is_null()) {
      payload.serverUrl = linkServer(jsonTextOrEmpty(json[key]));
      break;
    }
  }
  if (payload.pairingId.isEmpty()) throw AppException(QStringLiteral("pairing_id отсутствует"));
  if (payload.pairingSecret.isEmpty()) throw AppException(QStringLiteral("pairing_secret отсутствует"));
  return payload;
}

Json DeviceLinkQrPayload::toJson() const {
  Json json = Json::object();
  json["v"] = version;
  json["pairing_id"] = pairingId.toStdString();
  json["pairing_secret"] = pairingSecret.toStdString();
  if (serverUrl) json["server_url"] = serverUrl->toStdString();
  return json;
}

// Padding is kept here, though `read` also accepts text that has lost it.
QString DeviceLinkQrPayload::toQrString() const {
  return QLatin1String(kPrefix) + QString::fromLatin1(dumpJson(toJson()).toBase64(QByteArray::Base64UrlEncoding));
}

DeviceLinkQrPayload DeviceLinkQrPayload::read(const QString& rawText) {
  const QString text = rawText.trimmed();
  if (text.startsWith(QLatin1String(kPrefix))) {
    // 26 is the length of `kPrefix`, and the two must change together. Percent-decoding comes
    // first so that "%3D" is "=" again and encoded blanks are removed below, before the length is
    // checked.
    QString data = QUrl::fromPercentEncoding(text.mid(26).toUtf8());
    data.remove(QRegularExpression(QStringLiteral("\\s")));
    // A length of 1 modulo 4 is no base64 at all; the other shortfalls are lost padding.
    if (data.size() % 4 == 1) throw AppException(QStringLiteral("FormatException: Invalid base64 data"));
    // 42 characters get two "=" and 43 get one.
    if (data.size() % 4 != 0) data += QString(4 - data.size() % 4, QLatin1Char('='));
    // Without the abort flag, Qt would skip invalid characters and return altered bytes.
    const auto decoded = QByteArray::fromBase64Encoding(
        data.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw AppException(QStringLiteral("FormatException: Invalid base64 data"));
    QStringDecoder strict(QStringDecoder::Utf8);
    // Assigning to a `QString` runs the decoder, so `hasError` means something only after this
    // line.
    const QString json = strict.decode(decoded.decoded);
    if (strict.hasError()) throw AppException(QStringLiteral("FormatException: Invalid UTF-8"));
    const std::optional<Json> parsed = parseJson(json.toUtf8());
    if (!parsed) throw AppException(QStringLiteral("FormatException: Unexpected character"));
    if (!parsed->is_object()) throw AppException(QStringLiteral("QR payload не JSON object"));
    return fromJson(*parsed);
  }

  const QUrl url(text, QUrl::StrictMode);
  if (url.isValid() && url.scheme() == QLatin1String("tamrix") &&
      (url.host() == QLatin1String("qr-login") || url.path() == QLatin1String("/qr-login"))) {
    const QUrlQuery query(url);
    const std::optional<QString> id = firstQueryItem(query, {"session", "session_id", "pairing_id"});
    const std::optional<QString> secret = firstQueryItem(query, {"secret", "session_secret", "pairing_secret"});
    const std::optional<QString> server = firstQueryItem(query, {"server", "server_url", "server_base_url"});
    // A link lacking its id or secret falls through to the JSON parse below, which rejects it as a
    // format error.
    if (id && secret && !id->isEmpty() && !secret->isEmpty())
      return DeviceLinkQrPayload(1, *id, *secret, server ? linkServer(*server) : std::nullopt);
  }

  const std::optional<Json> parsed = parseJson(text.toUtf8());
  if (!parsed) throw AppException(QStringLiteral("FormatException: Unexpected character"));
  if (!parsed->is_object()) throw AppException(QStringLiteral("Неверный формат QR"));
  return fromJson(*parsed);
}

}  // namespace tamrix
