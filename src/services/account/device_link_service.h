#pragma once

#include "core/json.h"
#include "services/account/device_link_session.h"

#include <QCoroTask>
#include <QString>

#include <exception>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class SecureStorageService;
class TokenManager;

// The device-link protocol client: the account package that moves an account's keys and a few
// settings from a signed-in installation to a new one, sealed with a secret only the two devices
// know (the server relays it without being able to read it).
class DeviceLinkService {
public:
  DeviceLinkService(ApiService& api, SecureStorageService& storage, TokenManager& tokens,
                    platform::Preferences& preferences);

  // New device: opens a pairing at the current server with a fresh id and secret (only the
  // secret's hash is sent).
  QCoro::Task<DeviceLinkSession> startNewDeviceSession(QString deviceId, QString deviceName);
  // Old device: the pairing's status (the new device's name and type), at the code's server.
  QCoro::Task<Json> getStatus(QString pairingId, QString pairingSecret, std::optional<QString> serverUrl);
  // Old device: hands over the sealed package.
  QCoro::Task<Json> approve(QString pairingId, QString encryptedPackage, std::optional<QString> serverUrl);
  // New device: polls for the sealed package.
  QCoro::Task<Json> pull(QString pairingId, QString pairingSecret, std::optional<QString> serverUrl);
  // The account's keys and a few settings. Throws when a required key is missing.
  QCoro::Task<Json> buildAccountPackage();

  // 32 secure-random bytes, base64url without padding (43 characters).
  static QString newPairingSecret();
  // SHA-256 of the secret text, lower-case hex.
  static QString pairingSecretHash(const QString& secret);

  // Opens an encrypted package (base64 of the JSON envelope) with `secret`. Throws `AppException`
  // on a malformed envelope, a failed tag check (wrong secret or altered data) or a package that
  // is no JSON object.
  Json decryptAccountPackage(const QString& encryptedPackage, const QString& secret) const;
  // The sealed form of `package`: AES-256-GCM under SHA-256 of the secret, a fresh nonce each time.
  static QString encryptAccountPackage(const Json& package, const QString& secret);

  // Writes the package's secure items and restores its preferences. Only the items a package is
  // built from are written; everything else is skipped and logged by name. All or nothing: a
  // failed write puts back what the import had replaced and throws.
  QCoro::Task<void> importAccountPackage(Json package);

  // Whether `name` is an item an account package carries.
  static bool isPackageItem(const QString& name);
  // The own-server rule: a server a package or a code names is accepted only when its host is the
  // current server's or one of the managed hosts.
  bool isOwnServerUrl(const QString& url) const;
  // The Keychain refusals the import and the sign-in screen go on after.
  static bool isKeychainRefusal(const std::exception_ptr& error);

private:
  QCoro::Task<Json> _post(QString op, QString path, Json body, std::optional<QString> serverUrl);

  ApiService& _api;
  SecureStorageService& _storage;
  TokenManager& _tokens;
  platform::Preferences& _preferences;
};

}  // namespace tamrix
