/*
 * Puts a serial layer with a primary and a legacy service over one platform::SecureStore. A public
 * operation that touches the store waits for `_turn`, then runs its underscore-named counterpart,
 * which must not call a public operation again, since that would wait for the turn it already
 * holds. The counterparts reach the store mostly through the `_store...` helpers, which turn a
 * failed result into SecureStorageException and keep `_index` in step for backends that cannot
 * list their items. Writes go to the primary service and then clear the legacy copy, while `_read`
 * falls back to the legacy one. Failures are classified by code and message before they are
 * logged.
 */
#include "services/storage/secure_storage_service.h"

#include "core/json.h"
#include "logging/logger.h"
#include "platform/secure_store/keychain_secure_store.h"

namespace tamrix {
namespace {

using platform::KeychainSecureStore;
using platform::SecureStoreError;

// These two names are kept out of key listings and out of the index. Without that, the index item
// would show up as a secret in `_storeReadAll` and would be deleted along with the others by
// `_storeDeleteAll`.
bool isReservedKey(const QString& key) {
  return key == QLatin1String(SecureStorageService::kIndexKey) ||
         key == QLatin1String(SecureStorageService::kHealthCheckKey);
}

// What the classification looks at: the code as text, the message and the details, lower-cased.
struct ErrorFacts {
  QString code;
  QString message;
  QString details;
};

// The message is lower-cased here, so the phrases the classifiers search for must be written in
// lower case or they never match. The code becomes decimal text, -25308 giving "-25308".
ErrorFacts factsOf(const SecureStoreError& error) {
  return ErrorFacts{QString::number(error.code).trimmed().toLower(), error.message.toLower(), QString()};
}

}  // namespace

QString secureStorageIssueReasonName(SecureStorageIssueReason reason) {
  switch (reason) {
    case SecureStorageIssueReason::keychainDuplicateItem:
      return QStringLiteral("keychainDuplicateItem");
    case SecureStorageIssueReason::keychainUnavailable:
      return QStringLiteral("keychainUnavailable");
    case SecureStorageIssueReason::keychainLocked:
      return QStringLiteral("keychainLocked");
    case SecureStorageIssueReason::unknown:
      return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new reason is added without a name.
  return QStringLiteral("unknown");
}

// The base class is initialised before `_error`, so `errorText` still reads the intact error
// before it is moved into the member.
SecureStorageException::SecureStorageException(SecureStoreError error)
    : AppException(SecureStorageService::errorText(error)), _error(std::move(error)) {}

// Worked out from the stored error at each call, so it always agrees with `classifyIssue`.
SecureStorageIssueReason SecureStorageException::reason() const { return SecureStorageService::classifyIssue(_error); }

QString SecureStorageException::toString() const { return SecureStorageService::errorText(_error); }

// The store is kept by reference and must outlive the service. The two service names must differ:
// with equal names `_write` would store a value and then delete it again as the legacy copy.
SecureStorageService::SecureStorageService(platform::SecureStore& store, QString service, QString legacyService,
                                           QObject* parent)
    : QObject(parent), _store(store), _service(std::move(service)), _legacyService(std::move(legacyService)) {}

SecureStorageService::~SecureStorageService() = default;

// ---- public operations: one turn of the serial chain each ----
//
// Throughout this service awaited tasks are named locals and values are returned from locals: GCC 12
// mishandles temporaries inside `co_return co_await ...` and inside awaited expressions that throw.

// Waits for the turn and gives it back when the operation ends, however it ends.
#define TAMRIX_HOLD_TURN() \
  co_await _turn.lock();   \
  AsyncFifoMutex::Guard held(_turn)

// Keys and values are taken by value throughout, because the coroutine may wait long for its turn
// and a reference to the caller's string could dangle by then. The false passed to `_read` makes a
// store failure come back as nullopt.
QCoro::Task<std::optional<QString>> SecureStorageService::read(QString key) {
  TAMRIX_HOLD_TURN();
  auto task = _read(std::move(key), false);
  auto value = co_await task;
  co_return value;
}

// Takes the same path as `read`, including the move of a legacy value; only the ending after a
// store failure differs.
QCoro::Task<std::optional<QString>> SecureStorageService::readChecked(QString key) {
  TAMRIX_HOLD_TURN();
  auto task = _read(std::move(key), true);
  auto value = co_await task;
  co_return value;
}

QCoro::Task<void> SecureStorageService::write(QString key, QString value) {
  TAMRIX_HOLD_TURN();
  co_await _write(std::move(key), std::move(value));
}

QCoro::Task<QMap<QString, QString>> SecureStorageService::readAll(bool includeLegacy) {
  TAMRIX_HOLD_TURN();
  auto task = _readAll(includeLegacy);
  auto items = co_await task;
  co_return items;
}

QCoro::Task<QMap<QString, QString>> SecureStorageService::readMatching(std::function<bool(const QString&)> wanted) {
  TAMRIX_HOLD_TURN();
  auto task = _readMatching(std::move(wanted));
  auto items = co_await task;
  co_return items;
}

QCoro::Task<void> SecureStorageService::remove(QString key) {
  TAMRIX_HOLD_TURN();
  co_await _remove(std::move(key));
}

QCoro::Task<bool> SecureStorageService::healthCheck() {
  TAMRIX_HOLD_TURN();
  auto task = _healthCheck();
  const bool healthy = co_await task;
  co_return healthy;
}

#undef TAMRIX_HOLD_TURN

// Needs no turn, as it touches neither the store nor the index. The co_return is what makes the
// function a coroutine.
QCoro::Task<void> SecureStorageService::migrateAccessibilityIfNeeded() {
  AppLogger::instance().d(QStringLiteral("🔐 KEYCHAIN_ACL: entry isIOS=false"));
  co_return;
}

// ---- the operations themselves (called with the turn held; never take the turn again) ----

QCoro::Task<std::optional<QString>> SecureStorageService::_read(QString key, bool reportFailure) {
  // Stays true when the store answered "no value"; only a failed read clears it. The migration
  // below depends on telling these two apart.
  bool primaryAnswered = true;
  std::optional<SecureStoreError> primaryError;
  try {
    auto value = co_await _storeRead(_service, key);
    if (value) co_return value;
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("read"), key, QStringLiteral("try_legacy_migrate"), e.error());
    primaryAnswered = false;
    primaryError = e.error();
  }
  std::optional<SecureStoreError> legacyError;
  bool legacyAbsent = false;
  try {
    auto legacy = co_await _storeRead(_legacyService, key);
    if (legacy) {
      // Only move the old copy when the primary store said it has no value: after a failed read
      // the primary store may well hold a newer value that the old copy must not overwrite.
      if (primaryAnswered) {
        // The write comes first, so when it throws, the delete after it is not reached.
        co_await _writeDataStorageUpsert(key, *legacy);
        co_await _storeDelete(_legacyService, key);
      }
      co_return legacy;
    }
    legacyAbsent = true;
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("read"), key, QStringLiteral("legacy_migrate_failed"), e.error());
    legacyError = e.error();
  }
  // Past this line at least one error is set: either the legacy lookup threw and filled
  // `legacyError`, or it found nothing and `primaryError` is set. That makes the dereference in
  // the throw below valid. For example, a locked primary with an empty legacy store makes
  // `readChecked` throw the primary's error, while `read` gives nullopt.
  if (legacyAbsent && !primaryError) co_return std::nullopt;
  // "No value" is an answer only when both stores gave it.
  if (reportFailure) throw SecureStorageException(primaryError ? *primaryError : *legacyError);
  co_return std::nullopt;
}

// The legacy copy goes only after the new value is stored. A failed legacy delete is just logged,
// because reads ask the primary service first and find the new value there.
QCoro::Task<void> SecureStorageService::_write(QString key, QString value) {
  co_await _writeDataStorageUpsert(key, value);
  try {
    co_await _storeDelete(_legacyService, key);
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("write"), key, QStringLiteral("ignore_legacy_delete"), e.error());
  }
}

// Tries a plain write first and starts the repair only for a duplicate-item error; any other error
// is logged and passed on, leaving the stored item alone.
QCoro::Task<void> SecureStorageService::_writeDataStorageUpsert(QString key, QString value) {
  const QString op = QStringLiteral("write");
  // Carries the error out of the handler, since co_await is not allowed inside a catch block. The
  // same reason holds for `failure` below and for `second` in `_repairDuplicate`.
  SecureStoreError first;
  try {
    co_await _storeWrite(_service, key, value);
    co_return;
  } catch (const SecureStorageException& e) {
    if (!isDuplicateItemError(e.error())) {
      _recordIssue(op, key, QStringLiteral("abort_write"), e.error());
      throw;
    }
    first = e.error();
  }
  _recordIssue(op, key, QStringLiteral("retry_upsert"), first);
  // The repair deletes before it writes again: the value held now is kept aside and put back
  // when no write succeeds, so a failed repair never loses the secret.
  std::optional<QString> previous;
  try {
    previous = co_await _storeRead(_service, key);
  } catch (const SecureStorageException&) {
  }
  std::exception_ptr failure;
  try {
    co_await _repairDuplicate(key, value);
    co_return;
  } catch (const SecureStorageException&) {
    failure = std::current_exception();
  }
  // Empty when the earlier read failed or found nothing; there is then no value to put back.
  if (previous) {
    try {
      co_await _storeWrite(_service, key, *previous);
    } catch (const SecureStorageException& e) {
      // Only logged, so that the caller still receives the error of the repair and not that of the
      // restore.
      AppLogger::instance().w(QStringLiteral("⚠️ SecureStorage could not restore \"%1\" after a failed repair: %2")
                                  .arg(key, errorText(e.error())));
    }
  }
  // Always holds an exception here, because a successful repair has already returned.
  std::rethrow_exception(failure);
}

// Deletes, writes, and on a second duplicate error deletes and writes once more. Together with the
// first attempt in `_writeDataStorageUpsert`, the new value is written at most three times.
QCoro::Task<void> SecureStorageService::_repairDuplicate(QString key, QString value) {
  const QString op = QStringLiteral("write");
  try {
    co_await _storeDelete(_service, key);
  } catch (const SecureStorageException& e) {
    // Not fatal: the write that follows decides whether the repair worked.
    AppLogger::instance().w(QStringLiteral("⚠️ SecureStorage delete before upsert failed for \"%1\": %2")
                                .arg(key, errorText(e.error())));
  }
  try {
    co_await _storeDelete(_legacyService, key);
  } catch (const SecureStorageException&) {
  }

  SecureStoreError second;
  try {
    co_await _storeWrite(_service, key, value);
    co_return;
  } catch (const SecureStorageException& e) {
    if (!isDuplicateItemError(e.error())) {
      _recordIssue(op, key, QStringLiteral("abort_write"), e.error());
      throw;
    }
    second = e.error();
  }
  _recordIssue(op, key, QStringLiteral("hard_cleanup_retry"), second);
  try {
    co_await _storeDelete(_service, key);
  } catch (const SecureStorageException&) {
  }
  try {
    co_await _storeDelete(_legacyService, key);
  } catch (const SecureStorageException&) {
  }
  // Stands outside any try, so its error of whatever kind reaches `_writeDataStorageUpsert`, which
  // then restores the previous value.
  co_await _storeWrite(_service, key, value);
}

QCoro::Task<QMap<QString, QString>> SecureStorageService::_readAll(bool includeLegacy) {
  QMap<QString, QString> result;
  bool primaryAnswered = true;
  try {
    // `_storeReadAll` throws on the first failure, so `primaryAnswered` stays true only when the
    // listing and every single read succeeded.
    result = co_await _storeReadAll(_service);
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("readAll"), QString(), QStringLiteral("try_legacy_migrate"), e.error());
    primaryAnswered = false;
  }
  if (!includeLegacy) co_return result;

  QMap<QString, QString> legacy;
  try {
    legacy = co_await _storeReadAll(_legacyService);
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("readAll"), QString(), QStringLiteral("legacy_read_all_failed"), e.error());
    co_return result;
  }
  try {
    for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) {
      // The primary value wins. With a=1 in the primary and a=0, b=2 in the legacy store, the
      // result is a=1, b=2, and only b is written over.
      if (result.contains(it.key())) continue;
      result.insert(it.key(), it.value());
      // As in `read`: old copies move only over items the primary store reported absent.
      if (primaryAnswered) co_await _writeDataStorageUpsert(it.key(), it.value());
    }
    // Runs after the whole loop, so an upsert that throws skips it. It also drops legacy copies
    // that lost to a primary value, such as a=0 above.
    if (primaryAnswered) co_await _storeDeleteAll(_legacyService);
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("readAll"), QString(), QStringLiteral("legacy_migration_failed"), e.error());
  }
  co_return result;
}

// Looks at the primary service only and moves nothing. `wanted` must hold a callable, as calling
// an empty std::function throws an exception this catch does not take.
QCoro::Task<QMap<QString, QString>> SecureStorageService::_readMatching(std::function<bool(const QString&)> wanted) {
  QMap<QString, QString> result;
  try {
    const QStringList keys = co_await _storeKeys(_service);
    for (const auto& key : keys) {
      if (!wanted(key)) continue;
      auto value = co_await _storeRead(_service, key);
      if (value) result.insert(key, *value);
    }
  } catch (const SecureStorageException& e) {
    // The try surrounds the loop, so the first failure ends the reading and the items collected
    // before it are returned.
    _recordIssue(QStringLiteral("readAll"), QString(), QStringLiteral("read_matching_failed"), e.error());
  }
  co_return result;
}

QCoro::Task<void> SecureStorageService::_remove(QString key) {
  try {
    co_await _storeDelete(_service, key);
  } catch (const SecureStorageException& e) {
    // A duplicate-item error does not stop the removal: the legacy copy is still deleted. Any
    // other error is thrown before the legacy store is touched.
    if (isDuplicateItemError(e.error())) {
      _recordIssue(QStringLiteral("delete"), key, QStringLiteral("ignore_duplicate_delete"), e.error());
    } else {
      _recordIssue(QStringLiteral("delete"), key, QStringLiteral("abort_delete"), e.error());
      throw;
    }
  }
  try {
    // Needed even after the primary delete succeeded, since a legacy copy left behind would be
    // moved back in by the next `_read`.
    co_await _storeDelete(_legacyService, key);
  } catch (const SecureStorageException& e) {
    _recordIssue(QStringLiteral("delete"), key, QStringLiteral("ignore_legacy_delete"), e.error());
  }
}

QCoro::Task<bool> SecureStorageService::_healthCheck() {
  const QString item = QLatin1String(kHealthCheckKey);
  // Asks the store directly, because `_storeRead` would turn a failure into an exception. The item
  // is not expected to exist: an answer of "no value" counts as healthy too.
  auto reading = _store.read(_service, item);
  auto result = co_await reading;
  if (result.ok()) co_return true;
  _recordIssue(QStringLiteral("healthCheck"), QLatin1String(kHealthCheckKey),
               QStringLiteral("check_macos_signing_entitlements"), result.error);
  co_return false;
}

// ---- store access ----

QCoro::Task<std::optional<QString>> SecureStorageService::_storeRead(QString service, QString key) {
  auto result = co_await _store.read(service, key);
  if (!result.ok()) throw SecureStorageException(*result.error);
  co_return result.value;
}

// The index follows only after the store accepted the item, so a refused write adds no name.
// `_updateIndex` logs store errors of its own instead of throwing them, so they do not make a
// completed write look failed.
QCoro::Task<void> SecureStorageService::_storeWrite(QString service, QString key, QString value) {
  auto result = co_await _store.write(service, key, value);
  if (!result.ok()) throw SecureStorageException(*result.error);
  co_await _updateIndex(service, key, true);
}

QCoro::Task<void> SecureStorageService::_storeDelete(QString service, QString key) {
  auto result = co_await _store.remove(service, key);
  if (!result.ok()) throw SecureStorageException(*result.error);
  co_await _updateIndex(service, key, false);
}

// Gets the names from the backend when it can list them, otherwise from the index item, which is
// loaded once per service and then served from `_index`.
QCoro::Task<QStringList> SecureStorageService::_storeKeys(QString service) {
  QStringList keys;
  if (_store.canListAccounts()) {
    auto listed = co_await _store.accounts(service);
    if (!listed.ok()) throw SecureStorageException(*listed.error);
    keys = listed.accounts;
  } else {
    if (!_index.contains(service)) {
      const QString indexItem = QLatin1String(kIndexKey);
      // When this throws, `_index` gets no entry for the service, so the next call tries to load
      // it again. An absent index item gives an empty set.
      auto reading = _storeRead(service, indexItem);
      auto stored = co_await reading;
      std::set<QString> names;
      if (stored) {
        const auto parsed = parseJson(stored->toUtf8());
        if (parsed && parsed->is_array()) {
          for (const auto& name : *parsed) {
            // Array elements that are not text are skipped.
            if (auto text = jsonString(name)) names.insert(*text);
          }
        }
      }
      _index.insert(service, std::move(names));
    }
    for (const auto& name : _index.value(service)) keys.push_back(name);
  }
  keys.removeIf([](const QString& key) { return isReservedKey(key); });
  co_return keys;
}

QCoro::Task<QMap<QString, QString>> SecureStorageService::_storeReadAll(QString service) {
  QMap<QString, QString> items;
  const QStringList keys = co_await _storeKeys(service);
  for (const auto& key : keys) {
    auto value = co_await _storeRead(service, key);
    // A listed name may have no item behind it; such a name is left out.
    if (value) items.insert(key, *value);
  }
  co_return items;
}

QCoro::Task<void> SecureStorageService::_storeDeleteAll(QString service) {
  // The loop needs this separate list, because `_storeDelete` takes names out of `_index` while it
  // runs. The first failed delete throws and leaves the remaining items in place.
  const QStringList keys = co_await _storeKeys(service);
  for (const auto& key : keys) co_await _storeDelete(service, key);
}

QCoro::Task<void> SecureStorageService::_updateIndex(QString service, QString key, bool present) {
  if (_store.canListAccounts() || isReservedKey(key)) co_return;
  try {
    // Called for its side effect of filling `_index`; the returned list is not needed.
    if (!_index.contains(service)) (void)co_await _storeKeys(service);
  } catch (const SecureStorageException& e) {
    // Without the stored index a new one would forget every other name: leave it as it is.
    AppLogger::instance().w(QStringLiteral("⚠️ SecureStorage index read failed: %1").arg(errorText(e.error())));
    co_return;
  }
  auto& names = _index[service];
  // True only when the set really changed. With names a and b, writing b again gives false and
  // saves rewriting the index item, while deleting b gives true.
  const bool changed = present ? names.insert(key).second : names.erase(key) > 0;
  if (!changed) co_return;
  Json list = Json::array();
  for (const auto& name : names) list.push_back(toStd(name));
  const QString indexItem = QLatin1String(kIndexKey);
  const QString text = QString::fromUtf8(dumpJson(list));
  // Goes straight to the store, as the index item must not be recorded in the index itself.
  auto writing = _store.write(service, indexItem, text);
  auto result = co_await writing;
  if (!result.ok()) {
    // Only logged, since the write or delete of the item itself has already succeeded.
    AppLogger::instance().w(
        QStringLiteral("⚠️ SecureStorage index write failed: %1").arg(errorText(*result.error)));
  }
}

// ---- classification and logging ----

bool SecureStorageService::isDuplicateItemError(const SecureStoreError& error) {
  const auto f = factsOf(error);
  return f.code == QLatin1String("-25299") || f.code == QLatin1String("errsecduplicateitem") ||
         f.message.contains(QLatin1String("-25299")) ||
         f.message.contains(QLatin1String("already exists in the keychain")) ||
         f.details.contains(QLatin1String("-25299")) ||
         f.details.contains(QLatin1String("already exists in the keychain"));
}

// Covers two kinds of backend: the keychain's code and texts first, then the codes of
// KeychainSecureStore.
bool SecureStorageService::isKeychainUnavailableError(const SecureStoreError& error) {
  const auto f = factsOf(error);
  if (f.code == QLatin1String("-34018") || f.code == QLatin1String("errsecmissingentitlement") ||
      f.message.contains(QLatin1String("-34018")) || f.message.contains(QLatin1String("required entitlement")) ||
      f.details.contains(QLatin1String("-34018"))) {
    return true;
  }
  // The desktop secret service is missing or cannot do what is asked: the store is unusable.
  return error.code == KeychainSecureStore::noBackendAvailable || error.code == KeychainSecureStore::notImplemented;
}

// A denied access counts as locked too, so `isStoreRefusal` answers false for it.
bool SecureStorageService::isKeychainLockedError(const SecureStoreError& error) {
  const auto f = factsOf(error);
  if (f.code == QLatin1String("-25308") || f.code == QLatin1String("-25320")) return true;
  const QString joined = f.message + QLatin1Char(' ') + f.details;
  if (joined.contains(QLatin1String("user interaction is not allowed")) ||
      joined.contains(QLatin1String("keychain is locked")) || joined.contains(QLatin1String("dark wake"))) {
    return true;
  }
  // The secret service's collection stayed locked (the unlock prompt was refused or not possible).
  return error.code == KeychainSecureStore::accessDeniedByUser || error.code == KeychainSecureStore::accessDenied;
}

// The first match wins. An error whose message holds both "-25299" and "keychain is locked" is
// reported as a duplicate item, and `_writeDataStorageUpsert` starts its repair for it.
SecureStorageIssueReason SecureStorageService::classifyIssue(const SecureStoreError& error) {
  if (isDuplicateItemError(error)) return SecureStorageIssueReason::keychainDuplicateItem;
  if (isKeychainUnavailableError(error)) return SecureStorageIssueReason::keychainUnavailable;
  if (isKeychainLockedError(error)) return SecureStorageIssueReason::keychainLocked;
  return SecureStorageIssueReason::unknown;
}

// Independent of the order in `classifyIssue`: an error that mentions both "-25299" and "-34018"
// is a duplicate there and still gives true here.
bool SecureStorageService::isMissingEntitlementError(const SecureStoreError& error) {
  const QString code = QString::number(error.code);
  if (code.contains(QLatin1String("-34018")) || error.message.contains(QLatin1String("-34018")) ||
      error.message.toLower().contains(QLatin1String("required entitlement"))) {
    return true;
  }
  return error.code == KeychainSecureStore::noBackendAvailable || error.code == KeychainSecureStore::notImplemented;
}

// An error of unknown reason gives false, like a locked store.
bool SecureStorageService::isStoreRefusal(const SecureStoreError& error) {
  const SecureStorageIssueReason reason = classifyIssue(error);
  return reason == SecureStorageIssueReason::keychainDuplicateItem ||
         reason == SecureStorageIssueReason::keychainUnavailable;
}

QString SecureStorageService::errorText(const SecureStoreError& error) {
  // Both values go into one `arg` call, so a "%1" inside the message is left as it is. Code -25308
  // with message "locked" gives "SecureStoreError(-25308, locked)".
  return QStringLiteral("SecureStoreError(%1, %2)").arg(QString::number(error.code), error.message);
}

void SecureStorageService::_recordIssue(const QString& op, const QString& key, const QString& recovery,
                                        const std::optional<SecureStoreError>& error, const QString& fallbackText) {
  // Without an error the reason is unknown and `fallbackText` takes the place of the error text.
  const SecureStorageIssueReason reason = error ? classifyIssue(*error) : SecureStorageIssueReason::unknown;
  const QString text = error ? errorText(*error) : fallbackText;
  // The line names the key but not its value, which is not passed in. Operations over many items
  // pass an empty key, shown as "-".
  AppLogger::instance().w(
      QStringLiteral("⚠️ SecureStorage issue: op=%1 reason=SecureStorageIssueReason.%2 key=%3 "
                     "recovery=%4 error=%5")
          .arg(op, secureStorageIssueReasonName(reason), key.isEmpty() ? QStringLiteral("-") : key, recovery, text));
}

}  // namespace tamrix
