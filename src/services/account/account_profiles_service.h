#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class BoxStore;
class Preferences;
}  // namespace platform
class ActiveSlot;
class Clock;
class KeyCacheScope;
class SecureStorageService;
class TokenManager;

// The states of a saved account.
struct AccountProfileState {
  static constexpr const char* active = "active";
  static constexpr const char* loggedOut = "logged_out";
  static constexpr const char* revoked = "revoked";
  static bool isValid(const QString& state);
};

// A saved account as lists show it.
struct AccountProfileMeta {
  QString slotId;  // as stored
  QString displayName;
  QDateTime updatedAt;
  QString state;  // normalised
  std::optional<int64_t> linkedUserId;
  bool isActive() const { return state == QLatin1String(AccountProfileState::active); }
  bool operator==(const AccountProfileMeta&) const = default;
};

// What it takes to talk to the server as a saved account.
struct AccountAuthContext {
  QString slotId;  // as stored
  QString token;
  std::optional<QString> refreshToken;
  bool operator==(const AccountAuthContext&) const = default;
};

// The accounts saved on this installation, one record per account slot: state, display name,
// numeric user id, and in one secure item per account the secrets needed to return to it without
// signing in again (a copy of the account's secure items, its user record and its tokens).
// Records live in the preference "account_profiles_v1"; secrets never leave secure storage, and
// plain copies left by earlier versions are moved into it and deleted.
class AccountProfilesService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kAccountsPref = "account_profiles_v1";
  static constexpr const char* kSecretItemPrefix = "account_profiles_secure_v1_";
  static constexpr const char* kFallbackPrefix = "secure_fallback_";
  static constexpr const char* kDegradedMarkerPref = "secure_fallback_degraded_at";

  // `keyScope`: the encryption caches a switch empties and points at the new slot.
  AccountProfilesService(platform::Preferences& preferences, SecureStorageService& storage, TokenManager& tokens,
                         ActiveSlot& activeSlot, KeyCacheScope& keyScope, Clock& clock, QObject* parent = nullptr);

  // The store of the per-account boxes that removal deletes; none leaves boxes alone.
  void setBoxStore(platform::BoxStore* store) { _boxStore = store; }

  // Incremented after every write of the record list.
  int changeCounter() const { return _changeCounter; }

  // Latest `updatedAt` first.
  QCoro::Task<QList<AccountProfileMeta>> getAccounts();
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts();
  // The slot of the most recent active account with this numeric user id; none for ids below 1.
  QCoro::Task<std::optional<QString>> resolveActiveSlotByUserId(int64_t userId);
  QCoro::Task<std::optional<QString>> resolveActiveSlotByLinkedUserId(int64_t userId) {
    return resolveActiveSlotByUserId(userId);
  }
  // Active accounts that have a token, in record order.
  QCoro::Task<QList<AccountAuthContext>> getActiveAuthContexts();

  // Saves the installed account under `slotId`: false (nothing written) when the slot is blank or
  // a required key item (sign-in key pair, slot id) is missing. Missing arguments are taken from
  // the token store; a missing state keeps the stored one. Throws when a store write fails.
  QCoro::Task<bool> upsertCurrentAccount(QString slotId, std::optional<Json> user = std::nullopt,
                                         std::optional<QString> token = std::nullopt,
                                         std::optional<QString> refreshToken = std::nullopt,
                                         std::optional<QString> state = std::nullopt);
  // True when a record was changed (here and below).
  QCoro::Task<bool> setAccountState(QString slotId, QString state, QString reason);
  QCoro::Task<bool> markRevoked(QString slotId, QString reason);
  QCoro::Task<bool> markLoggedOut(QString slotId);
  QCoro::Task<bool> updateAccountToken(QString slotId, QString token);
  QCoro::Task<bool> renameAccount(QString slotId, QString displayName);

  QCoro::Task<void> setActiveSlotId(std::optional<QString> slotId);
  std::optional<QString> getActiveSlotId() const;

  // ---- switching and removal ----

  // The session's own operations, handed in by the caller.
  using LoginCallback = std::function<QCoro::Task<bool>()>;
  using RestartCallback = std::function<QCoro::Task<void>(bool clearPersistedTokens)>;
  using VerifyCallback = std::function<QCoro::Task<bool>()>;
  static constexpr int kVerifyLimitMs = 6000;
  static constexpr int kLoginLimitMs = 8000;
  // The per-account boxes, `{SLOT}` standing for the slot id.
  static QStringList perSlotBoxNames(const QString& normalizedSlot);

  // Replaces the installed account with the saved `slotId` and restarts the session on it: true
  // when the session now runs on it. Refusals (no record, revoked, no saved secrets, the account
  // being left could not be saved) change nothing; a failing secure write throws.
  QCoro::Task<bool> switchToAccount(QString slotId, LoginCallback loginWithSignature,
                                    RestartCallback restartSessionKeepingKeys, VerifyCallback verifyToken);
  // Deletes the saved account from this installation (record, saved secrets, its boxes; and its
  // installed secrets and tokens when it is the installed one). True when a record was removed.
  QCoro::Task<bool> removeAccount(QString slotId);

  // ---- building blocks for switching and removing accounts ----

  // The record list (objects only, in order); legacy secrets found in records are moved out.
  QCoro::Task<Json> readAccountsRaw();
  void writeAccountsRaw(const Json& list);
  // The account's secret item as an object (empty when missing or unreadable).
  QCoro::Task<Json> readAccountSecrets(QString slotId);
  QCoro::Task<void> writeAccountSecrets(QString slotId, Json secrets);
  QCoro::Task<void> deleteAccountSecrets(QString slotId);
  // The slot id of the installed sign-in keys.
  QCoro::Task<std::optional<QString>> readWithFallbackKey();
  // Writes one secure item (empty values are skipped); a store this build cannot use is tolerated.
  QCoro::Task<void> writeSecureWithFallback(QString item, QString value);
  QCoro::Task<void> clearSecureWithFallback(QStringList items);
  // Deletes every item of the contacts' keys and the RSA key history.
  QCoro::Task<void> clearPrefixedSecureWithFallback();
  // The copy of the installed account's secure items that a saved account keeps.
  QCoro::Task<Json> collectSecureSnapshot();

  static QString normalizeSlot(const QString& slotId);
  static QString normalizeState(const std::optional<QString>& state);
  static QString secretItemKey(const QString& normalizedSlot);
  static QString fallbackKey(const QString& item);
  // The local time in the stored form ("2024-05-01T10:00:00.123").
  static QString timestampText(const QDateTime& time);
  // A stored time, or 1970-01-01 00:00 local time when absent or unparsable.
  static QDateTime parseTimestamp(const Json& value);
  static std::optional<QString> pickMostRecentActiveSlot(const Json& list);
  static std::optional<int64_t> resolveLinkedUserIdFromAccount(const Json& record);

Q_SIGNALS:
  void changeCounterChanged(int changeCounter);
  // An account's record and secrets are gone; per-account caches outside the boxes follow.
  void accountRemoved(const QString& slotId);

private:
  QCoro::Task<Json> _accountSecrets(QString slot, Json record);
  static int _findRecord(const Json& list, const QString& slot);
  void _removePref(const QString& key);
  QString _now() const;
  QCoro::Task<void> _purgeActiveRuntimeCredentials();
  void _purgeRemovedAccountArtifacts(const QString& slot);
  void _deletePerSlotBoxes(const QString& slot);

  platform::Preferences& _preferences;
  SecureStorageService& _storage;
  TokenManager& _tokens;
  ActiveSlot& _activeSlot;
  KeyCacheScope& _keyScope;
  Clock& _clock;
  platform::BoxStore* _boxStore = nullptr;
  int _changeCounter = 0;
};

}  // namespace tamrix
