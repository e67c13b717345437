/*
 * Checks the in-memory secure store, including its injected failures, and then makes a shorter
 * round trip through the keychain store. Tasks are driven to their end by runTask, and errors are
 * reported apart from values, so reading a removed item succeeds with no value. The keychain test
 * depends on its surroundings: it skips when no Secret Service is on the bus or the first write is
 * refused, and only after that write do mismatches count as failures.
 */
#include "platform/keychain_secure_store.h"
#include "platform/memory_secure_store.h"
#include "support/event_loop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUuid>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::SecureStoreError;
using tamrix::testing::runTask;

namespace {

TEST(MemorySecureStore, StoresReadsAndDeletesItems) {
  MemorySecureStore store;
  EXPECT_TRUE(runTask(store.write("svc", "token", "secret")).ok());
  EXPECT_TRUE(runTask(store.write("svc", "refresh", "r")).ok());
  EXPECT_TRUE(runTask(store.write("other", "token", "x")).ok());
  auto read = runTask(store.read("svc", "token"));
  EXPECT_TRUE(read.ok());
  EXPECT_EQ(read.value, QString("secret"));
  // The names are compared in the order the store returns them, "refresh" before "token", although
  // they were written the other way round.
  EXPECT_EQ(runTask(store.accounts("svc")).accounts, (QStringList{"refresh", "token"}));
  EXPECT_TRUE(runTask(store.remove("svc", "token")).ok());
  EXPECT_TRUE(runTask(store.remove("svc", "token")).ok());  // deleting what is gone succeeds
  auto gone = runTask(store.read("svc", "token"));
  EXPECT_TRUE(gone.ok());
  EXPECT_EQ(gone.value, std::nullopt);
}

TEST(MemorySecureStore, InjectedFailuresComeInOrderPerOperation) {
  MemorySecureStore store;
  store.poke("svc", "k", "v");
  store.injectFailure(MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 2);
  store.injectFailure(MemorySecureStore::Operation::write, {-25299, "duplicate item"});
  // Takes the first of the two queued read failures. The failed write on the next line leaves the
  // second one in place for the following read.
  EXPECT_EQ(runTask(store.read("svc", "k")).error, (SecureStoreError{-25308, "interaction not allowed"}));
  EXPECT_EQ(runTask(store.write("svc", "k", "new")).error->code, -25299);
  EXPECT_EQ(store.peek("svc", "k"), QString("v"));  // a failed write changes nothing
  EXPECT_FALSE(runTask(store.read("svc", "k")).ok());
  EXPECT_EQ(runTask(store.read("svc", "k")).value, QString("v"));
  // Reads that failed are counted with the one that succeeded, 2 + 1 = 3.
  EXPECT_EQ(store.callCount(MemorySecureStore::Operation::read), 3);
  store.setListable(false);
  EXPECT_FALSE(store.canListAccounts());
  EXPECT_FALSE(runTask(store.accounts("svc")).ok());
}

TEST(KeychainSecureStore, RoundTripThroughTheSecretService) {
  auto bus = QDBusConnection::sessionBus();
  // The order of the two tests matters: the || stops at a missing connection before interface() is
  // dereferenced.
  if (!bus.isConnected() || !bus.interface()->isServiceRegistered("org.freedesktop.secrets")) {
    GTEST_SKIP() << "no Secret Service on the session bus";
  }
  tamrix::platform::KeychainSecureStore store;
  const QString service = "tamrix-test-" + QUuid::createUuid().toString(QUuid::Id128);
  auto written = runTask(store.write(service, "item", "value"), 20s);
  // The error is dereferenced only on the path where the write failed, which is where it is set.
  if (!written.ok()) GTEST_SKIP() << "Secret Service refused the write: " << written.error->message.toStdString();
  EXPECT_EQ(runTask(store.read(service, "item"), 20s).value, QString("value"));
  EXPECT_TRUE(runTask(store.remove(service, "item"), 20s).ok());
  auto after = runTask(store.read(service, "item"), 20s);
  EXPECT_TRUE(after.ok());
  EXPECT_EQ(after.value, std::nullopt);
}

}  // namespace
