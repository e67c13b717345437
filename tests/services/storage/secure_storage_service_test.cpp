/*
 * Checks how SecureStorageService reads, writes, deletes and lists secrets over a platform store
 * that can fail, and what it logs while recovering. Most tests use a MemorySecureStore: poke and
 * peek set and inspect items behind the service's back, and injectFailure queues errors for the
 * next calls of one operation. Queued failures are used up in order, so their number decides how
 * far a recovery gets. SlowStore adds delays to show that operations run one after another, and
 * the last test repeats the basic round trip over a real Secret Service on the session bus.
 */
#include "services/storage/secure_storage_service.h"

#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "support/event_loop.h"
#include "support/log_capture.h"

#include <QCoroTimer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>
#include <QUuid>

#include <gtest/gtest.h>

namespace secure_storage_service_test {

using namespace std::chrono_literals;
using tamrix::SecureStorageException;
using tamrix::SecureStorageIssueReason;
using tamrix::SecureStorageService;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::SecureStoreError;
using tamrix::testing::LogCapture;
using tamrix::testing::runTask;
using Op = MemorySecureStore::Operation;

namespace {

const QString kPrimary = SecureStorageService::kServiceName;
const QString kLegacy = SecureStorageService::kLegacyServiceName;

// The arguments go into one arg() call, which replaces all markers in a single pass; chained calls
// could also replace a marker that occurs in an inserted error text.
QString issueLine(const QString& op, const QString& reason, const QString& key, const QString& recovery,
                  const QString& error) {
  // The logger adds one blank after every warning text.
  return QStringLiteral(
             "⚠️ SecureStorage issue: op=%1 reason=SecureStorageIssueReason.%2 key=%3 recovery=%4 error=%5 ")
      .arg(op, reason, key, recovery, error);
}

// Members are built in this order and destroyed in reverse: the store must exist before the
// service that works on it and must outlive it.
class SecureStorageTest : public ::testing::Test {
protected:
  MemorySecureStore store;
  SecureStorageService storage{store};
  LogCapture logs;
};

// A legacy-only item is moved, not copied: after the read it is in the primary service and gone
// from the legacy one. Neither the move nor a missing key may cause a warning.
TEST_F(SecureStorageTest, ReadMovesALegacyOnlyItemAndAbsentItemsAreQuiet) {
  store.poke(kLegacy, "token", "old");
  EXPECT_EQ(runTask(storage.read("token")), QString("old"));
  EXPECT_EQ(store.peek(kPrimary, "token"), QString("old"));
  EXPECT_EQ(store.peek(kLegacy, "token"), std::nullopt);

  EXPECT_EQ(runTask(storage.read("nothing")), std::nullopt);
  EXPECT_TRUE(logs.warnings().isEmpty()) << logs.warnings().join('\n').toStdString();
}

TEST_F(SecureStorageTest, AFailedPrimaryReadNeverLetsALegacyCopyOverwriteIt) {
  store.poke(kPrimary, "key", "new");
  store.poke(kLegacy, "key", "stale");
  // The single failure is used up by the primary read, which comes first; the legacy read that
  // follows succeeds and returns "stale". Migrating that value as usual would replace "new", so a
  // primary read that failed must not be treated like one that found nothing.
  store.injectFailure(Op::read, {-25308, "User interaction is not allowed."});
  EXPECT_EQ(runTask(storage.read("key")), QString("stale"));
  EXPECT_EQ(store.peek(kPrimary, "key"), QString("new"));
  EXPECT_EQ(logs.warnings(), QStringList{issueLine("read", "keychainLocked", "key", "try_legacy_migrate",
                                                   "SecureStoreError(-25308, User interaction is not allowed.)")});
  // Once the store answers again the stored value is what is read.
  EXPECT_EQ(runTask(storage.read("key")), QString("new"));
}

TEST_F(SecureStorageTest, DuplicateItemWritesAreRepaired) {
  // One refused write: the service logs it, retries and succeeds, so the caller sees no error.
  store.injectFailure(Op::write, {-25299, "The specified item already exists in the keychain."});
  runTask(storage.write("k", "v1"));
  EXPECT_EQ(store.peek(kPrimary, "k"), QString("v1"));
  EXPECT_EQ(logs.warnings(),
            QStringList{issueLine("write", "keychainDuplicateItem", "k", "retry_upsert",
                                  "SecureStoreError(-25299, The specified item already exists in the keychain.)")});

  logs.clear();
  // Two refusals in a row lead to the second recovery step, and the third write stores v2. Each
  // refusal that is followed by a retry logs one line.
  store.injectFailure(Op::write, {-25299, "dup"}, 2);
  runTask(storage.write("k", "v2"));
  EXPECT_EQ(store.peek(kPrimary, "k"), QString("v2"));
  ASSERT_EQ(logs.warnings().size(), 2);
  EXPECT_TRUE(logs.warnings()[0].contains("recovery=retry_upsert"));
  EXPECT_TRUE(logs.warnings()[1].contains("recovery=hard_cleanup_retry"));

  // The third attempt's failure is the caller's, without another issue line.
  logs.clear();
  store.injectFailure(Op::write, {-25299, "dup"}, 3);
  EXPECT_THROW(runTask(storage.write("k", "v3")), SecureStorageException);
  EXPECT_EQ(logs.warnings().size(), 2);
}

TEST_F(SecureStorageTest, AFailedRepairKeepsTheValueItDeleted) {
  // Each case lists the errors that the writes of one storage.write call meet. A repair deletes
  // the old item before writing again, so a failure after that point would lose the old value
  // unless it is put back.
  struct Case {
    const char* name;
    std::vector<SecureStoreError> writeFailures;  // the upsert's writes, in order
  };
  const std::vector<Case> cases = {
      {"the write after the delete is refused", {{-25299, "dup"}, {-25308, "locked"}}},
      {"every write collides", {{-25299, "dup"}, {-25299, "dup"}, {-25299, "dup"}}},
      {"the last write is refused", {{-25299, "dup"}, {-25299, "dup"}, {-34018, "entitlement"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.poke(kPrimary, "refresh_token", "kept");
    // Each call queues one error. The list has to be used up by the service's own attempts: the
    // write that restores the old value needs a working store, and a leftover error would fall
    // into the next case.
    for (const auto& error : c.writeFailures) store.injectFailure(Op::write, error);
    EXPECT_THROW(runTask(storage.write("refresh_token", "new")), SecureStorageException);
    EXPECT_EQ(store.peek(kPrimary, "refresh_token"), QString("kept"));
    // Reading through the service as well shows that the restored item is usable by callers, not
    // just present in the store.
    EXPECT_EQ(runTask(storage.read("refresh_token")), QString("kept"));
  }
}

TEST_F(SecureStorageTest, OtherWriteAndDeleteFailuresReachTheCaller) {
  store.injectFailure(Op::write, {-34018, "A required entitlement isn't present."});
  // A plain try block is used because the reason inside the exception is checked too; FAIL()
  // leaves the test if nothing is thrown.
  try {
    runTask(storage.write("k", "v"));
    FAIL() << "write should fail";
  } catch (const SecureStorageException& e) {
    EXPECT_EQ(e.reason(), SecureStorageIssueReason::keychainUnavailable);
  }
  // value(0) gives an empty string when there is no warning, so a missing line fails the check
  // instead of indexing out of range.
  EXPECT_TRUE(logs.warnings().value(0).contains(
      "reason=SecureStorageIssueReason.keychainUnavailable key=k recovery=abort_write"));

  store.poke(kPrimary, "k", "v");
  logs.clear();
  store.injectFailure(Op::remove, {-25299, "dup"});
  runTask(storage.remove("k"));  // a duplicate answer to a delete is only logged
  EXPECT_TRUE(logs.warnings().value(0).contains("key=k recovery=ignore_duplicate_delete"));
  // Sets the item again so that the next check does not depend on what the ignored delete left
  // behind.
  store.poke(kPrimary, "k", "v");
  store.injectFailure(Op::remove, {-25308, "locked"});
  EXPECT_THROW(runTask(storage.remove("k")), SecureStorageException);
  // The log was not cleared after the duplicate answer, so this warning is the second one, at
  // index 1.
  EXPECT_TRUE(
      logs.warnings().value(1).contains("reason=SecureStorageIssueReason.keychainLocked key=k recovery=abort_delete"));
  EXPECT_EQ(store.peek(kPrimary, "k"), QString("v"));
}

TEST_F(SecureStorageTest, ReadAllWithLegacyKeepsPrimaryValuesAndEmptiesTheLegacyStore) {
  store.poke(kPrimary, "a", "primary");
  store.poke(kLegacy, "a", "legacy");
  store.poke(kLegacy, "b", "only legacy");
  // Without the argument only primary items are returned, and the legacy items stay where they are
  // for the next call.
  EXPECT_EQ(runTask(storage.readAll()), (QMap<QString, QString>{{"a", "primary"}}));
  EXPECT_EQ(runTask(storage.readAll(true)), (QMap<QString, QString>{{"a", "primary"}, {"b", "only legacy"}}));
  EXPECT_EQ(store.peek(kPrimary, "a"), QString("primary"));
  EXPECT_EQ(store.peek(kPrimary, "b"), QString("only legacy"));
  // The legacy "a" is deleted although its value was not used, since the primary service already
  // had that key.
  EXPECT_EQ(store.peek(kLegacy, "a"), std::nullopt);
  EXPECT_EQ(store.peek(kLegacy, "b"), std::nullopt);
}

TEST_F(SecureStorageTest, HealthCheckTellsWhetherTheStoreAnswers) {
  EXPECT_TRUE(runTask(storage.healthCheck()));
  store.injectFailure(Op::read, {-34018, "missing entitlement"});
  EXPECT_FALSE(runTask(storage.healthCheck()));
  EXPECT_EQ(logs.warnings(), QStringList{issueLine(
                                 "healthCheck", "keychainUnavailable", "__tamrix_secure_storage_healthcheck__",
                                 "check_macos_signing_entitlements", "SecureStoreError(-34018, missing entitlement)")});
  // The check's own key must not remain among the stored items.
  EXPECT_EQ(store.peek(kPrimary, SecureStorageService::kHealthCheckKey), std::nullopt);
}

// When the store cannot list its accounts, the service keeps the names in an index item inside the
// store. A second service object on the same store must find them there, without "a", which was
// removed, and without the index item itself.
TEST(SecureStorageIndex, StoresThatCannotListStillReadAllItemsAcrossRestarts) {
  MemorySecureStore store;
  store.setListable(false);
  {
    SecureStorageService storage(store);
    runTask(storage.write("a", "1"));
    runTask(storage.write("b", "2"));
    runTask(storage.write("c", "3"));
    runTask(storage.remove("a"));
    EXPECT_EQ(runTask(storage.readAll()), (QMap<QString, QString>{{"b", "2"}, {"c", "3"}}));
  }
  SecureStorageService restarted(store);
  EXPECT_EQ(runTask(restarted.readAll()), (QMap<QString, QString>{{"b", "2"}, {"c", "3"}}));
  // The store must not even be asked for a list, since it said that it cannot give one.
  EXPECT_EQ(store.callCount(Op::list), 0);
}

// A store whose operations finish after a delay each, in the order the delays say.
class SlowStore final : public tamrix::platform::SecureStore {
public:
  // One delay is taken per read, write or remove, in the order the calls reach the store; when the
  // queue is empty the delay is 0.
  std::deque<int> delaysMs;
  MemorySecureStore inner;

  // The strings are taken by value because the coroutine still needs them after the pause, when a
  // reference to the caller's string could be dangling.
  QCoro::Task<tamrix::platform::SecureReadResult> read(QString s, QString a) override {
    co_await pause(nextDelay());
    auto running = inner.read(s, a);
    auto result = co_await running;
    co_return result;
  }
  QCoro::Task<tamrix::platform::SecureWriteResult> write(QString s, QString a, QString v) override {
    co_await pause(nextDelay());
    auto running = inner.write(s, a, v);
    auto result = co_await running;
    co_return result;
  }
  QCoro::Task<tamrix::platform::SecureWriteResult> remove(QString s, QString a) override {
    co_await pause(nextDelay());
    auto running = inner.remove(s, a);
    auto result = co_await running;
    co_return result;
  }
  bool canListAccounts() const override { return true; }
  QCoro::Task<tamrix::platform::SecureListResult> accounts(QString s) override {
    auto listing = inner.accounts(s);
    auto result = co_await listing;
    co_return result;
  }

private:
  int nextDelay() {
    if (delaysMs.empty()) return 0;
    int d = delaysMs.front();
    delaysMs.pop_front();
    return d;
  }
  // The timer is a local of the coroutine, so it lives in the coroutine's frame and stays alive
  // while the wait is suspended.
  static QCoro::Task<void> pause(int ms) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(ms);
    co_await timer;
  }
};

TEST(SecureStorageChain, OperationsFinishInSubmissionOrder) {
  SlowStore store;
  // The first write would finish last if both ran at once.
  store.delaysMs = {40, 0, 0, 0};
  SecureStorageService storage(store);
  std::vector<QString> finished;
  // The coroutine reaches storage and finished through the lambda object, so the lambda must be a
  // named local that outlives its tasks. The value is a parameter and is therefore kept in the
  // coroutine itself.
  auto write = [&](QString value) -> QCoro::Task<void> {
    co_await storage.write("k", value);
    finished.push_back(value);
  };
  auto read = [&]() -> QCoro::Task<void> {
    auto value = co_await storage.read("k");
    finished.push_back("read:" + value.value_or("none"));
  };
  // QCoro tasks start running when they are called, so all three operations are submitted before
  // the first write's 40 ms have passed.
  auto first = write("first");
  auto second = write("second");
  auto third = read();
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return finished.size() == 3; }, 5s));
  // Without queueing, the second write and the read would finish during the first write's delay
  // and "first" would be stored last. "read:second" shows that reads wait in the same queue as
  // writes.
  EXPECT_EQ(finished, (std::vector<QString>{"first", "second", "read:second"}));
  EXPECT_EQ(store.inner.peek(kPrimary, "k"), QString("second"));
}

struct ClassifyCase {
  SecureStoreError error;
  SecureStorageIssueReason reason;
};

TEST(SecureStorageClassification, KeychainAndSecretServiceErrorsMapOntoTheSameClasses) {
  using R = SecureStorageIssueReason;
  using K = tamrix::platform::KeychainSecureStore;
  // Rows with code 0 can be decided only by their message, which is matched regardless of case and
  // may carry the number as text. The backend's own codes fall into the same classes: a refused
  // unlock or denied access counts as locked, a missing backend as unavailable. An item that was
  // not found is not a class of its own and stays unknown.
  const std::vector<ClassifyCase> cases = {
      {{-25299, ""}, R::keychainDuplicateItem},
      {{0, "OSStatus -25299"}, R::keychainDuplicateItem},
      {{0, "The item Already Exists In The Keychain."}, R::keychainDuplicateItem},
      {{-34018, ""}, R::keychainUnavailable},
      {{0, "A Required Entitlement isn't present"}, R::keychainUnavailable},
      {{-25308, ""}, R::keychainLocked},
      {{-25320, ""}, R::keychainLocked},
      {{0, "The keychain is locked"}, R::keychainLocked},
      {{0, "refused during dark wake"}, R::keychainLocked},
      {{K::noBackendAvailable, "No keychain service available"}, R::keychainUnavailable},
      {{K::notImplemented, "Not implemented"}, R::keychainUnavailable},
      {{K::accessDeniedByUser, "Unlock refused"}, R::keychainLocked},
      {{K::accessDenied, "Access denied"}, R::keychainLocked},
      {{K::otherError, "Unknown error"}, R::unknown},
      {{-25300, "The specified item could not be found"}, R::unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecureStorageService::classifyIssue(c.error), c.reason)
        << c.error.code << " " << c.error.message.toStdString();
  }
  // This is narrower than a failed access in general: a missing backend counts as well, but a
  // locked keychain does not.
  EXPECT_TRUE(SecureStorageService::isMissingEntitlementError({-34018, ""}));
  EXPECT_TRUE(SecureStorageService::isMissingEntitlementError({K::noBackendAvailable, ""}));
  EXPECT_FALSE(SecureStorageService::isMissingEntitlementError({-25308, "locked"}));
}

// Stores, reads, lists (through the index item) and deletes over the Secret Service; runs in a
// private session bus with an unlocked keyring (tests/support/with_secret_service.sh).
TEST(SecretService, SecureStorageWorksOverKeychainSecureStore) {
  // Outside the prepared session the test fails rather than being skipped, so a wrong setup is
  // noticed.
  ASSERT_TRUE(qEnvironmentVariableIsSet("TAMRIX_SECRET_SERVICE_SESSION")) << "run through with_secret_service.sh";
  auto bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  ASSERT_TRUE(bus.interface()->isServiceRegistered("org.freedesktop.secrets"));
  tamrix::platform::KeychainSecureStore store;
  // A fresh id in both service names keeps items of other runs, or of the application itself, out
  // of the readAll results.
  const QString id = QUuid::createUuid().toString(QUuid::Id128);
  SecureStorageService storage(store, "tamrix-test-" + id, "tamrix-test-legacy-" + id);
  ASSERT_TRUE(runTask(storage.healthCheck(), 20s));
  runTask(storage.write("item", "value"), 20s);
  // The Cyrillic value checks that text outside ASCII survives the way to the service and back.
  runTask(storage.write("other", "Привет"), 20s);
  EXPECT_EQ(runTask(storage.read("item"), 20s), QString("value"));
  EXPECT_EQ(runTask(storage.readAll(), 20s), (QMap<QString, QString>{{"item", "value"}, {"other", "Привет"}}));
  runTask(storage.remove("item"), 20s);
  runTask(storage.remove("other"), 20s);
  EXPECT_EQ(runTask(storage.read("item"), 20s), std::nullopt);
  EXPECT_TRUE(runTask(storage.readAll(), 20s).isEmpty());
  // Leave nothing behind: the index item too.
  EXPECT_TRUE(runTask(store.remove("tamrix-test-" + id, SecureStorageService::kIndexKey), 20s).ok());
}

}  // namespace

}  // namespace secure_storage_service_test
