/*
 * Puts two secure stores through the same contract of write, read, remove and list: one held in
 * memory with scripted failures, and one that goes through the Secret Service on the session bus.
 * Each call yields a task that runTask drives to its end. The result keeps the error apart from
 * the value, so an absent item is a success with no value. The Secret Service test fails, and does
 * not skip, when its session variable is unset.
 */
#include "platform/secure_store/keychain_secure_store.h"
#include "platform/secure_store/memory_secure_store.h"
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
  // Compared without sorting, so the order is part of the contract: "refresh" comes first although
  // "token" was written before it. The account under "other" must not appear.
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
  // The trailing 2 makes the next two reads fail; the third finds "v" again. The write failure is
  // queued separately, so it does not use up a read failure.
  store.injectFailure(MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 2);
  store.injectFailure(MemorySecureStore::Operation::write, {-25299, "duplicate item"});
  EXPECT_EQ(runTask(store.read("svc", "k")).error, (SecureStoreError{-25308, "interaction not allowed"}));
  EXPECT_EQ(runTask(store.write("svc", "k", "new")).error->code, -25299);
  EXPECT_EQ(store.peek("svc", "k"), QString("v"));  // a failed write changes nothing
  EXPECT_FALSE(runTask(store.read("svc", "k")).ok());
  EXPECT_EQ(runTask(store.read("svc", "k")).value, QString("v"));
  // Refused calls count as well: two failures and one success make 3, while the peek in between
  // adds nothing.
  EXPECT_EQ(store.callCount(MemorySecureStore::Operation::read), 3);
  store.setListable(false);
  EXPECT_FALSE(store.canListAccounts());
  EXPECT_FALSE(runTask(store.accounts("svc")).ok());
}

// Runs in a private session bus with an unlocked keyring (tests/support/with_secret_service.sh).
TEST(SecretService, KeychainSecureStoreRoundTrip) {
  ASSERT_TRUE(qEnvironmentVariableIsSet("TAMRIX_SECRET_SERVICE_SESSION")) << "run through with_secret_service.sh";
  auto bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected());
  // Checked after isConnected(), because interface() is dereferenced here and needs an open
  // connection.
  ASSERT_TRUE(bus.interface()->isServiceRegistered("org.freedesktop.secrets"));
  tamrix::platform::KeychainSecureStore store;
  // A fresh service name for each run keeps items left by an earlier run from being read as this
  // run's.
  const QString service = "tamrix-test-" + QUuid::createUuid().toString(QUuid::Id128);
  const auto written = runTask(store.write(service, "item", "value"), 20s);
  ASSERT_TRUE(written.ok()) << written.error->message.toStdString();
  ASSERT_TRUE(runTask(store.write(service, "other", "Привет"), 20s).ok());
  EXPECT_EQ(runTask(store.read(service, "item"), 20s).value, QString("value"));
  EXPECT_EQ(runTask(store.read(service, "other"), 20s).value, QString("Привет"));
  ASSERT_TRUE(runTask(store.write(service, "item", "replaced"), 20s).ok());
  EXPECT_EQ(runTask(store.read(service, "item"), 20s).value, QString("replaced"));
  EXPECT_TRUE(runTask(store.remove(service, "item"), 20s).ok());
  EXPECT_TRUE(runTask(store.remove(service, "item"), 20s).ok());  // deleting what is gone succeeds
  auto after = runTask(store.read(service, "item"), 20s);
  EXPECT_TRUE(after.ok());
  EXPECT_EQ(after.value, std::nullopt);
  // The second item goes too, so a completed run leaves nothing of its own in the keyring.
  EXPECT_TRUE(runTask(store.remove(service, "other"), 20s).ok());
}

}  // namespace
