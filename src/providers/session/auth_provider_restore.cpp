// Restoring the session at start-up, checking and refreshing the token, adopting a session
// obtained elsewhere, and learning the numeric user id.
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "providers/session/auth_provider.h"
#include "providers/session/auth_provider_support.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/keys/key_service.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

namespace tamrix {

using auth_detail::describe;
using auth_detail::isNetworkFailure;
using auth_detail::normalizedUser;
using auth_detail::rateLimitOf;
using mapread::textAt;

QCoro::Task<void> AuthProvider::initializeKeys() {
  QPointer<AuthProvider> self(this);
  try {
    co_await _activeSlot.restore();
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("⚠️ ActiveSlot.restore() failed (non-fatal): %1").arg(describe(e)));
  }
  if (!self) co_return;

  bool clearScope = false;
  bool bindContacts = false;
  try {
    const bool healthy = co_await _keys.checkStorageHealth();
    if (!self) co_return;
    if (healthy) {
      co_await _keys.migrateFallbackToSecureStorage();
      if (!self) co_return;
    } else {
      AppLogger::instance().w(QStringLiteral(
          "⚠️ Keychain health-check не пройден. Ключи могут быть временно "
          "недоступны."));
    }
    _hasKeys = co_await _keys.hasKeys();
    if (!self) co_return;
    if (_hasKeys) {
      co_await _keys.loadKeys();
      if (!self) co_return;
      _userId = co_await _keys.getUserId();
      if (!self) co_return;
      co_await _activeSlot.setActive(_userId);
      if (!self) co_return;
      bindContacts = true;
      if (_userId) _remote().setUserId(_userId);
    } else {
      if (_keys.storageIssue() == KeyServiceStorageIssue::keychainUnavailable) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ Keychain недоступен при initializeKeys (macOS). Проверьте "
                           "подпись/entitlements."));
      }
      clearScope = true;
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    _hasKeys = false;
    AppLogger::instance().e(QStringLiteral("❌ Ошибка инициализации ключей"), describe(e));
    clearScope = true;
  }
  if (clearScope) {
    co_await _applyContactsScopeFromAuth(std::nullopt);
    if (!self) co_return;
  }

  if (!_currentUser) {
    try {
      const auto text = co_await _tokens.getUserData();
      if (!self) co_return;
      if (text && !text->isEmpty()) {
        const auto parsed = parseJson(text->toUtf8());
        if (!parsed || !parsed->is_object()) throw AppException(QStringLiteral("user_data не JSON object"));
        _currentUser = normalizedUser(*parsed);
        _cacheOwnAvatar(_currentUser);
      }
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ Ошибка восстановления данных пользователя: %1")
              .arg(describe(e)));
    }
    if (!self) co_return;
  }

  bool restoredFromStorage = false;
  if (!_token || _token->isEmpty()) {
    try {
      const auto stored = co_await _tokens.getToken();
      if (!self) co_return;
      if (!stored || stored->isEmpty()) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ JWT токен не найден, требуется повторная "
                           "аутентификация"));
      } else {
        _token = stored;
        restoredFromStorage = true;
      }
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ Ошибка восстановления JWT токена: %1").arg(describe(e)));
    }
    if (!self) co_return;
  }

  if (_token && !_token->isEmpty()) {
    _isAuthenticated = true;
    _installTokenInClients();
    co_await _loadDeviceIdForNativeKeychainSync();
    if (!self) co_return;
    if (restoredFromStorage) _startBackgroundRefresh();
  }

  // The contact book is bound to the account once the session's own items are read: the key store
  // serves one operation at a time, and the book (hundreds of kilobytes) must not hold up the token
  // and its refresh. It is read and decoded while the start goes on; the chat list, the first to
  // show its names, waits for that read itself.
  if (bindContacts) _applyContactsScopeFromAuth(_userId);
  _resetEncryptionRuntime(QStringLiteral("initialize_keys_completed"), _userId);
  _persistAccountProfileInBackground();
  _notifyRouterIfNeeded();
  _notifyListeners();
}

QCoro::Task<bool> AuthProvider::verifyToken() {
  const TokenCheckOutcome outcome = co_await checkToken();
  co_return outcome == TokenCheckOutcome::verified;
}

QCoro::Task<TokenCheckOutcome> AuthProvider::checkToken() {
  if (!_token || _token->isEmpty()) co_return TokenCheckOutcome::rejected;
  QPointer<AuthProvider> self(this);
  try {
    const QString endpoint = QStringLiteral("/auth/me");
    auto fetching = _api.get(endpoint);
    const Json response = co_await fetching;
    if (!self) co_return TokenCheckOutcome::rejected;
    if (response.is_object() && response.contains("user") && response["user"].is_object()) {
      _currentUser = normalizedUser(response["user"]);
      const QString context = QStringLiteral("verifyToken");
      auto saving = _saveUserDataBestEffort(context, _currentUser);
      co_await saving;
      if (!self) co_return TokenCheckOutcome::rejected;
      _cacheOwnAvatar(_currentUser);
    }
    _isAuthenticated = true;
    _setRequiresDeviceLink(false);
    co_await _persistCurrentAccountSnapshot(_token);
    if (!self) co_return TokenCheckOutcome::rejected;
    co_await _postAuthSetup();
    if (!self) co_return TokenCheckOutcome::rejected;
    _persistAccountProfileInBackground(QString::fromLatin1(AccountProfileState::active));
    _notifyRouterIfNeeded();
    _notifyListeners();
    co_return TokenCheckOutcome::verified;
  } catch (const std::exception& e) {
    if (!self) co_return TokenCheckOutcome::rejected;
    if (const auto limit = rateLimitOf(e)) {
      // The held token may well be good; it stays in use, but nobody may treat it as checked.
      AppLogger::instance().w(QStringLiteral("⏳ verifyToken ограничен rate-limit: %1").arg(limit->message()));
      _isAuthenticated = true;
      co_return TokenCheckOutcome::rateLimited;
    }
    const QString text = describe(e);
    const QString slot = _userId.value_or(QString()).trimmed();
    if (_isDeviceRevokedError(text) && !slot.isEmpty()) _markRevokedInBackground(slot);
    AppLogger::instance().w(QStringLiteral("⚠️ Проверка токена не удалась: %1").arg(text));
    _isAuthenticated = false;
    co_return TokenCheckOutcome::rejected;
  }
}

QCoro::Task<bool> AuthProvider::refreshToken() {
  QPointer<AuthProvider> self(this);
  try {
    auto shared = _inFlightRefresh.run([this] { return _refreshTokenInBackground(); });
    const bool ok = co_await shared;
    co_return ok;
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось обновить токен: %1").arg(describe(e)));
  }
  co_return false;
}

void AuthProvider::_startBackgroundRefresh() {
  auto run = [](QPointer<AuthProvider> self) -> QCoro::Task<void> {
    if (self) co_await self->refreshToken();
  };
  run(QPointer<AuthProvider>(this));
}

QCoro::Task<bool> AuthProvider::_refreshTokenInBackground() {
  QPointer<AuthProvider> self(this);
  try {
    const auto stored = co_await _tokens.getRefreshToken();
    if (!self) co_return false;
    if (!stored || stored->isEmpty()) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ Refresh токен отсутствует, фоновый refresh пропущен"));
      co_return false;
    }
    Json body = Json::object();
    body["refresh_token"] = toStd(*stored);
    const QString endpoint = QStringLiteral("/auth/refresh-token");
    auto refreshing = _api.post(endpoint, body);
    const Json response = co_await refreshing;
    if (!self) co_return false;
    const QString token = textAt(response, "token").value_or(QString());
    if (token.isEmpty()) {
      AppLogger::instance().w(QStringLiteral(
          "⚠️ refresh-token: backend не вернул новый JWT (response без поля token)"));
      co_return false;
    }
    std::optional<QString> refresh = textAt(response, "refresh_token");
    if (refresh && refresh->isEmpty()) refresh.reset();
    co_await _applyAuthTokenUpdate(token, refresh, true);
    if (!self) co_return false;
    if (response.is_object() && response.contains("user") && !response["user"].is_null()) {
      _currentUser = normalizedUser(response["user"]);
      const QString context = QStringLiteral("refreshTokenInBackground");
      auto saving = _saveUserDataBestEffort(context, _currentUser);
      co_await saving;
      if (!self) co_return false;
      co_await _persistCurrentAccountSnapshot(_token);
      if (!self) co_return false;
    }
    co_return true;
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось обновить токен: %1").arg(describe(e)));
  }
  co_return false;
}

QCoro::Task<void> AuthProvider::applyJwtSession(QString token, std::optional<Json> user) {
  QPointer<AuthProvider> self(this);
  _isAuthenticated = true;
  std::optional<QString> candidate;
  if (user) {
    _currentUser = normalizedUser(*user);
    if (_currentUser) candidate = TmxIdentityScope::fromUserPayload(*_currentUser).slotId();
  }
  if (!candidate) {
    try {
      candidate = co_await _keys.getUserId();
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ QR session: не удалось получить slot_id из ключей: %1")
              .arg(describe(e)));
    }
    if (!self) co_return;
  }
  const QString slot = TmxIdentityScope::normalizeSlotId(candidate.value_or(QString())).value_or(QString());
  if (!slot.isEmpty()) {
    _userId = slot;
    co_await _activeSlot.setActive(slot);
    if (!self) co_return;
    co_await _applyContactsScopeFromAuth(slot);
    if (!self) co_return;
    _remote().setUserId(slot);
    if (_currentUser && TmxIdentityScope::fromUserPayload(*_currentUser).slotId() != slot) {
      Json copy = *_currentUser;
      copy["slot_id"] = toStd(slot);
      _currentUser = normalizedUser(copy);
    }
  }
  if (_currentUser) {
    const QString context = QStringLiteral("applyJwtSession");
    auto saving = _saveUserDataBestEffort(context, _currentUser);
    co_await saving;
    if (!self) co_return;
    _cacheOwnAvatar(_currentUser);
  }
  // The adopted session brings no refresh token: one still stored belongs to whatever session was
  // installed before, and must never be presented for this one.
  co_await _tokens.clearRefreshToken();
  if (!self) co_return;
  co_await _applyAuthTokenUpdate(token);
  if (!self) co_return;
  _setRequiresDeviceLink(false);
  co_await _persistCurrentAccountSnapshot(token);
  if (!self) co_return;
  co_await _postAuthSetup();
  if (!self) co_return;
  _persistAccountProfileInBackground(QString::fromLatin1(AccountProfileState::active));
  _notifyRouterIfNeeded();
  _notifyListeners();
}

QCoro::Task<void> AuthProvider::ensureLinkedUserId() {
  if (numericUserId()) co_return;
  QString slot;
  if (_currentUser) slot = TmxIdentityScope::fromUserPayload(*_currentUser).slotId().value_or(QString());
  if (slot.isEmpty()) slot = _userId.value_or(QString());
  if (slot.isEmpty()) co_return;
  QPointer<AuthProvider> self(this);
  try {
    const QString endpoint = QStringLiteral("/crypto-users/") + slot;
    auto fetching = _api.get(endpoint);
    const Json response = co_await fetching;
    if (!self) co_return;
    const Json user = response.is_object() ? response.value("user", Json()) : Json();
    const auto id = user.is_object() ? TmxIdentityScope::fromUserPayload(user).userId() : std::nullopt;
    if (!id) co_return;
    Json copy = _currentUser && _currentUser->is_object() ? *_currentUser : Json::object();
    copy["slot_id"] = toStd(slot);
    copy["user_id"] = *id;
    copy["linked_user_id"] = *id;
    _currentUser = normalizedUser(copy);
    const QString context = QStringLiteral("ensureLinkedUserId");
    auto saving = _saveUserDataBestEffort(context, _currentUser);
    co_await saving;
    if (!self) co_return;
    _notifyListeners();
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось получить canonical user_id: %1").arg(describe(e)));
  }
}

}  // namespace tamrix
