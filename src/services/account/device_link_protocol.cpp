// The pairing requests of `DeviceLinkService` and the account package it builds.
#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "platform/preferences.h"
#include "services/account/device_link_service.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/storage/secure_storage_service.h"

#include <QUuid>

namespace tamrix {

// Ten full groups of 3 bytes give 40 characters and the last 2 bytes give 3 more, hence 43 once
// the "=" is left off.
QString DeviceLinkService::newPairingSecret() {
  return QString::fromLatin1(
      crypto::randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The hash covers the secret's characters as UTF-8, not the 32 bytes they encode, so a side that
// decodes the base64 first gets a different value.
QString DeviceLinkService::pairingSecretHash(const QString& secret) {
  return QString::fromLatin1(crypto::sha256(secret.toUtf8()).toHex());
}

// The parameters are taken by value so that the coroutine's frame owns them while the request is
// pending. `op` serves the error text alone, and a blank `serverUrl` sets no override.
QCoro::Task<Json> DeviceLinkService::_post(QString op, QString path, Json body, std::optional<QString> serverUrl) {
  ApiService::PostOptions options;
  if (serverUrl && !serverUrl->trimmed().isEmpty()) options.baseUrlOverride = serverUrl;
  Json reply = co_await _api.post(path, body, options);
  // Callers look keys up in the reply directly, so an array, a string or null has to stop here.
  if (!reply.is_object())
    throw AppException(QStringLiteral("DeviceLink: неожиданный ответ (") + op + QStringLiteral("): ") +
                       QString::fromLatin1(reply.type_name()));
  co_return reply;
}

// The server is told the hash; the secret itself stays in the returned session, from which the QR
// text is built.
QCoro::Task<DeviceLinkSession> DeviceLinkService::startNewDeviceSession(QString deviceId, QString deviceName) {
  const QString pairingId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString secret = newPairingSecret();
  Json body = Json::object();
  body["pairing_id"] = pairingId.toStdString();
  body["pairing_secret_hash"] = pairingSecretHash(secret).toStdString();
  body["device_id"] = deviceId.toStdString();
  body["device_name"] = deviceName.toStdString();
  body["device_type"] = wire::kClientPlatform;
  const Json reply = co_await _post(QStringLiteral("start"), QStringLiteral("/device-link/start"), body, std::nullopt);

  // An absent key and null both give none, and a number such as 42 comes back as "42". `contains`
  // must go first, because `[]` on a const object requires the key to exist.
  auto text = [&reply](const char* key) -> std::optional<QString> {
    if (!reply.contains(key) || reply[key].is_null()) return std::nullopt;
    const Json& value = reply[key];
    return value.is_string() ? toQString(value.get<std::string>()) : QString::fromUtf8(dumpJson(value));
  };
  DeviceLinkSession session;
  session.pairingSecret = secret;
  session.deviceName = deviceName;
  // An expiry that does not parse leaves `expiresAt` unset and does not fail the pairing.
  if (const std::optional<QString> expires = text("expires_at")) {
    const QDateTime parsed = QDateTime::fromString(*expires, Qt::ISODateWithMs);
    if (parsed.isValid()) session.expiresAt = parsed;
  }
  // The second name is tried when the first is absent or null. An empty "server_url" counts as
  // present; `linkServer` turns it into none, and the current server is used next.
  std::optional<QString> server = text("server_url");
  if (!server) server = text("server_base_url");
  session.serverUrl = server ? DeviceLinkQrPayload::linkServer(*server) : std::nullopt;
  // The current server passes the same host rule, so on a local or private one the session keeps
  // no server and its QR omits "server_url".
  if (!session.serverUrl) session.serverUrl = DeviceLinkQrPayload::linkServer(_api.resolvedBaseUrl());
  const std::optional<QString> id = text("pairing_id");
  // An id in the reply replaces the one generated above, and later requests have to use it.
  session.pairingId = id ? *id : pairingId;
  co_return session;
}

QCoro::Task<Json> DeviceLinkService::getStatus(QString pairingId, QString pairingSecret,
                                               std::optional<QString> serverUrl) {
  // A braced list of pairs that each start with a string becomes a JSON object, not an array.
  const Json body{{"pairing_id", pairingId.toStdString()}, {"pairing_secret", pairingSecret.toStdString()}};
  Json reply = co_await _post(QStringLiteral("status"), QStringLiteral("/device-link/status"), body, serverUrl);
  co_return reply;
}

// The package is sent as given, so the caller seals it with `encryptAccountPackage` beforehand.
QCoro::Task<Json> DeviceLinkService::approve(QString pairingId, QString encryptedPackage,
                                             std::optional<QString> serverUrl) {
  const Json body{{"pairing_id", pairingId.toStdString()}, {"encrypted_package", encryptedPackage.toStdString()}};
  Json reply = co_await _post(QStringLiteral("approve"), QStringLiteral("/device-link/approve"), body, serverUrl);
  co_return reply;
}

QCoro::Task<Json> DeviceLinkService::pull(QString pairingId, QString pairingSecret, std::optional<QString> serverUrl) {
  const Json body{{"pairing_id", pairingId.toStdString()}, {"pairing_secret", pairingSecret.toStdString()}};
  Json reply = co_await _post(QStringLiteral("pull"), QStringLiteral("/device-link/pull"), body, serverUrl);
  co_return reply;
}

// The result holds private keys in the clear until `encryptAccountPackage` seals it. Item names
// must also pass `isPackageItem`, or the importing side skips them.
QCoro::Task<Json> DeviceLinkService::buildAccountPackage() {
  const QMap<QString, QString> all = co_await _storage.readAll();
  Json secure = Json::object();
  for (const char* key :
       {"ed25519_private_key", "ed25519_public_key", "user_slot_id", "rsa_private_key_v1", "rsa_public_key_v1"}) {
    // `value` gives an empty string for a missing key, so missing and empty items fail alike.
    const QString value = all.value(QLatin1String(key));
    if (value.isEmpty())
      throw AppException(QStringLiteral("DeviceLink: отсутствует ключ в SecureStorage: ") + QLatin1String(key));
    secure[key] = value.toStdString();
  }
  const QString count = all.value(QStringLiteral("rsa_key_history_count"));
  if (!count.isEmpty()) secure["rsa_key_history_count"] = count.toStdString();
  // Old RSA keys are found by prefix, whatever the stored count says.
  for (auto it = all.cbegin(); it != all.cend(); ++it)
    if (it.key().startsWith(QLatin1String("rsa_private_key_history_")))
      secure[it.key().toStdString()] = it.value().toStdString();
  for (auto it = all.cbegin(); it != all.cend(); ++it)
    if (it.key().startsWith(QLatin1String("contact_public_key_")) ||
        it.key().startsWith(QLatin1String("contact_identity_key_")))
      secure[it.key().toStdString()] = it.value().toStdString();

  // A preference that is not set is left out, and the import then leaves the new device's own
  // value alone.
  Json prefs = Json::object();
  if (auto v = _preferences.getString(QStringLiteral("app_language"))) prefs["app_language"] = v->toStdString();
  if (auto v = _preferences.getBool(QStringLiteral("language_selected"))) prefs["language_selected"] = *v;
  if (auto v = _preferences.getBool(QStringLiteral("isDarkMode"))) prefs["isDarkMode"] = *v;
  if (auto v = _preferences.getString(QStringLiteral("customThemeConfig")))
    prefs["customThemeConfig"] = v->toStdString();
  if (auto v = _preferences.getStringList(QStringLiteral("savedThemes"))) {
    Json themes = Json::array();
    for (const QString& theme : *v) themes.push_back(theme.toStdString());
    prefs["savedThemes"] = themes;
  }
  if (auto v = _preferences.getString(QStringLiteral("selected_server")); v && !v->trimmed().isEmpty())
    prefs["selected_server"] = ApiConfig::normalizePublicBaseUrl(*v).toStdString();

  // `importAccountPackage` reads "secure_storage" and "prefs" but not the other two entries. The
  // time is local and carries no offset.
  Json package = Json::object();
  package["version"] = 1;
  package["created_at"] =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString();
  package["secure_storage"] = secure;
  package["prefs"] = prefs;
  co_return package;
}

}  // namespace tamrix
