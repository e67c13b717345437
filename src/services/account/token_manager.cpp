/*
 * Keeps three credentials in secure storage and clears plain copies of them out of the preferences
 * store. Public reads and saves pick a key and a log message, then pass through `_readLogged` or
 * `_writeLogged` to the `WithFallback` helpers, which work on the two stores; deletions call their
 * helper directly. The logging layers end differently: a failed read is logged and becomes
 * nullopt, a failed save is logged and thrown on.
 */
#include "services/account/token_manager.h"

#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/storage/secure_storage_service.h"

#include <exception>

namespace tamrix {
namespace {

QString tokenDescribe(const std::exception& e) {
  if (const auto* app = dynamic_cast<const AppException*>(&e)) return app->toString();
  return QString::fromUtf8(e.what());
}

// The store cannot be used by this build at all (the keychain refuses it for a missing
// entitlement, or there is no secret service): saving is pointless but not an error.
bool isEntitlementError(const std::exception& e) {
  // A storage exception is judged by its error object alone; the text search below serves the
  // other exception types.
  if (const auto* storage = dynamic_cast<const SecureStorageException*>(&e)) {
    return SecureStorageService::isMissingEntitlementError(storage->error());
  }
  const QString text = tokenDescribe(e);
  return text.contains(QLatin1String("-34018")) || text.toLower().contains(QLatin1String("required entitlement"));
}

// Deliberately not a SecureStorageException: the catch in `_readWithFallback` lets it pass, so a
// plain copy that cannot be removed fails the whole read.
class PreferencesWriteFailed : public AppException {
public:
  using AppException::AppException;
};

}  // namespace

TokenManager::TokenManager(SecureStorageService& storage, platform::Preferences& preferences)
    : _storage(storage), _preferences(preferences) {}

QString TokenManager::fallbackKey(const QString& key) { return QLatin1String(kFallbackPrefix) + key; }

void TokenManager::_removePref(const QString& key) {
  // An absent key counts as removed, so callers need not look first and a repeated clean-up does
  // not throw.
  if (!_preferences.containsKey(key)) return;
  if (!_preferences.remove(key)) {
    throw PreferencesWriteFailed(
        QStringLiteral("preferences: removing %1 failed: %2").arg(key, _preferences.lastError()));
  }
}

QCoro::Task<std::optional<QString>> TokenManager::_readWithFallback(QString key) {
  auto value = co_await _storage.read(key);
  const QString copyKey = fallbackKey(key);
  // The secure value wins, and the plain copy goes even when the two differ.
  if (value) {
    _removePref(copyKey);
    co_return value;
  }
  auto copy = _preferences.getString(copyKey);
  // An empty copy is no credential: it is removed and the answer is nullopt.
  if (!copy || copy->isEmpty()) {
    _removePref(copyKey);
    co_return std::nullopt;
  }
  try {
    // Write first, remove second: if the write throws, the plain copy is still there as the only
    // record.
    co_await _storage.write(key, *copy);
    _removePref(copyKey);
  } catch (const SecureStorageException&) {
    // Stays where it is and is tried again on the next read.
  }
  // Returned whether or not the move worked, so a store that refuses writes does not end the
  // session.
  co_return copy;
}

QCoro::Task<void> TokenManager::_writeWithFallback(QString key, QString value) {
  try {
    co_await _storage.write(key, value);
  } catch (const std::exception& e) {
    // Any other failure leaves here, before the removal below, so an existing plain copy stays.
    if (!isEntitlementError(e)) throw;
    AppLogger::instance().w(
        QStringLiteral("⚠️ TokenManager: secure storage unavailable, \"%1\" kept only in memory: %2")
            .arg(key, tokenDescribe(e)));
  }
  // Whether or not the value reached the store, an older plain copy must not stand in for it.
  _removePref(fallbackKey(key));
}

QCoro::Task<void> TokenManager::_deleteWithFallback(QString key) {
  try {
    // A failure here is dropped so that the plain copy still goes and `clearTokens` reaches its
    // next item.
    co_await _storage.remove(key);
  } catch (const std::exception&) {
  }
  _removePref(fallbackKey(key));
}

QCoro::Task<std::optional<QString>> TokenManager::_readLogged(QString key, QString failureMessage) {
  try {
    auto task = _readWithFallback(key);
    auto value = co_await task;
    co_return value;
  } catch (const std::exception& e) {
    AppLogger::instance().e(failureMessage, tokenDescribe(e));
  }
  co_return std::nullopt;
}

QCoro::Task<void> TokenManager::_writeLogged(QString key, QString value, QString failureMessage) {
  try {
    co_await _writeWithFallback(key, value);
  } catch (const std::exception& e) {
    AppLogger::instance().e(failureMessage, tokenDescribe(e));
    throw;
  }
}

// Not a coroutine itself: it passes on the task of `_readLogged`, whose by-value parameters own
// the key and the message while it is suspended. The other getters and the single saves work the
// same way.
QCoro::Task<std::optional<QString>> TokenManager::getToken() {
  return _readLogged(QLatin1String(kAuthTokenKey), QStringLiteral("❌ TokenManager: Ошибка чтения токена"));
}

QCoro::Task<std::optional<QString>> TokenManager::getRefreshToken() {
  return _readLogged(QLatin1String(kRefreshTokenKey), QStringLiteral("❌ TokenManager: Ошибка чтения refresh токена"));
}

QCoro::Task<std::optional<QString>> TokenManager::getUserData() {
  return _readLogged(QLatin1String(kUserDataKey), QStringLiteral("❌ TokenManager: Ошибка чтения данных пользователя"));
}

QCoro::Task<void> TokenManager::saveToken(QString token) {
  return _writeLogged(QLatin1String(kAuthTokenKey), std::move(token),
                      QStringLiteral("❌ TokenManager: Ошибка сохранения токена"));
}

QCoro::Task<void> TokenManager::saveRefreshToken(QString token) {
  return _writeLogged(QLatin1String(kRefreshTokenKey), std::move(token),
                      QStringLiteral("❌ TokenManager: Ошибка сохранения refresh токена"));
}

QCoro::Task<void> TokenManager::saveUserData(QString userJson) {
  return _writeLogged(QLatin1String(kUserDataKey), std::move(userJson),
                      QStringLiteral("❌ TokenManager: Ошибка сохранения данных пользователя"));
}

QCoro::Task<void> TokenManager::saveTokenPair(QString token, std::optional<QString> refreshToken) {
  // The access token goes first; if saving it throws, the refresh token is not touched. An empty
  // refresh token counts as none given.
  co_await saveToken(std::move(token));
  if (refreshToken && !refreshToken->isEmpty()) co_await saveRefreshToken(std::move(*refreshToken));
}

QCoro::Task<bool> TokenManager::hasToken() {
  try {
    const auto token = co_await getToken();
    co_return token && !token->isEmpty();
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ TokenManager: Ошибка проверки наличия токена: %1")
            .arg(tokenDescribe(e)));
  }
  co_return false;
}

QCoro::Task<void> TokenManager::clearRefreshToken() {
  const QString item = QLatin1String(kRefreshTokenKey);
  auto deleting = _deleteWithFallback(item);
  co_await deleting;
}

QCoro::Task<void> TokenManager::clearTokens() {
  try {
    // A preference that cannot be removed stops the sequence: later steps are skipped and the
    // error is thrown on.
    const QString tokenItem = QLatin1String(kAuthTokenKey);
    auto deletingToken = _deleteWithFallback(tokenItem);
    co_await deletingToken;
    const QString refreshItem = QLatin1String(kRefreshTokenKey);
    auto deletingRefresh = _deleteWithFallback(refreshItem);
    co_await deletingRefresh;
    const QString userItem = QLatin1String(kUserDataKey);
    auto deletingUser = _deleteWithFallback(userItem);
    co_await deletingUser;
    _removePref(QLatin1String(kLegacyAuthTokenPref));
    _removePref(QLatin1String(kLegacyAccessTokenPref));
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ TokenManager: Ошибка очистки токенов"), tokenDescribe(e));
    throw;
  }
}

QCoro::Task<bool> TokenManager::migrateOldTokens() {
  try {
    const auto legacy = _preferences.getString(QLatin1String(kLegacyAuthTokenPref));
    if (!legacy || legacy->isEmpty()) co_return false;
    // Saved before the old preference is removed, so a failed save leaves it for another call.
    // False covers both that failure and having nothing to move.
    co_await saveToken(*legacy);
    _removePref(QLatin1String(kLegacyAuthTokenPref));
    co_return true;
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ TokenManager: Ошибка миграции токенов"), tokenDescribe(e));
  }
  co_return false;
}

}  // namespace tamrix
