/*
 * Signs the device's account in with a signed server challenge, registers new key pairs, and
 * spreads the resulting token and user to the REST client, remote log, media caches and account
 * store. Public and silent sign-ins meet in `_loginWithSignatureInternal`, which shares one
 * attempt. That attempt runs `_performLoginWithSignature` for loading state and error sorting, and
 * `_loginSteps` for the protocol itself. Registration ends by running the same sign-in silently.
 * The methods are coroutines whose frames can outlive the provider, so a `QPointer` has to be
 * checked after a suspension before members are touched again. State changes reach the router at
 * once and other listeners through a queued signal.
 */
#include "providers/session/auth_provider.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/wire_platform.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "providers/contacts_scope.h"
#include "providers/session/auth_provider_support.h"
#include "providers/session/session_media_caches.h"
#include "providers/session/session_notification_hooks.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/device_id_helper.h"
#include "services/account/token_manager.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/key_service.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

namespace tamrix {

using auth_detail::describe;
using auth_detail::isNetworkFailure;
using auth_detail::normalizedUser;
using auth_detail::rateLimitOf;
using mapread::textAt;

namespace {

const char* const kKeychainUnavailable =
    "Хранилище секретов недоступно (Secret Service). Проверьте, что служба связки ключей рабочего стола запущена и "
    "разблокирована, затем перезапустите программу.";
const char* const kNoKeys = "Криптографические ключи не найдены. Требуется регистрация.";
const char* const kSignatureRejected =
    "Сервер отклонил подпись аккаунта. Ключи на устройстве не совпадают с сервером. Восстановите корректный backup или "
    "выполните вход через QR.";
// Covers two cases: a verification reply that is not a JSON object, and one without a token while
// no token is held.
const char* const kBadVerifyReply = "Некорректный ответ сервера при verify-signature";

// The account slot's message key store comes from the service graph; its absence is a wiring
// fault, named at construction.
std::shared_ptr<EncryptionService> requiredEncryption(std::shared_ptr<EncryptionService> encryption) {
  // Thrown from the member initialiser list, so no provider ever exists with a null `_encryption`;
  // `_resetEncryptionRuntime` relies on that and dereferences it unchecked.
  if (!encryption) throw AppException(QStringLiteral("AuthProvider: не передан encryption"));
  return encryption;
}

}  // namespace

AuthProvider::AuthProvider(Services services, QObject* parent)
    : QObject(parent),
      _api(services.api),
      _keys(services.keys),
      _tokens(services.tokens),
      _profiles(services.profiles),
      _activeSlot(services.activeSlot),
      _deviceIds(services.deviceIds),
      _preferences(services.preferences),
      _clock(services.clock),
      _encryption(requiredEncryption(services.encryption)),
      _contacts(services.contacts),
      _notifications(services.notifications),
      _mediaCaches(services.mediaCaches),
      _remoteLogger(services.remoteLogger) {
  if (_mediaCaches) _mediaCaches->updateAvatarBaseUrl(_baseUrl());
}

AuthProvider::~AuthProvider() {
  // A deferred task must not fire into a destroyed provider. Entries are `QPointer`s, so a timer
  // that is already gone reads as null and is skipped.
  for (const auto& timer : _deferredTimers) {
    if (timer) timer->stop();
  }
}

QString AuthProvider::_baseUrl() const { return _api.baseUrl(); }

RouterAuthSnapshot AuthProvider::routerAuthSnapshot() const {
  return RouterAuthSnapshot{_hasKeys, _userId.value_or(QString()), hasSession(), _requiresDeviceLink};
}

void AuthProvider::installReauthenticationHook() {
  // The handler stays stored in the REST client, so it holds a guarded pointer instead of `this`.
  QPointer<AuthProvider> self(this);
  _api.setReauthHandler([self]() -> QCoro::Task<std::optional<QString>> {
    // The outer lambda is a plain function that returns a task, not a coroutine, so its capture is
    // not read after a suspension. With the provider gone, the captureless inner coroutine
    // supplies a task that yields no token.
    if (!self) return []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }();
    return self->reauthenticateSilently();
  });
}

// ---- change notification ----

void AuthProvider::_notifyListeners() {
  // Several calls in one event loop turn yield one `changed`: the first raises `_notifyScheduled`
  // and queues the signal, and later ones return here until it is delivered.
  if (_isDisposed || _notifyScheduled) return;
  _notifyScheduled = true;
  // With `this` as the context object, Qt drops the queued call if the provider is destroyed
  // first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Lowered before emitting, so a slot that changes state again can queue another
        // notification instead of losing it.
        _notifyScheduled = false;
        // Checked again because the provider may be disposed between queuing and delivery.
        if (!_isDisposed) Q_EMIT changed();
      },
      Qt::QueuedConnection);
}

void AuthProvider::_notifyRouterIfNeeded() {
  if (_isDisposed) return;
  _routerRefresh.update(routerAuthSnapshot());
}

void AuthProvider::_setRequiresDeviceLink(bool value) {
  if (_requiresDeviceLink == value) return;
  _requiresDeviceLink = value;
  _notifyRouterIfNeeded();
  _notifyListeners();
}

// ---- token installation and the account record ----

void AuthProvider::_installTokenInClients() {
  _api.setToken(_token);
  _remote().setAuthToken(_token);
  if (_mediaCaches) {
    QPointer<AuthProvider> self(this);
    // Reads `_token` at the time of each call, so the media caches follow later token changes
    // without being given a new provider. It yields none once the provider is gone.
    auto provider = [self]() -> std::optional<QString> { return self ? self->_token : std::nullopt; };
    _mediaCaches->updateMediaTokenProvider(provider);
    _mediaCaches->updateAvatarTokenProvider(provider);
    _mediaCaches->updateAvatarBaseUrl(_baseUrl());
  }
}

// Makes a new token current, then stores it. `_token` and the clients are updated before the first
// suspension, so requests sent while the save is pending already carry the new token. An exception
// from `saveTokenPair` reaches the caller with the new token already installed. Session readiness
// is lowered first, and this method does not raise it again.
QCoro::Task<void> AuthProvider::_applyAuthTokenUpdate(QString token, std::optional<QString> refreshToken,
                                                      bool resyncNotificationChannels) {
  QPointer<AuthProvider> self(this);
  _isSessionReady = false;
  _token = token;
  _installTokenInClients();
  co_await _tokens.saveTokenPair(token, refreshToken);
  if (!self) co_return;
  co_await _loadDeviceIdForNativeKeychainSync();
  if (!self) co_return;
  co_await _persistCurrentAccountSnapshot(token, refreshToken);
  if (!self) co_return;
  if (resyncNotificationChannels && _notifications) co_await _notifications->onAuthReady();
}

// A blank id and a failed read both end as none; the failure is only logged, so a token update
// goes on without a device id.
QCoro::Task<std::optional<QString>> AuthProvider::_loadDeviceIdForNativeKeychainSync() {
  try {
    const QString id = (co_await _deviceIds.getDeviceId()).trimmed();
    if (id.isEmpty()) co_return std::nullopt;
    co_return id;
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось синхронизировать deviceId в native keychain: %1")
            .arg(describe(e)));
  }
  co_return std::nullopt;
}

QCoro::Task<void> AuthProvider::_persistCurrentAccountSnapshot(std::optional<QString> token,
                                                               std::optional<QString> refreshToken) {
  // The account record is keyed by the trimmed, upper-case slot: " ab12 " becomes "AB12". With no
  // slot known there is nothing to key by, so nothing is written.
  const QString slot = _userId.value_or(QString()).trimmed().toUpper();
  if (slot.isEmpty()) co_return;
  try {
    // An absent token falls back to the one held. The refresh token has no such fallback and is
    // passed on as given, possibly none.
    const std::optional<QString> savedToken = token ? token : _token;
    const QString state = QString::fromLatin1(AccountProfileState::active);
    auto upserting = _profiles.upsertCurrentAccount(slot, _currentUser, savedToken, refreshToken, state);
    co_await upserting;
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral(
            "⚠️ Не удалось синхронизировать профиль аккаунта: %1")
            .arg(describe(e)));
  }
}

void AuthProvider::_persistAccountProfileInBackground(std::optional<QString> state) {
  if (!_userId || _userId->isEmpty()) return;
  // The lambda captures nothing and takes its data as parameters, because a coroutine's parameters
  // are copied into its frame while captures live in the closure, which dies when this method
  // returns.
  auto run = [](QPointer<AccountProfilesService> profiles, QString slot, std::optional<Json> user,
                std::optional<QString> token, std::optional<QString> state) -> QCoro::Task<void> {
    if (!profiles) co_return;
    try {
      co_await profiles->upsertCurrentAccount(slot, user, token, std::nullopt, state);
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral(
              "⚠️ Не удалось синхронизировать профиль аккаунта: %1")
              .arg(describe(e)));
    }
  };
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle. Errors have to be caught inside, as nobody awaits them here.
  run(QPointer<AccountProfilesService>(&_profiles), *_userId, _currentUser, _token, std::move(state));
}

void AuthProvider::_markRevokedInBackground(QString slotId) {
  // Same detached form as the profile update: parameters instead of captures and a guarded service
  // pointer. A failed mark is only logged, so the sign-in error remains the one the caller sees.
  auto run = [](QPointer<AccountProfilesService> profiles, QString slot) -> QCoro::Task<void> {
    if (!profiles) co_return;
    try {
      const QString reason = QStringLiteral("device_revoked");
      auto marking = profiles->markRevoked(slot, reason);
      co_await marking;
    } catch (const std::exception& e) {
      AppLogger::instance().w(
          QStringLiteral(
              "⚠️ Не удалось синхронизировать профиль аккаунта: %1")
              .arg(describe(e)));
    }
  };
  run(QPointer<AccountProfilesService>(&_profiles), std::move(slotId));
}

QCoro::Task<void> AuthProvider::_saveUserDataBestEffort(QString context, std::optional<Json> user) {
  if (!user) co_return;
  QPointer<AuthProvider> self(this);
  try {
    const QString text = QString::fromUtf8(dumpJson(*user));
    auto saving = _tokens.saveUserData(text);
    co_await saving;
  } catch (const std::exception& e) {
    const QString error = describe(e);
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось сохранить user_data (%1): %2").arg(context, error));
    // `_remote()` reads a member, so the remote report is skipped when the provider died during
    // the save; the local log needs no provider.
    if (self) {
      _remote().w(QStringLiteral("AUTH: saveUserData failed"), std::nullopt, std::nullopt,
                  Json{{"context", toStd(context)}, {"error", toStd(error)}});
    }
  }
}

// Contacts are optional and their failure is logged, not thrown, so a scope problem does not stop
// sign-in or registration.
QCoro::Task<void> AuthProvider::_applyContactsScopeFromAuth(std::optional<QString> slotId) {
  if (!_contacts) co_return;
  try {
    co_await _contacts->applyAuthUserScope(slotId);
  } catch (const std::exception& e) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Не удалось применить contacts scope: %1").arg(describe(e)));
  }
}

// Points the key cache at the given slot and drops what was cached. The switch comes first, so the
// invalidation is requested with the new slot already in place. An absent slot is normalised as an
// empty string.
void AuthProvider::_resetEncryptionRuntime(const QString& reason, const std::optional<QString>& slotId) {
  KeyCacheScope& scope = _encryption->keyCacheScope();
  scope.switchTo(TmxIdentityScope::normalizeSlotId(slotId.value_or(QString())));
  scope.invalidate(reason);
  _encryption->clearKeyCache(false);
}

// ---- sign-in ----

QCoro::Task<bool> AuthProvider::loginWithSignature() {
  // Guards public calls only. Silent sign-ins do not look at this flag and are merged through
  // `_inFlightLogin` instead.
  if (_loginInProgress) co_return false;
  _loginInProgress = true;
  QPointer<AuthProvider> self(this);
  try {
    const bool ok = co_await _loginWithSignatureInternal(false);
    if (self) _loginInProgress = false;
    co_return ok;
  } catch (...) {
    // The flag has to fall on failure as well, or each later public sign-in would return false at
    // once.
    if (self) _loginInProgress = false;
    throw;
  }
}

QCoro::Task<bool> AuthProvider::_loginWithSignatureInternal(bool silent) {
  QPointer<AuthProvider> self(this);
  auto start = [this, silent] { return _performLoginWithSignature(silent); };
  // The caller that starts the attempt leaves the loading state to `_performLoginWithSignature`.
  // Callers that arrive while it runs take the path below.
  if (!_inFlightLogin.inFlight()) {
    auto attempt = _inFlightLogin.run(start);
    const bool ok = co_await attempt;
    co_return ok;
  }
  _remote().w(QStringLiteral("AUTH: loginWithSignature joined existing attempt"), std::nullopt, std::nullopt,
              Json{{"silent", silent}});
  // A visible sign-in may join a silent attempt, which never touches `_isLoading`, so the joiner
  // raises the flag itself and lowers it afterwards.
  if (!silent && !_isLoading) {
    _isLoading = true;
    _notifyListeners();
  }
  bool ok = false;
  try {
    // Nothing suspends between the in-flight check and this call, so the attempt cannot have ended
    // in between and `run` joins it.
    auto attempt = _inFlightLogin.run(start);
    ok = co_await attempt;
  } catch (...) {
    if (self && !silent && _isLoading) {
      _isLoading = false;
      _notifyListeners();
    }
    throw;
  }
  // If the joined attempt was itself visible, it may have lowered the flag already; the check
  // avoids a needless second notification.
  if (self && !silent && _isLoading) {
    _isLoading = false;
    _notifyListeners();
  }
  co_return ok;
}

QCoro::Task<bool> AuthProvider::_performLoginWithSignature(bool silent) {
  QPointer<AuthProvider> self(this);
  // Taken before the attempt so that a revocation is recorded against the account known at the
  // start. It is empty on a first sign-in, and then no account is marked.
  const QString knownSlot = _userId.value_or(QString()).trimmed();
  _remote().i(QStringLiteral("AUTH: loginWithSignature started"));
  if (!silent) {
    _isLoading = true;
    _notifyListeners();
  }
  try {
    const bool ok = co_await _loginSteps(silent);
    co_return ok;
  } catch (const std::exception& e) {
    if (!self) throw;
    // Rate limiting is sorted out first and rethrown unchanged: it says nothing about the
    // signature or the device, so neither the device-link flag nor the account record is touched.
    if (const auto limit = rateLimitOf(e)) {
      AppLogger::instance().w(QStringLiteral("⏳ Лимит запросов при входе: %1").arg(limit->message()));
      _remote().w(QStringLiteral("AUTH: login rate-limited"), std::nullopt, std::nullopt,
                  Json{{"retryAfterSeconds", limit->retryAfterSeconds ? Json(*limit->retryAfterSeconds) : Json()},
                       {"bucket", limit->bucket ? Json(toStd(*limit->bucket)) : Json()},
                       {"endpoint", toStd(limit->endpoint)}});
      if (!silent) {
        _isLoading = false;
        _notifyListeners();
      }
      throw;
    }
    const QString text = describe(e);
    const QString lower = text.toLower();
    // Either the explicit phrase or status and word together count. "[401] Подпись не принята"
    // matches after lower-casing, while "[401] token expired" does not and is rethrown as it came.
    const bool signatureRejected =
        lower.contains(QStringLiteral("неверная подпись")) ||
        (lower.contains(QLatin1String("[401]")) && lower.contains(QStringLiteral("подпись")));
    const bool revoked = _isDeviceRevokedError(text);
    // A revoked device also needs linking again, so both errors raise the flag. The original text
    // is passed because the link check is case-sensitive.
    if (_isDeviceLinkRequiredError(text) || revoked) _setRequiresDeviceLink(true);
    if (revoked && !knownSlot.isEmpty()) _markRevokedInBackground(knownSlot);
    AppLogger::instance().e(QStringLiteral("❌ Ошибка входа с подписью"), text);
    if (!silent) {
      _isLoading = false;
      _notifyListeners();
    }
    if (signatureRejected) throw AppException(QString::fromUtf8(kSignatureRejected));
    throw;
  }
}

QCoro::Task<bool> AuthProvider::_loginSteps(bool silent) {
  QPointer<AuthProvider> self(this);
  const bool keysPresent = co_await _keys.hasKeys();
  if (!self) co_return false;
  if (!keysPresent) {
    // `hasKeys` is also false when the keyring cannot be opened. That case gets its own message,
    // since asking for registration would be wrong advice while the keys may still be stored.
    if (_keys.storageIssue() == KeyServiceStorageIssue::keychainUnavailable) {
      throw AppException(QString::fromUtf8(kKeychainUnavailable));
    }
    _remote().w(QStringLiteral("AUTH: No keys found, registration required"));
    throw AppException(QString::fromUtf8(kNoKeys));
  }
  co_await _keys.loadKeys();
  if (!self) co_return false;
  const std::optional<QString> slotId = co_await _keys.getUserId();
  if (!self) co_return false;
  _remote().i(QStringLiteral("AUTH: Keys loaded"), Json{{"userId", slotId ? Json(toStd(*slotId)) : Json()}});
  if (!slotId || slotId->isEmpty()) throw AppException(QStringLiteral("User ID не найден"));
  const QString slot = *slotId;

  // The active slot and contacts scope are switched before the first request, so they already
  // point at this account if the challenge or verification then fails.
  co_await _activeSlot.setActive(slot);
  if (!self) co_return false;
  co_await _applyContactsScopeFromAuth(slot);
  if (!self) co_return false;

  const QString challenge = co_await _requestChallengeForAuth(slot);
  if (!self) co_return false;
  const QString deviceId = co_await _deviceIds.getDeviceId();
  if (!self) co_return false;
  const QString deviceName = co_await _deviceIds.getDeviceName();
  if (!self) co_return false;
  const Json response = co_await _verifySignatureWithNetworkRetry(challenge, deviceId, deviceName, slot);
  if (!self) co_return false;

  // An empty token string counts as no token. If the reply brings none but "abc" is already held,
  // sign-in continues with "abc" and the token update below is skipped.
  std::optional<QString> newToken = textAt(response, "token");
  if (newToken && newToken->isEmpty()) newToken.reset();
  // A reply that grants nothing while no token is held is not a sign-in.
  if (!newToken && (!_token || _token->isEmpty())) throw AppException(QString::fromUtf8(kBadVerifyReply));
  std::optional<QString> newRefresh = textAt(response, "refresh_token");
  if (newRefresh && newRefresh->isEmpty()) newRefresh.reset();

  _currentUser = normalizedUser(response.value("user", Json()));
  // Set before the token update, because the account snapshot taken there reads `_userId` and
  // writes nothing while it is empty.
  _userId = slot;
  _hasKeys = true;
  _isAuthenticated = true;
  _resetEncryptionRuntime(QStringLiteral("login_with_signature"), slot);
  _remote().setUserId(slot);
  _remote().i(QStringLiteral("AUTH: Login successful"), Json{{"userId", toStd(slot)}});

  if (newToken) {
    co_await _applyAuthTokenUpdate(*newToken, newRefresh);
    if (!self) co_return false;
  }
  const QString context = QStringLiteral("loginWithSignature");
  auto saving = _saveUserDataBestEffort(context, _currentUser);
  co_await saving;
  if (!self) co_return false;
  // Needed for a reply without a new token, where `_applyAuthTokenUpdate` and the snapshot inside
  // it were skipped.
  co_await _persistCurrentAccountSnapshot(_token);
  if (!self) co_return false;
  _setRequiresDeviceLink(false);
  co_await _postAuthSetup();
  if (!self) co_return false;
  _persistAccountProfileInBackground(QString::fromLatin1(AccountProfileState::active));
  // A silent run leaves the loading flag to whoever owns it; `registerWithKeys`, for one, keeps it
  // raised across this sign-in.
  if (!silent) _isLoading = false;
  // Called explicitly because `_setRequiresDeviceLink(false)` returns early when the flag was
  // already down, although the user, keys or session may have changed.
  _notifyRouterIfNeeded();
  if (!silent) _notifyListeners();
  co_return true;
}

QCoro::Task<QString> AuthProvider::_requestChallengeForAuth(QString slot) {
  QPointer<AuthProvider> self(this);
  Json response;
  Json body = Json::object();
  body["user_id"] = toStd(slot);
  try {
    // No retry below the session: its own retry fetches a fresh challenge.
    const QString endpoint = QStringLiteral("/auth/challenge");
    auto asking = _api.post(endpoint, body);
    response = co_await asking;
  } catch (const std::exception& e) {
    // The classification is a member call, so it needs a live provider; otherwise the original
    // error goes on unchanged.
    if (self && _isTransientAuthNetworkError(e)) {
      throw AppException(QStringLiteral("Обрыв сети при запросе challenge. Повторите вход."));
    }
    throw;
  }
  const QString challenge = textAt(response, "challenge").value_or(QString());
  if (challenge.isEmpty()) throw AppException(QStringLiteral("Сервер не вернул challenge"));
  co_return challenge;
}

QCoro::Task<Json> AuthProvider::_verifySignatureOnce(QString challenge, QString deviceId, QString deviceName,
                                                     QString slot) {
  QPointer<AuthProvider> self(this);
  const std::optional<QString> signature = co_await _keys.sign(challenge);
  // The null value is only a placeholder for a vanished provider. The callers test their own guard
  // before reading the result.
  if (!self) co_return Json();
  if (!signature) throw AppException(QStringLiteral("Не удалось подписать challenge"));
  Json body = Json::object();
  body["user_id"] = toStd(slot);
  body["challenge"] = toStd(challenge);
  body["signature"] = toStd(*signature);
  body["device_id"] = toStd(deviceId);
  body["device_name"] = toStd(deviceName);
  body["device_type"] = wire::kClientPlatform;
  // Sent once: a signed challenge is good for one verification, and the session's retry signs a
  // fresh one.
  const QString endpoint = QStringLiteral("/auth/verify-signature");
  auto verifying = _api.post(endpoint, body);
  const Json response = co_await verifying;
  // Lets `_loginSteps` read fields from the reply knowing it is an object.
  if (!response.is_object()) throw AppException(QString::fromUtf8(kBadVerifyReply));
  co_return response;
}

// Verifies once and, after a transient network error only, once more with a new challenge. Any
// other error leaves at once, as does a failure to fetch that challenge. The strings are taken by
// value because the second try needs them after several suspensions.
QCoro::Task<Json> AuthProvider::_verifySignatureWithNetworkRetry(QString challenge, QString deviceId,
                                                                 QString deviceName, QString slot) {
  QPointer<AuthProvider> self(this);
  QString firstError;
  try {
    const Json response = co_await _verifySignatureOnce(challenge, deviceId, deviceName, slot);
    co_return response;
  } catch (const std::exception& e) {
    if (!self || !_isTransientAuthNetworkError(e)) throw;
    // C++ forbids `co_await` inside a catch handler, so the error text is carried out and the
    // retry happens after the block.
    firstError = describe(e);
  }
  AppLogger::instance().w(QStringLiteral(
      "⚠️ AUTH: Сетевой обрыв на verify-signature, повторяем с новым challenge"));
  _remote().w(QStringLiteral("AUTH: verify-signature network failure, retrying with fresh challenge"), std::nullopt,
              std::nullopt, Json{{"userId", toStd(slot)}, {"error", toStd(firstError)}});
  const QString fresh = co_await _requestChallengeForAuth(slot);
  if (!self) co_return Json();
  try {
    const Json response = co_await _verifySignatureOnce(fresh, deviceId, deviceName, slot);
    co_return response;
  } catch (const std::exception& e) {
    if (!self || !_isTransientAuthNetworkError(e)) throw;
    _remote().e(QStringLiteral("AUTH: verify-signature failed after retry"), describe(e), std::nullopt,
                Json{{"userId", toStd(slot)}});
  }
  // Reached only when the second verification also failed with a transient network error.
  throw AppException(QStringLiteral("Обрыв сети во время авторизации. Повторите вход."));
}

// Decides whether an error is worth a retry: by type first, then by text. The text is lower-cased
// to fit the markers, so "Operation timed out" counts, while a signature refusal with none of
// these phrases does not.
bool AuthProvider::_isTransientAuthNetworkError(const std::exception& error) const {
  if (isNetworkFailure(error)) return true;
  const QString text = describe(error).toLower();
  static const char* const markers[] = {"software caused connection abort",
                                        "connection abort",
                                        "failed host lookup",
                                        "no address associated",
                                        "socketexception",
                                        "timed out"};
  for (const char* marker : markers) {
    if (text.contains(QLatin1String(marker))) return true;
  }
  // Kept out of the table because `QLatin1String` would misread the UTF-8 bytes of Cyrillic text.
  return text.contains(QStringLiteral("сервер недоступен"));
}

// Compares case-sensitively, unlike the revocation check below, so it must be given the original
// error text; a lower-cased copy would miss the Russian phrases.
bool AuthProvider::_isDeviceLinkRequiredError(const QString& text) {
  return text.contains(QStringLiteral("Устройство не привязано")) ||
         text.contains(QStringLiteral("Подключите устройство")) || text.contains(QLatin1String("device not linked"));
}

bool AuthProvider::_isDeviceRevokedError(const QString& text) {
  const QString lower = text.toLower();
  return lower.contains(QLatin1String("device revoked")) || lower.contains(QStringLiteral("устройство отозвано")) ||
         lower.contains(QLatin1String("session_revoked"));
}

QCoro::Task<std::optional<QString>> AuthProvider::reauthenticateSilently() {
  QPointer<AuthProvider> self(this);
  try {
    const bool ok = co_await _loginWithSignatureInternal(true);
    // A copy: the task must not move the session's own token out.
    std::optional<QString> token = ok && self ? _token : std::nullopt;
    co_return token;
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

// ---- registration ----

QCoro::Task<bool> AuthProvider::registerWithKeys() {
  QPointer<AuthProvider> self(this);
  _remote().i(QStringLiteral("AUTH: registerWithKeys started"), Json{{"displayName", nullptr}});
  _isLoading = true;
  _notifyListeners();
  try {
    // The new pair must exist before the request, which carries its public key, and before the
    // sign-in at the end, which signs with it.
    co_await _keys.generateKeyPair();
    if (!self) co_return false;
    const std::optional<QString> publicKey = co_await _keys.getPublicKeyBase64();
    if (!self) co_return false;
    if (!publicKey) throw AppException(QStringLiteral("Не удалось получить публичный ключ"));
    const QString deviceId = co_await _deviceIds.getDeviceId();
    if (!self) co_return false;
    const QString deviceName = co_await _deviceIds.getDeviceName();
    if (!self) co_return false;
    Json body = Json::object();
    body["public_key"] = toStd(*publicKey);
    body["display_name"] = nullptr;
    body["device_id"] = toStd(deviceId);
    body["device_name"] = toStd(deviceName);
    body["device_type"] = wire::kClientPlatform;
    const QString endpoint = QStringLiteral("/auth/register-key");
    auto registering = _api.post(endpoint, body);
    const Json response = co_await registering;
    if (!self) co_return false;

    // The id is accepted under either name, `user_id` first. A reply holding only `slot_id` "A1"
    // gives slot "A1"; if both are missing or empty, registration fails.
    QString slot = textAt(response, "user_id").value_or(QString());
    if (slot.isEmpty()) slot = textAt(response, "slot_id").value_or(QString());
    if (slot.isEmpty()) throw AppException(QStringLiteral("Сервер не вернул ID пользователя"));

    // Must precede the sign-in below, as `_loginSteps` takes the slot from the key service and not
    // from `_userId`.
    co_await _keys.saveUserId(slot);
    if (!self) co_return false;
    _userId = slot;
    co_await _activeSlot.setActive(slot);
    if (!self) co_return false;
    co_await _applyContactsScopeFromAuth(slot);
    if (!self) co_return false;
    // From here the account counts as registered even if the sign-in fails: the handler at the end
    // resets only the loading flag, not the keys flag or the slot.
    _hasKeys = true;
    _remote().setUserId(slot);
    _remote().i(QStringLiteral("AUTH: Registration successful"), Json{{"userId", toStd(slot)}});

    _currentUser = normalizedUser(response.value("user", Json()));
    const QString context = QStringLiteral("registerWithKeys");
    auto saving = _saveUserDataBestEffort(context, _currentUser);
    co_await saving;
    if (!self) co_return false;

    // Raised before the sign-in so that it is already in force during the setup the sign-in runs.
    // This method lowers it again only when that sign-in throws.
    _allowRsaKeyGeneration = true;
    try {
      // Silent, because this method already holds the loading flag and lowers it itself on success
      // and on failure.
      co_await _loginWithSignatureInternal(true);
    } catch (...) {
      if (self) _allowRsaKeyGeneration = false;
      throw;
    }
    if (!self) co_return false;
    _isLoading = false;
    _notifyRouterIfNeeded();
    _notifyListeners();
    co_return true;
  } catch (const std::exception& e) {
    if (!self) throw;
    AppLogger::instance().e(QStringLiteral("❌ Ошибка регистрации"), describe(e));
    _isLoading = false;
    _notifyListeners();
    throw;
  }
}

}  // namespace tamrix
