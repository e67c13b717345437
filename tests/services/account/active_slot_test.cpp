/*
 * Checks how ActiveSlot sets, clears and restores the current slot across four places: two
 * preference keys, one secure storage item and the host channel. The fixture holds real
 * preferences in a temporary directory, an in-memory secure store and a host channel, and each
 * test builds its slot object over them only after seeding what it needs. The first tests drive
 * setActive with changed, repeated, blank and failing input. The parameterised one fills the
 * places in different combinations, calls restore and compares what every place holds afterwards.
 */
#include "services/account/active_slot.h"

#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace active_slot_test {

using tamrix::ActiveSlot;
using tamrix::SecureStorageService;
using tamrix::platform::ActiveSlotHost;
using tamrix::platform::HostChannel;
using tamrix::platform::MemorySecureStore;
using tamrix::platform::Preferences;
using tamrix::testing::runTask;

namespace {

const QString kService = SecureStorageService::kServiceName;

class ActiveSlotTest : public ::testing::Test {
protected:
  // ASSERT_TRUE ends a test here when the preferences can't be opened, before makeSlot
  // dereferences the pointer.
  void SetUp() override {
    prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
  }
  // Slots are made on demand and not in SetUp, so a test can first store values or attach a host
  // handler.
  std::unique_ptr<ActiveSlot> makeSlot() { return std::make_unique<ActiveSlot>(*prefs, storage, host); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<Preferences> prefs;
  MemorySecureStore store;
  // Built from store, so it has to be declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  SecureStorageService storage{store};
  HostChannel host;
  tamrix::testing::LogCapture logs;
};

TEST_F(ActiveSlotTest, SetActiveWritesEveryPlaceInUpperCaseAndClearingKeepsTheSecureItem) {
  ActiveSlotHost native(host);
  auto slot = makeSlot();
  QSignalSpy changed(slot.get(), &ActiveSlot::changed);

  // The input is trimmed and upper-cased before it is stored, so " ab12cd " reaches all the places
  // as "AB12CD".
  runTask(slot->setActive(QString(" ab12cd ")));
  EXPECT_EQ(slot->current(), QString("AB12CD"));
  EXPECT_EQ(prefs->getString("account_profiles_active_slot_v1"), QString("AB12CD"));
  EXPECT_EQ(prefs->getString("current_user_slot_id"), QString("AB12CD"));
  EXPECT_EQ(store.peek(kService, "user_slot_id"), QString("AB12CD"));
  EXPECT_EQ(native.slot(), QString("AB12CD"));
  EXPECT_EQ(changed.count(), 1);

  // The number of secure writes is taken as a baseline because the test only cares that it stays
  // put, not how many writes one change makes.
  const int writes = store.callCount(MemorySecureStore::Operation::write);
  // Setting the value that is already current is a no-op: no signal, no host call and no secure
  // write.
  runTask(slot->setActive(QString("AB12CD")));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(native.calls(), 1);
  EXPECT_EQ(store.callCount(MemorySecureStore::Operation::write), writes);

  runTask(slot->setActive(QString("   ")));  // blank is none
  EXPECT_EQ(slot->current(), std::nullopt);
  EXPECT_FALSE(prefs->containsKey("account_profiles_active_slot_v1"));
  EXPECT_FALSE(prefs->containsKey("current_user_slot_id"));
  // Clearing removes both preferences and tells the host, but the secure item outlives it, so code
  // that reads this item can't take its presence as proof of an active slot.
  EXPECT_EQ(store.peek(kService, "user_slot_id"), QString("AB12CD"));
  EXPECT_EQ(native.calls(), 2);
  EXPECT_EQ(native.slot(), std::nullopt);
  EXPECT_EQ(changed.count(), 2);

  // The slot is already none after the blank input, so an explicit nullopt changes nothing and the
  // counts stay at 2.
  runTask(slot->setActive(std::nullopt));
  EXPECT_EQ(native.calls(), 2);
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(ActiveSlotTest, HostAndSecureFailuresDoNotStopTheChange) {
  auto slot = makeSlot();
  runTask(slot->setActive(QString("q1w2e3")));  // no host handler: silently fine
  EXPECT_TRUE(logs.warnings().isEmpty()) << logs.warnings().join('\n').toStdString();

  host.setHandler("active_slot", "setActiveSlot", [](QVariant) -> QCoro::Task<QVariant> {
    throw tamrix::platform::HostChannelException("ERR", "host is busy");
    // Never reached, but it makes the lambda a coroutine, so the exception is kept in the task and
    // comes out where the task is awaited.
    co_return QVariant();
  });
  store.injectFailure(MemorySecureStore::Operation::write, {-25308, "locked"});
  runTask(slot->setActive(QString("zz9")));
  EXPECT_EQ(prefs->getString("current_user_slot_id"), QString("ZZ9"));
  // One warning comes from the host call and two from the single failed secure write: the storage
  // service logs its own, then ActiveSlot adds one. Their order shows that the host is told before
  // the secure write fails.
  ASSERT_EQ(logs.warnings().size(), 3) << logs.warnings().join('\n').toStdString();
  EXPECT_EQ(logs.warnings()[0], "ActiveSlot._propagateToNative: failed slotId=ZZ9 error=Exception: host is busy ");
  EXPECT_TRUE(logs.warnings()[1].startsWith("⚠️ SecureStorage issue: op=write"));
  EXPECT_TRUE(logs.warnings()[2].startsWith("ActiveSlot._mirrorToLegacyStorages: secure storage write failed: "));
}

// One row of the restore table. For the three places, nullopt leaves the key unwritten, while an
// empty string is really stored, which is a different case for restore.
struct RestoreCase {
  const char* name;
  std::optional<QString> layer1;
  std::optional<QString> layer2;
  std::optional<QString> secure;
  std::optional<QString> expected;
  bool promoted;  // written to the authoritative preference by restore
};

class ActiveSlotRestore : public ActiveSlotTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(ActiveSlotRestore, FindsTheSlotInTheFirstPlaceThatHoldsOne) {
  const auto& c = GetParam();
  if (c.layer1) {
    ASSERT_TRUE(prefs->setString("account_profiles_active_slot_v1", *c.layer1));
  }
  if (c.layer2) {
    ASSERT_TRUE(prefs->setString("current_user_slot_id", *c.layer2));
  }
  if (c.secure) store.poke(kService, "user_slot_id", *c.secure);
  // The host side is attached before restore runs, since a call without a handler passes silently
  // and would leave nothing to count.
  ActiveSlotHost native(host);
  auto slot = makeSlot();
  QSignalSpy changed(slot.get(), &ActiveSlot::changed);
  runTask(slot->restore());

  EXPECT_EQ(slot->current(), c.expected);
  EXPECT_EQ(changed.count(), c.expected ? 1 : 0);
  if (c.expected) {
    // When the authoritative preference already holds a slot, restore leaves its text alone:
    // "ab12cd" stays in lower case there while current() and the other places get "AB12CD". A
    // value found further down is written here in its normalised form.
    EXPECT_EQ(prefs->getString("account_profiles_active_slot_v1"), c.promoted ? c.expected : c.layer1);
    // The legacy key follows the winner even if it held something else: in the first row "LEGACY"
    // is replaced by "AB12CD".
    EXPECT_EQ(prefs->getString("current_user_slot_id"), c.expected);
    EXPECT_EQ(store.peek(kService, "user_slot_id"), c.expected);
    EXPECT_EQ(native.calls(), 1);
    EXPECT_EQ(native.slot(), c.expected);
  } else {
    EXPECT_EQ(native.calls(), 0);
    // Finding nothing must leave no trace, neither a secure write nor a new preference key.
    EXPECT_EQ(store.callCount(MemorySecureStore::Operation::write), 0);
    EXPECT_EQ(prefs->keys().size(), c.layer1 ? 1 : 0);
  }

  // Only the first restore of the object does anything.
  ASSERT_TRUE(prefs->setString("account_profiles_active_slot_v1", "OTHER"));
  runTask(slot->restore());
  // The preference now says "OTHER", so a second lookup would show up here, also in the row where
  // the first restore found nothing.
  EXPECT_EQ(slot->current(), c.expected);
}

// The rows follow the search order: authoritative preference, legacy preference, secure item,
// nothing. The row names become test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Places, ActiveSlotRestore,
                         ::testing::Values(RestoreCase{"authoritative", QString("ab12cd"), QString("LEGACY"),
                                                       std::nullopt, QString("AB12CD"), false},
                                           RestoreCase{"legacy_preference", std::nullopt, QString(" k7k7k7 "),
                                                       std::nullopt, QString("K7K7K7"), true},
                                           RestoreCase{"empty_authoritative_falls_through", QString(""), std::nullopt,
                                                       QString("secure1"), QString("SECURE1"), true},
                                           RestoreCase{"nothing_anywhere", std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace active_slot_test
