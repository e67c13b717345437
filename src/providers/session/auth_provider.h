#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "providers/session/router_auth_state.h"
#include "services/realtime/realtime_handler.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class AccountProfilesService;
class ActiveSlot;
class ApiService;
class Clock;
class ClockTimer;
class ContactsScope;
class DeviceIdHelper;
class EncryptionService;
class KeyService;
class RemoteLoggerService;
class SessionMediaCaches;
class SessionNotificationHooks;
class RealtimeChannel;
class TokenManager;

// How a check of the held token ended.
enum class TokenCheckOutcome { verified, rateLimited, rejected };

// The client's session: the access token, the signed-in user and the account's slot id, and the
// account protocols with the server (challenge-response sign-in with the device's Ed25519 key,
// registration, restore at start-up, token check and refresh, adopted sessions, sign-out).
// Observable: `changed` is coalesced to one per turn of the event loop; the router's refresh fires
// at once, but only when one of its four values changed.
class AuthProvider : public QObject, public RouterAuthState {
  Q_OBJECT
public:
  struct Services {
    ApiService& api;
    KeyService& keys;
    TokenManager& tokens;
    AccountProfilesService& profiles;
    ActiveSlot& activeSlot;
    DeviceIdHelper& deviceIds;
    platform::Preferences& preferences;
    Clock& clock;
    // The remote log the session's steps are reported to (the process's one).
    RemoteLoggerService& remoteLogger;
    // Required: the account slot's message key store (the process services' one).
    std::shared_ptr<EncryptionService> encryption = nullptr;
    ContactsScope* contacts = nullptr;
    SessionNotificationHooks* notifications = nullptr;
    SessionMediaCaches* mediaCaches = nullptr;
  };

  static constexpr int kDeferredDelayMs = 500;
  static constexpr const char* kCurrentUserIdPref = "current_user_id";
  static constexpr const char* kCurrentUserDisplayNamePref = "current_user_display_name";
  static constexpr const char* kLastKeyGenerationPref = "last_key_generation_date";
  static constexpr const char* kOnboardingCompletedPref = "onboarding_completed";

  explicit AuthProvider(Services services, QObject* parent = nullptr);
  ~AuthProvider() override;

  // ---- state ----
  const std::optional<QString>& token() const { return _token; }
  const std::optional<Json>& currentUser() const { return _currentUser; }
  const std::optional<QString>& userId() const { return _userId; }
  bool isAuthenticated() const { return _isAuthenticated; }
  bool isSessionReady() const { return _isSessionReady; }
  bool isLoading() const { return _isLoading; }
  bool hasKeys() const { return _hasKeys; }
  bool requiresDeviceLink() const { return _requiresDeviceLink; }
  bool allowRsaKeyGeneration() const { return _allowRsaKeyGeneration; }
  bool hasSession() const { return _token.has_value() && _currentUser.has_value(); }
  int accountSwitchEpoch() const { return _accountSwitchEpoch; }
  bool isDisposed() const { return _isDisposed; }
  // The numeric server id of the signed-in user.
  std::optional<int64_t> numericUserId() const;
  std::optional<int64_t> postgresUserId() const;
  int pendingDeferredTasks() const { return static_cast<int>(_deferredTimers.size()); }

  RouterAuthSnapshot routerAuthSnapshot() const override;
  RouterRefreshNotifier& routerRefreshNotifier() override { return _routerRefresh; }

  // Set by the application right after the chat service is built.
  void setChatService(RealtimeChannel* chatService) { _chatService = chatService; }
  // The main window's notification service takes the session's notification hooks over.
  void setNotificationHooks(SessionNotificationHooks* notifications) { _notifications = notifications; }
  // Hands `reauthenticateSilently` to the REST client as its expired-token hook.
  void installReauthenticationHook();

  // ---- sign-in and registration ----
  // False at once when another public sign-in runs.
  QCoro::Task<bool> loginWithSignature();
  // The new token, or none; never throws.
  QCoro::Task<std::optional<QString>> reauthenticateSilently();
  QCoro::Task<bool> registerWithKeys();

  // ---- restore, check, refresh, adopt ----
  QCoro::Task<void> initializeKeys();
  // True only when the server accepted the token (a rate-limited check is not a verification).
  QCoro::Task<bool> verifyToken();
  QCoro::Task<TokenCheckOutcome> checkToken();
  // Concurrent callers share one request: refresh tokens rotate, and a second use would revoke
  // the session.
  QCoro::Task<bool> refreshToken();
  QCoro::Task<void> applyJwtSession(QString token, std::optional<Json> user);
  QCoro::Task<void> ensureLinkedUserId();

  // ---- user state ----
  QCoro::Task<void> updateUser(Json user);
  QCoro::Task<void> refreshUserProfile();
  std::optional<QString> resolveAvatarReference(const Json& map) const;

  // ---- session end ----
  void markAccountSwitched();
  QCoro::Task<void> logout();
  QCoro::Task<void> fullReset();
  QCoro::Task<void> restartSessionKeepingKeys(bool clearPersistedTokens = true);
  // What made the last restart fail (logged, not thrown), none when it went through.
  const std::optional<QString>& lastRestartFailure() const { return _lastRestartFailure; }
  void dispose();

Q_SIGNALS:
  // Coalesced listener notification: any of the state above may have changed.
  void changed();
  void accountSwitchEpochChanged(int epoch);

private:
  // shared steps
  void _notifyListeners();
  void _notifyRouterIfNeeded();
  void _setRequiresDeviceLink(bool value);
  QCoro::Task<void> _applyAuthTokenUpdate(QString token, std::optional<QString> refreshToken = std::nullopt,
                                          bool resyncNotificationChannels = false);
  void _installTokenInClients();
  QCoro::Task<void> _persistCurrentAccountSnapshot(std::optional<QString> token,
                                                   std::optional<QString> refreshToken = std::nullopt);
  void _persistAccountProfileInBackground(std::optional<QString> state = std::nullopt);
  QCoro::Task<void> _saveUserDataBestEffort(QString context, std::optional<Json> user);
  QCoro::Task<void> _applyContactsScopeFromAuth(std::optional<QString> slotId);
  void _resetEncryptionRuntime(const QString& reason, const std::optional<QString>& slotId);
  QCoro::Task<std::optional<QString>> _loadDeviceIdForNativeKeychainSync();
  void _markRevokedInBackground(QString slotId);

  // sign-in
  QCoro::Task<bool> _loginWithSignatureInternal(bool silent);
  QCoro::Task<bool> _performLoginWithSignature(bool silent);
  QCoro::Task<bool> _loginSteps(bool silent);
  QCoro::Task<QString> _requestChallengeForAuth(QString slot);
  QCoro::Task<Json> _verifySignatureOnce(QString challenge, QString deviceId, QString deviceName, QString slot);
  QCoro::Task<Json> _verifySignatureWithNetworkRetry(QString challenge, QString deviceId, QString deviceName,
                                                     QString slot);
  bool _isTransientAuthNetworkError(const std::exception& error) const;
  static bool _isDeviceLinkRequiredError(const QString& text);
  static bool _isDeviceRevokedError(const QString& text);

  // session setup
  QCoro::Task<void> _postAuthSetup();
  ClockTimer* _scheduleDeferred(std::function<void()> task);
  void _runRealtimeTask();
  void _attachRealtimeHandlers();
  void _detachRealtimeHandlers();
  QCoro::Task<void> _ensureEncryptionKeys();
  QCoro::Task<void> _registerEncryptionDevice(QString publicKey, QString privateKey, bool generated);
  void _handleUserUpdate(const Json& event);
  void _handleAvatarUpdated(const Json& event);
  void _cacheOwnAvatar(const std::optional<Json>& user);
  void _updateUserInBackground(Json user);
  void _clearSessionFields();

  // refresh
  QCoro::Task<bool> _refreshTokenInBackground();
  void _startBackgroundRefresh();

  RemoteLoggerService& _remote() const { return _remoteLogger; }
  QString _baseUrl() const;

  ApiService& _api;
  KeyService& _keys;
  TokenManager& _tokens;
  AccountProfilesService& _profiles;
  ActiveSlot& _activeSlot;
  DeviceIdHelper& _deviceIds;
  platform::Preferences& _preferences;
  Clock& _clock;
  std::shared_ptr<EncryptionService> _encryption;
  ContactsScope* _contacts;
  SessionNotificationHooks* _notifications;
  SessionMediaCaches* _mediaCaches;
  RemoteLoggerService& _remoteLogger;
  RealtimeChannel* _chatService = nullptr;

  std::optional<QString> _token;
  std::optional<Json> _currentUser;
  std::optional<QString> _userId;
  bool _isAuthenticated = false;
  bool _isSessionReady = false;
  bool _isLoading = false;
  bool _hasKeys = false;
  bool _requiresDeviceLink = false;
  bool _allowRsaKeyGeneration = false;

  bool _loginInProgress = false;
  SingleFlight<bool> _inFlightLogin;
  SingleFlight<bool> _inFlightRefresh;
  QList<QPointer<ClockTimer>> _deferredTimers;
  RouterRefreshNotifier _routerRefresh;
  int _accountSwitchEpoch = 0;
  bool _notifyScheduled = false;
  bool _isDisposed = false;
  RealtimeHandler _userUpdateHandler;
  RealtimeHandler _avatarUpdateHandler;
  std::optional<QString> _lastRestartFailure;
};

}  // namespace tamrix
