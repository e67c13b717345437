#pragma once

#include "core/async_fifo_mutex.h"
#include "core/errors/app_exception.h"
#include "platform/secure_store/secure_store.h"

#include <QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <set>

namespace tamrix {

// Why a secret-store operation failed, as printed in the issue log lines.
enum class SecureStorageIssueReason { keychainDuplicateItem, keychainUnavailable, keychainLocked, unknown };

// "keychainDuplicateItem", ...: the value's name.
QString secureStorageIssueReasonName(SecureStorageIssueReason reason);

// A secret-store operation that could not be completed; carries what the backend reported.
class SecureStorageException : public AppException {
public:
  explicit SecureStorageException(platform::SecureStoreError error);

  const platform::SecureStoreError& error() const { return _error; }
  SecureStorageIssueReason reason() const;
  QString toString() const override;

private:
  platform::SecureStoreError _error;
};

// The one gateway of the program to the system's secret store. Every secret (session tokens, the
// user record, sign-in and encryption keys, saved accounts) is read and written through it.
//
// All operations of the process run one after another in submission order, so a read never sees
// half of a write and two writes of one key end with the later value. Items are text values under
// text keys. Items left in the legacy store are moved into the primary one when they are read.
// The backend's duplicate-item, locked and unavailable errors are classified and logged, and a
// write that collides with an existing item is repaired.
class SecureStorageService : public QObject {
  Q_OBJECT
public:
  // The service names under which the items live in the system store.
  static constexpr const char* kServiceName = "com.tamrix.app";
  static constexpr const char* kLegacyServiceName = "com.tamrix.app.legacy";
  // Only looked up by `healthCheck`; never written.
  static constexpr const char* kHealthCheckKey = "__tamrix_secure_storage_healthcheck__";
  // Where the names of the stored items are kept for backends that cannot enumerate their items.
  static constexpr const char* kIndexKey = "__tamrix_secure_storage_index__";

  explicit SecureStorageService(platform::SecureStore& store, QString service = QLatin1String(kServiceName),
                                QString legacyService = QLatin1String(kLegacyServiceName), QObject* parent = nullptr);
  ~SecureStorageService() override;

  // The value under `key`, or nullopt when there is none or the store failed (logged).
  QCoro::Task<std::optional<QString>> read(QString key);
  // Like `read`, but a store that could not answer throws `SecureStorageException` instead of
  // reading as "no value" (key stores must tell a locked store from a missing key).
  QCoro::Task<std::optional<QString>> readChecked(QString key);
  // Stores `value` under `key`. Throws `SecureStorageException` when the store refused it.
  QCoro::Task<void> write(QString key, QString value);
  // Every stored item (with `includeLegacy`, legacy items are moved in; stored values win). Never
  // throws: what could be read is returned.
  QCoro::Task<QMap<QString, QString>> readAll(bool includeLegacy = false);
  // The stored items whose names `wanted` accepts, the others left unread (a start need not read
  // the contact book to take the account's keys). Never throws: what could be read is returned.
  QCoro::Task<QMap<QString, QString>> readMatching(std::function<bool(const QString&)> wanted);
  // Deletes the item under `key` (absent is fine). Throws `SecureStorageException` on failure.
  QCoro::Task<void> remove(QString key);
  // True when the store answered a lookup.
  QCoro::Task<bool> healthCheck();
  // Start-up hook kept for the desktop: nothing to change in the access rules of stored items.
  QCoro::Task<void> migrateAccessibilityIfNeeded();

  // Classification of backend errors. Accepts the system keychain's status codes and texts as well
  // as the desktop secret service's error codes.
  static SecureStorageIssueReason classifyIssue(const platform::SecureStoreError& error);
  static bool isDuplicateItemError(const platform::SecureStoreError& error);
  static bool isKeychainUnavailableError(const platform::SecureStoreError& error);
  static bool isKeychainLockedError(const platform::SecureStoreError& error);
  // The store cannot be used by this build at all (missing entitlement, no secret service).
  static bool isMissingEntitlementError(const platform::SecureStoreError& error);
  // The store will not take the item whatever is tried now, so a caller that keeps a fallback copy
  // should: the store is unusable here (a missing entitlement; no secret service, or one that
  // cannot do what is asked) or the item collides with one it cannot replace. A locked store is
  // not one: it takes the item once unlocked.
  static bool isStoreRefusal(const platform::SecureStoreError& error);
  // The text form of a backend error as written into log lines.
  static QString errorText(const platform::SecureStoreError& error);

private:
  // Serial chain: every public operation holds the turn while it runs (`_turn`).
  QCoro::Task<std::optional<QString>> _read(QString key, bool reportFailure);
  QCoro::Task<void> _write(QString key, QString value);
  QCoro::Task<QMap<QString, QString>> _readAll(bool includeLegacy);
  QCoro::Task<QMap<QString, QString>> _readMatching(std::function<bool(const QString&)> wanted);
  QCoro::Task<void> _remove(QString key);
  QCoro::Task<bool> _healthCheck();

  QCoro::Task<void> _writeDataStorageUpsert(QString key, QString value);

  // Store access that throws `SecureStorageException` and keeps the item index up to date.
  // The delete-and-write-again steps after a duplicate-item refusal; throws when no write succeeds.
  QCoro::Task<void> _repairDuplicate(QString key, QString value);
  QCoro::Task<std::optional<QString>> _storeRead(QString service, QString key);
  QCoro::Task<void> _storeWrite(QString service, QString key, QString value);
  QCoro::Task<void> _storeDelete(QString service, QString key);
  QCoro::Task<QMap<QString, QString>> _storeReadAll(QString service);
  QCoro::Task<void> _storeDeleteAll(QString service);
  QCoro::Task<QStringList> _storeKeys(QString service);
  QCoro::Task<void> _updateIndex(QString service, QString key, bool present);

  static void _recordIssue(const QString& op, const QString& key, const QString& recovery,
                           const std::optional<platform::SecureStoreError>& error, const QString& fallbackText = {});

  platform::SecureStore& _store;
  QString _service;
  QString _legacyService;
  // Waiters go on from the event loop while the service lives; the turn passes straight to the
  // next operation.
  AsyncFifoMutex _turn{this};
  // Item names per service, loaded from the index item on first use.
  QMap<QString, std::set<QString>> _index;
};

}  // namespace tamrix
