// Session setup after every sign-in, the signed-in user's state, and the end of a session.
#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "providers/session/auth_provider.h"
#include "providers/session/auth_provider_support.h"
#include "providers/session/session_media_caches.h"
#include "providers/session/session_notification_hooks.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/device_id_helper.h"
#include "services/account/token_manager.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/key_service.h"
#include "services/realtime/realtime_channel.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

#include <QDateTime>

namespace tamrix {

using auth_detail::describe;
using auth_detail::isNetworkFailure;
using auth_detail::normalizedUser;
using auth_detail::rateLimitOf;
using mapread::textAt;

namespace {

// The text form of a value (trimmed), for the avatar and display-name lookups.
QString trimmedText(const Json& map, const char* key) { return textAt(map, key).value_or(QString()).trimmed(); }

QString resolveRelative(const QString& base, const QString& path) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return {};
  const QString lower = trimmed.toLower();
  if (lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"))) return trimmed;
  if (base.isEmpty()) return trimmed;
  return trimmed.startsWith(QLatin1Char('/')) ? base + trimmed : base + QLatin1Char('/') + trimmed;
}

QString normalizedBase(QString base) {
  base = base.trimmed();
  for (const char* suffix : {"/api/v1/", "/api/v1"}) {
    if (base.endsWith(QLatin1String(suffix))) {
      base.chop(static_cast<int>(qstrlen(suffix)));
      break;
    }
  }
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

Json mergedOver(const std::optional<Json>& current, const Json& update) {
  Json merged = current && current->is_object() ? *current : Json::object();
  if (update.is_object()) {
    for (auto it = update.begin(); it != update.end(); ++it) merged[it.key()] = it.value();
  }
  return merged;
}

}  // namespace

// ---- ids ----

std::optional<int64_t> AuthProvider::numericUserId() const {
  if (_currentUser) {
    if (auto id = TmxIdentityScope::fromUserPayload(*_currentUser).userId()) return id;
  }
  const auto postgres = postgresUserId();
  if (postgres && *postgres >= 1) return postgres;
  return std::nullopt;
}

std::optional<int64_t> AuthProvider::postgresUserId() const {
  if (!_currentUser || !_currentUser->is_object() || !_currentUser->contains("id")) return std::nullopt;
  const Json& id = (*_currentUser)["id"];
  if (id.is_number_integer()) return id.get<int64_t>();
  if (id.is_number_float()) return static_cast<int64_t>(id.get<double>());
  if (id.is_string()) {
    bool ok = false;
    const qlonglong value = toQString(id.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return value;
  }
  return std::nullopt;
}

// ---- session setup ----

QCoro::Task<void> AuthProvider::_postAuthSetup() {
  QPointer<AuthProvider> self(this);
  if (const auto postgres = postgresUserId()) _preferences.setInt(QLatin1String(kCurrentUserIdPref), *postgres);
  const QString slot = _userId.value_or(QString()).trimmed().toUpper();
  if (!slot.isEmpty()) {
    co_await _activeSlot.setActive(slot);
    if (!self) co_return;
  }
  if (_currentUser) {
    QString name;
    for (const char* key : {"display_name", "displayName", "name", "email"}) {
      if (auto text = textAt(*_currentUser, key)) {
        name = text->trimmed();
        break;
      }
    }
    if (!name.isEmpty()) _preferences.setString(QLatin1String(kCurrentUserDisplayNamePref), name);
  }
  if (_notifications) {
    co_await _notifications->refreshTokenAndSendToServer(false, true);
    if (!self) co_return;
    co_await _notifications->onAuthReady();
    if (!self) co_return;
  }
  _scheduleDeferred([this] { _runRealtimeTask(); });
  _scheduleDeferred([this] { _ensureEncryptionKeys(); });
  _isSessionReady = true;
}

ClockTimer* AuthProvider::_scheduleDeferred(std::function<void()> task) {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  _deferredTimers.push_back(timer);
  connect(timer, &ClockTimer::timeout, this, [this, timer, task = std::move(task)] {
    _deferredTimers.removeAll(QPointer<ClockTimer>(timer));
    timer->deleteLater();
    try {
      task();
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ Ошибка отложенной задачи сессии"), describe(e));
    }
  });
  timer->start(std::chrono::milliseconds(kDeferredDelayMs));
  return timer;
}

void AuthProvider::_runRealtimeTask() {
  if (!_chatService) return;
  _chatService->connectWebSocket();
  _attachRealtimeHandlers();
}

void AuthProvider::_attachRealtimeHandlers() {
  if (!_chatService) return;
  // A second setup in one session must not leave the first handlers behind.
  _detachRealtimeHandlers();
  QPointer<AuthProvider> self(this);
  _userUpdateHandler = makeRealtimeHandler([self](const Json& event) {
    if (self) self->_handleUserUpdate(event);
  });
  _avatarUpdateHandler = makeRealtimeHandler([self](const Json& event) {
    if (self) self->_handleAvatarUpdated(event);
  });
  _chatService->onWebSocketEvent(QStringLiteral("user_updated"), _userUpdateHandler);
  _chatService->onWebSocketEvent(QStringLiteral("avatar_updated"), _avatarUpdateHandler);
}

void AuthProvider::_detachRealtimeHandlers() {
  if (!_chatService) return;
  if (_userUpdateHandler) _chatService->offWebSocketEvent(QStringLiteral("user_updated"), _userUpdateHandler);
  if (_avatarUpdateHandler) _chatService->offWebSocketEvent(QStringLiteral("avatar_updated"), _avatarUpdateHandler);
  _userUpdateHandler.reset();
  _avatarUpdateHandler.reset();
}

QCoro::Task<void> AuthProvider::_ensureEncryptionKeys() {
  QPointer<AuthProvider> self(this);
  std::shared_ptr<EncryptionService> encryption = _encryption;
  try {
    const bool present = co_await encryption->hasKeys();
    if (!self) co_return;
    const QString slot = _userId.value_or(QString());
    if (!present && !_allowRsaKeyGeneration) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ E2E: локальный приватный RSA ключ отсутствует у "
                         "существующего "
                         "аккаунта. "
                         "Автогенерация "
                         "отключена — "
                         "восстановите ключи через резервную копию или device-link."));
      _remote().w(QStringLiteral("E2E: local RSA key missing, auto-generation disabled"), std::nullopt, std::nullopt,
                  Json{{"userId", toStd(slot)}, {"requiresRestore", true}, {"hint", "restore_backup_or_device_link"}});
      co_return;
    }
    if (!present) {
      const auto pair = co_await encryption->generateRSAKeyPair();
      if (!self) co_return;
      const QString privateKey = pair.value(QStringLiteral("privateKey"));
      const QString publicKey = pair.value(QStringLiteral("publicKey"));
      co_await encryption->savePrivateKey(privateKey);
      if (!self) co_return;
      co_await encryption->savePublicKey(publicKey);
      if (!self) co_return;
      _allowRsaKeyGeneration = false;
      _preferences.setString(QLatin1String(kLastKeyGenerationPref),
                             _clock.nowUtc().toLocalTime().toString(Qt::ISODateWithMs));
      co_await _registerEncryptionDevice(publicKey, privateKey, true);
      if (!self) co_return;
      _persistAccountProfileInBackground(QString::fromLatin1(AccountProfileState::active));
      _resetEncryptionRuntime(QStringLiteral("e2e_keys_generated"), _userId);
      co_return;
    }
    _allowRsaKeyGeneration = false;
    const std::optional<QString> publicKey = co_await encryption->getPublicKey();
    if (!self) co_return;
    if (publicKey) {
      try {
        const QString privateKey = (co_await encryption->getPrivateKey()).value_or(QString());
        if (!self) co_return;
        const QString deviceId = co_await _deviceIds.getDeviceId();
        if (!self) co_return;
        const QString fingerprint = publicKey->size() > 60 ? publicKey->mid(15, 10) : *publicKey;
        _remote().i(QStringLiteral("🔐 E2E KEY SYNC: hash=%1, device=%2").arg(fingerprint, deviceId));
        co_await _registerEncryptionDevice(*publicKey, privateKey, false);
        if (!self) co_return;
      } catch (const std::exception& e) {
        if (!self) co_return;
        AppLogger::instance().w(
            QStringLiteral("⚠️ Не удалось синхронизировать ключ: %1")
                .arg(describe(e)));
      }
    }
    _persistAccountProfileInBackground(QString::fromLatin1(AccountProfileState::active));
    _resetEncryptionRuntime(QStringLiteral("e2e_keys_synced"), _userId);
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка инициализации E2E ключей"), describe(e));
  }
}

QCoro::Task<void> AuthProvider::_registerEncryptionDevice(QString publicKey, QString privateKey, bool generated) {
  QPointer<AuthProvider> self(this);
  const QString deviceId = co_await _deviceIds.getDeviceId();
  if (!self) co_return;
  const QString deviceName = co_await _deviceIds.getDeviceName();
  if (!self) co_return;
  if (!generated) {
    // The key sync logs its own failure text.
    co_await _api.registerOrRepairEncryptionDevice(deviceId, deviceName, publicKey, privateKey, _userId);
    co_return;
  }
  try {
    co_await _api.registerOrRepairEncryptionDevice(deviceId, deviceName, publicKey, privateKey, _userId);
  } catch (const std::exception& e) {
    AppLogger::instance().e(
        QStringLiteral("⚠️ Не удалось зарегистрировать устройство"),
        describe(e));
  }
}

// ---- user state ----

QCoro::Task<void> AuthProvider::updateUser(Json user) {
  QPointer<AuthProvider> self(this);
  _currentUser = normalizedUser(user);
  try {
    const QString text = QString::fromUtf8(dumpJson(_currentUser.value_or(Json::object())));
    auto saving = _tokens.saveUserData(text);
    co_await saving;
    if (!self) co_return;
    _cacheOwnAvatar(_currentUser);
    _notifyListeners();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка обновления данных пользователя"), describe(e));
  }
}

QCoro::Task<void> AuthProvider::refreshUserProfile() {
  QPointer<AuthProvider> self(this);
  try {
    const QString endpoint = QStringLiteral("/auth/me");
    auto fetching = _api.get(endpoint);
    const Json response = co_await fetching;
    if (!self) co_return;
    std::optional<Json> profile;
    if (response.is_object() && response.contains("user")) {
      profile = response["user"];
    } else if (response.is_object() && response.contains("id")) {
      profile = response;
    }
    if (profile) {
      Json merged = mergedOver(_currentUser, *profile);
      auto updating = updateUser(std::move(merged));
      co_await updating;
    }
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось обновить профиль пользователя: %1")
            .arg(describe(e)));
  }
}

void AuthProvider::_updateUserInBackground(Json user) {
  auto run = [](QPointer<AuthProvider> self, Json user) -> QCoro::Task<void> {
    if (self) co_await self->updateUser(std::move(user));
  };
  run(QPointer<AuthProvider>(this), std::move(user));
}

void AuthProvider::_handleUserUpdate(const Json& event) {
  try {
    if (!event.is_object() || textAt(event, "type").value_or(QString()) != QLatin1String("profile_update")) return;
    if (!event.contains("user") || event["user"].is_null()) return;
    _updateUserInBackground(mergedOver(_currentUser, event["user"]));
    _notifyListeners();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка обработки user_updated"), describe(e));
  }
}

void AuthProvider::_handleAvatarUpdated(const Json& event) {
  try {
    if (!event.is_object()) return;
    if (const auto type = textAt(event, "type"); type && *type != QLatin1String("main_avatar_change")) return;
    const auto reference = resolveAvatarReference(event);
    if (!reference || reference->isEmpty()) return;
    Json user = _currentUser && _currentUser->is_object() ? *_currentUser : Json::object();
    user["avatar_url"] = toStd(*reference);
    for (const char* key : {"avatar_file_id", "avatarFileId"}) {
      if (event.contains(key)) user[key] = event[key];
    }
    _updateUserInBackground(user);
    _notifyListeners();
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка обработки avatar_updated"), describe(e));
  }
}

std::optional<QString> AuthProvider::resolveAvatarReference(const Json& map) const {
  const QString base = normalizedBase(_baseUrl());
  for (const char* key : {"avatar_url", "avatarUrl", "avatar", "public_url", "download_url", "url"}) {
    const QString value = trimmedText(map, key);
    if (!value.isEmpty()) return resolveRelative(base, value);
  }
  for (const char* key :
       {"avatar_file_id", "avatarFileId", "file_id", "fileId", "uploaded_file_id", "uploadedFileId"}) {
    const QString id = trimmedText(map, key);
    if (id.isEmpty()) continue;
    if (base.isEmpty()) return std::nullopt;
    return base + QStringLiteral("/api/v1/files/") + id + QStringLiteral("/download");
  }
  return std::nullopt;
}

void AuthProvider::_cacheOwnAvatar(const std::optional<Json>& user) {
  if (!user || !_mediaCaches) return;
  QString slot = _userId.value_or(QString());
  if (slot.isEmpty()) slot = TmxIdentityScope::fromUserPayload(*user).slotId().value_or(QString());
  const auto reference = resolveAvatarReference(*user);
  if (slot.isEmpty() || !reference || reference->isEmpty()) return;
  _mediaCaches->cacheOwnAvatar(slot.toUpper(), *reference);
}

// ---- session end ----

void AuthProvider::markAccountSwitched() {
  QPointer<AuthProvider> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (!self) return;
    ++self->_accountSwitchEpoch;
    Q_EMIT self->accountSwitchEpochChanged(self->_accountSwitchEpoch);
  });
}

void AuthProvider::_clearSessionFields() {
  _token.reset();
  _currentUser.reset();
  _userId.reset();
  _hasKeys = false;
  _isAuthenticated = false;
  _isSessionReady = false;
  _allowRsaKeyGeneration = false;
}

QCoro::Task<void> AuthProvider::logout() {
  QPointer<AuthProvider> self(this);
  for (const auto& timer : _deferredTimers) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
  _deferredTimers.clear();
  const QString slot = _userId.value_or(QString()).trimmed();
  if (_notifications) {
    try {
      co_await _notifications->unregisterCurrentSessionDeviceToken();
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral("⚠️ Не удалось unregister push перед logout: %1").arg(describe(e)));
    }
    if (!self) co_return;
  }
  if (_chatService) {
    _detachRealtimeHandlers();
    _chatService->disconnectWebSocket();
  }
  _clearSessionFields();
  _resetEncryptionRuntime(QStringLiteral("logout"), std::nullopt);
  co_await _activeSlot.setActive(std::nullopt);
  if (!self) co_return;
  co_await _applyContactsScopeFromAuth(std::nullopt);
  if (!self) co_return;
  co_await _tokens.clearTokens();
  if (!self) co_return;
  if (!slot.isEmpty()) {
    auto run = [](QPointer<AccountProfilesService> profiles, QString slot) -> QCoro::Task<void> {
      if (!profiles) co_return;
      try {
        co_await profiles->markLoggedOut(slot);
      } catch (const std::exception& e) {
        AppLogger::instance().w(
            QStringLiteral(
                "⚠️ Не удалось синхронизировать профиль аккаунта: %1")
                .arg(describe(e)));
      }
    };
    run(QPointer<AccountProfilesService>(&_profiles), slot);
  }
  _api.setToken(std::nullopt);
  _remote().setAuthToken(std::nullopt);
  _remote().setUserId(std::nullopt);
  _notifyRouterIfNeeded();
  _notifyListeners();
}

QCoro::Task<void> AuthProvider::fullReset() {
  QPointer<AuthProvider> self(this);
  co_await logout();
  if (!self) co_return;
  co_await _keys.clearKeys();
  if (!self) co_return;
  _preferences.setBool(QLatin1String(kOnboardingCompletedPref), false);
  _notifyRouterIfNeeded();
  _notifyListeners();
}

QCoro::Task<void> AuthProvider::restartSessionKeepingKeys(bool clearPersistedTokens) {
  QPointer<AuthProvider> self(this);
  _lastRestartFailure.reset();
  try {
    if (_chatService) {
      _detachRealtimeHandlers();
      _chatService->disconnectWebSocket();
    }
    _resetEncryptionRuntime(QStringLiteral("restart_session_begin"), std::nullopt);
    _clearSessionFields();
    _installTokenInClients();
    _remote().setUserId(std::nullopt);
    co_await _activeSlot.setActive(std::nullopt);
    if (!self) co_return;
    co_await _applyContactsScopeFromAuth(std::nullopt);
    if (!self) co_return;
    if (clearPersistedTokens) {
      co_await _tokens.clearTokens();
      if (!self) co_return;
    }
    co_await initializeKeys();
    if (!self) co_return;
    if (_token && !_token->isEmpty() && _hasKeys && _chatService) {
      try {
        _chatService->connectWebSocket();
      } catch (const std::exception& e) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ restartSessionKeepingKeys: WS reconnect failed: %1").arg(describe(e)));
      }
    }
  } catch (const std::exception& e) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка restartSessionKeepingKeys"), describe(e));
    if (self) _lastRestartFailure = describe(e);
  }
}

void AuthProvider::dispose() {
  _isDisposed = true;
  for (const auto& timer : _deferredTimers) {
    if (timer) {
      timer->stop();
      timer->deleteLater();
    }
  }
  _deferredTimers.clear();
  _detachRealtimeHandlers();
}

}  // namespace tamrix
