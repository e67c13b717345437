#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class SecureStorageService;

// The active session's credentials across restarts: access token, refresh token and the cached
// user record, all kept in secure storage. Plain copies that earlier versions left in the
// preferences store are moved into secure storage when read and then deleted; nothing is ever
// written to the preferences store.
class TokenManager {
public:
  static constexpr const char* kAuthTokenKey = "auth_token";
  static constexpr const char* kRefreshTokenKey = "refresh_token";
  static constexpr const char* kUserDataKey = "user_data";
  // Plain preferences of older versions.
  static constexpr const char* kLegacyAuthTokenPref = "auth_token";
  static constexpr const char* kLegacyAccessTokenPref = "access_token";
  static constexpr const char* kFallbackPrefix = "secure_fallback_";

  TokenManager(SecureStorageService& storage, platform::Preferences& preferences);

  // Reads never throw: nullopt when absent or unreadable (logged).
  QCoro::Task<std::optional<QString>> getToken();
  QCoro::Task<std::optional<QString>> getRefreshToken();
  QCoro::Task<std::optional<QString>> getUserData();
  // Saves log and rethrow. On a store this build cannot use at all they finish without error and
  // the value lives only in the running session's memory.
  QCoro::Task<void> saveToken(QString token);
  QCoro::Task<void> saveRefreshToken(QString token);
  QCoro::Task<void> saveUserData(QString userJson);
  // Saves the token, and the refresh token only when one is given (else the stored one stays).
  QCoro::Task<void> saveTokenPair(QString token, std::optional<QString> refreshToken);
  QCoro::Task<bool> hasToken();
  // Deletes the stored refresh token and its plain copy (a session that brings none must not
  // inherit the one left behind by another).
  QCoro::Task<void> clearRefreshToken();
  // Deletes the three items, their plain copies and the older token preferences.
  QCoro::Task<void> clearTokens();
  // Moves the older plain preference "auth_token" into secure storage; true when one was moved.
  QCoro::Task<bool> migrateOldTokens();

  // "secure_fallback_<key>".
  static QString fallbackKey(const QString& key);

private:
  QCoro::Task<std::optional<QString>> _readWithFallback(QString key);
  QCoro::Task<void> _writeWithFallback(QString key, QString value);
  QCoro::Task<void> _deleteWithFallback(QString key);
  QCoro::Task<std::optional<QString>> _readLogged(QString key, QString failureMessage);
  QCoro::Task<void> _writeLogged(QString key, QString value, QString failureMessage);
  void _removePref(const QString& key);

  SecureStorageService& _storage;
  platform::Preferences& _preferences;
};

}  // namespace tamrix
