/*
 * Exercises the move of shared cache boxes into boxes named after one account's slot, and the
 * later deletion of the backups that move leaves. Each test builds a fresh LocalCacheFixture,
 * fills shared boxes or row lists by hand, runs the migration on the fixture's store and clock,
 * then reads back boxes, stats and flags. The flags in cache_meta link the steps: the migration
 * writes them and the cleanup depends on them, so cleanup is tried after a migration. The tests
 * move f.clock by hand, which makes backup names and the thirty-day limit exact. The last test
 * reaches the migration through the fixture's start instead of calling it.
 */
#include "services/storage/multi_account_migration.h"

#include "services/storage/local_cache_fixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace multi_account_migration_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

using Stats = MultiAccountMigration::Stats;

// Shared boxes as an older version left them: entries of the owner, of nobody, of another
// account, and a null.
void buildLegacyBoxes(LocalCacheFixture& f) {
  // One entry of each counted kind, hence the expected chats stats of 1, 1, 1, 1. The owner's and
  // the unprefixed chats_list both map to the same key in the slot box, so one has to win.
  auto& chats = f.box("chats_cache");
  chats.put("u:AB12CD:chats_list", R"([{"id":1}])");
  chats.put("chats_list", R"([{"id":0}])");
  chats.put("u:ZZ9999:chats_list", R"([{"id":2}])");
  chats.put("u:AB12CD:draft", nullptr);
  auto& messages = f.box("messages_cache");
  messages.put("u:AB12CD:chat_5", R"([{"id":50}])");
  // This pair collides like chats_list, but here the unprefixed key sorts after the owner's, which
  // reverses the winner.
  messages.put("y", "global y");
  messages.put("u:AB12CD:y", "owner y");
  f.box("media_cache_meta").put("u:AB12CD:thumb_1", Json{{"path", "/tmp/a"}});
}

TEST(MultiAccountMigration, MovesTheOwnersEntriesWithBackupsAndFlags) {
  LocalCacheFixture f;
  buildLegacyBoxes(f);
  // The account is passed in lower case with blanks around it, while all results are expected
  // under AB12CD, so the migration must normalize it first.
  const auto outcome =
      MultiAccountMigration::migrateIfNeeded(*f.store, f.box("cache_meta"), QStringLiteral(" ab12cd "), f.clock);
  ASSERT_TRUE(outcome.applied);
  ASSERT_EQ(outcome.stats.size(), 5u);
  // The numbers are in the order scoped, global, foreign, null. For messages_cache the two scoped
  // entries are chat_5 and the owner's y, and the global one is the bare y.
  EXPECT_EQ(outcome.stats[0], (std::pair<QString, Stats>{"chats_cache", Stats{1, 1, 1, 1}}));
  EXPECT_EQ(outcome.stats[1], (std::pair<QString, Stats>{"messages_cache", Stats{2, 1, 0, 0}}));
  EXPECT_EQ(outcome.stats[3], (std::pair<QString, Stats>{"files_cache", Stats{0, 0, 0, 0}}));
  EXPECT_EQ(outcome.stats[0].second.toString(), "scoped=1 global=1 foreign=1 null=1");

  auto& slotChats = f.box("chats_AB12CD");
  EXPECT_EQ(*slotChats.get("chats_list"), R"([{"id":1}])") << "the owner's key is visited after the unprefixed one";
  // Two values landed on this one key; the ZZ9999 entry and the null draft left nothing in the
  // slot box.
  EXPECT_EQ(slotChats.length(), 1);
  // "u:AB12CD:y" sorts before "y": the later visit wins.
  EXPECT_EQ(*f.box("messages_AB12CD").get("y"), "global y");
  EXPECT_EQ(*f.box("messages_AB12CD").get("chat_5"), R"([{"id":50}])");
  EXPECT_EQ((*f.box("media_meta_AB12CD").get("thumb_1"))["path"], "/tmp/a");

  // The clock has not been advanced since the migration, so reading it now gives the same
  // millisecond that was stored and put into the backup names.
  const int64_t ts = f.clock.nowMs();
  auto& meta = f.box("cache_meta");
  EXPECT_EQ(*meta.get(MultiAccountMigration::kAppliedKey), true);
  EXPECT_EQ(*meta.get(MultiAccountMigration::kOwnerSlotKey), "AB12CD");
  EXPECT_EQ(*meta.get(MultiAccountMigration::kBackupTsKey), ts);
  EXPECT_TRUE(meta.get(MultiAccountMigration::kCompletedAtKey)->is_string());

  const QString backup = QStringLiteral("_legacy_chats_cache_") + QString::number(ts);
  ASSERT_TRUE(f.store->boxExists(backup));
  // The three are the owner's, the unprefixed and the ZZ9999 list: a foreign entry is backed up
  // although it is not moved.
  EXPECT_EQ(f.box(backup).length(), 3) << "nulls are not backed up";
  // A shared box without entries gets no backup, though it still has its row of zeros in the
  // stats.
  EXPECT_FALSE(f.store->boxExists(QStringLiteral("_legacy_files_cache_") + QString::number(ts)));
  EXPECT_TRUE(f.store->boxExists("chats_cache")) << "the shared boxes stay";

  // Done once: a second call changes nothing.
  f.box("chats_cache").put("u:AB12CD:late", "x");
  MultiAccountMigration::migrateIfNeeded(*f.store, meta, QStringLiteral("AB12CD"), f.clock);
  EXPECT_FALSE(f.box("chats_AB12CD").containsKey("late"));
}

// Message lists kept a row per message follow the rules of keys: the owner's and the unprefixed
// ones move, another account's stay; the backup holds them; deleting the backup takes them.
TEST(MultiAccountMigration, MessageRowListsMoveLikeKeys) {
  LocalCacheFixture f;
  // rows(50) gives a list of one row with 1050 as its second number, "50" as its id text and
  // {"id":50} as its body, so each list can be recognized by its number.
  auto rows = [](int id) {
    return std::vector<platform::BoxRow>{{1, 1000 + id, QString::number(id), "{\"id\":" + std::to_string(id) + "}"}};
  };
  ASSERT_TRUE(f.store->writeRows("messages_cache", "u:AB12CD:chat_5", rows(50)));
  ASSERT_TRUE(f.store->writeRows("messages_cache", "chat_5", rows(5)));
  ASSERT_TRUE(f.store->writeRows("messages_cache", "chat_6", rows(6)));
  ASSERT_TRUE(f.store->writeRows("messages_cache", "u:ZZ9999:chat_7", rows(7)));
  const auto outcome =
      MultiAccountMigration::migrateIfNeeded(*f.store, f.box("cache_meta"), QStringLiteral("AB12CD"), f.clock);
  ASSERT_TRUE(outcome.applied);
  // One scoped list (chat_5), two unprefixed ones (chat_5 and chat_6) and one foreign one
  // (chat_7).
  EXPECT_EQ(outcome.stats[1], (std::pair<QString, Stats>{"messages_cache", Stats{1, 2, 1, 0}}));
  EXPECT_EQ(*f.store->rowLists("messages_AB12CD"), (QStringList{"chat_5", "chat_6"}));
  EXPECT_EQ(f.storedRows("messages_AB12CD", "chat_5"), Json::parse(R"([{"id":50}])")) << "the owner's list wins";
  const QString backup = QStringLiteral("_legacy_messages_cache_") + QString::number(f.clock.nowMs());
  EXPECT_EQ(f.store->rowLists(backup)->size(), 4);
  f.clock.advance(std::chrono::hours(24 * 31));
  MultiAccountMigration::cleanupOldBackupsIfNeeded(*f.store, f.box("cache_meta"), f.clock);
  EXPECT_FALSE(f.store->boxExists(backup));
  // Row lists are checked separately, because a missing box does not by itself show that its rows
  // are gone.
  EXPECT_TRUE(f.store->rowLists(backup)->isEmpty());
}

TEST(MultiAccountMigration, WithoutAnAccountNothingMoves) {
  LocalCacheFixture f;
  buildLegacyBoxes(f);
  // With no account the run still counts as applied, but it handles no box and records no owner
  // slot.
  const auto outcome = MultiAccountMigration::migrateIfNeeded(*f.store, f.box("cache_meta"), std::nullopt, f.clock);
  EXPECT_TRUE(outcome.applied);
  EXPECT_TRUE(outcome.stats.empty());
  EXPECT_FALSE(f.box("cache_meta").containsKey(MultiAccountMigration::kOwnerSlotKey));
}

TEST(MultiAccountMigration, BackupsAreDeletedAfterThirtyDays) {
  LocalCacheFixture f;
  buildLegacyBoxes(f);
  auto& meta = f.box("cache_meta");
  // A failed earlier attempt left backups under another time stamp.
  f.box("_legacy_chats_cache_1").put("k", 1);
  MultiAccountMigration::migrateIfNeeded(*f.store, meta, QStringLiteral("AB12CD"), f.clock);
  auto backups = [&] { return f.store->boxNames().filter(QRegularExpression("^_legacy_")).size(); };
  // Chats, messages and media metadata give three backups, and the one planted above is the
  // fourth.
  ASSERT_EQ(backups(), 4);

  // 29 days and 23 hours are 719 hours, one short of the limit of 720.
  f.clock.advance(std::chrono::hours(24 * 29 + 23));
  EXPECT_EQ(MultiAccountMigration::cleanupOldBackupsIfNeeded(*f.store, meta, f.clock), 0);
  EXPECT_EQ(backups(), 4);
  EXPECT_FALSE(meta.containsKey(MultiAccountMigration::kBackupCleanedAtKey));

  f.clock.advance(1h);
  // Exactly 720 hours is already enough. The count of 4 includes the backup with the other time
  // stamp, so deletion is not limited to the stamp saved in cache_meta.
  EXPECT_EQ(MultiAccountMigration::cleanupOldBackupsIfNeeded(*f.store, meta, f.clock), 4);
  EXPECT_EQ(backups(), 0);
  EXPECT_TRUE(meta.containsKey(MultiAccountMigration::kBackupCleanedAtKey));
  EXPECT_TRUE(f.store->boxExists("chats_AB12CD"));

  // Once the cleaned flag is set, cleanup does not look again, so even a newly added backup stays.
  f.box("_legacy_new_2").put("k", 1);
  EXPECT_EQ(MultiAccountMigration::cleanupOldBackupsIfNeeded(*f.store, meta, f.clock), 0);
  EXPECT_EQ(backups(), 1);

  // With the flag gone the age decides again, and a completion time that cannot be parsed deletes
  // nothing and leaves the flag unset.
  meta.remove(MultiAccountMigration::kBackupCleanedAtKey);
  meta.put(MultiAccountMigration::kCompletedAtKey, "not a time");
  EXPECT_EQ(MultiAccountMigration::cleanupOldBackupsIfNeeded(*f.store, meta, f.clock), 0);
  EXPECT_FALSE(meta.containsKey(MultiAccountMigration::kBackupCleanedAtKey));
}

TEST(MultiAccountMigration, TheLocalStoreMigratesAtItsFirstStartWithAnAccount) {
  LocalCacheFixture f;
  buildLegacyBoxes(f);
  auto& cache = f.start(QStringLiteral("AB12CD"));
  EXPECT_TRUE(cache.isPerSlotMode());
  EXPECT_EQ(cache.chatsBoxName(), "chats_AB12CD");
  // The message with id 50 was stored under u:AB12CD:chat_5, so finding it through the cache
  // proves that its entry was moved.
  EXPECT_EQ((*cache.getCachedMessages(5))[0]["id"], 50);
  EXPECT_FALSE(f.store->isBoxOpen("chats_cache") && f.store->isBoxOpen("messages_cache") &&
               cache.messagesBoxName() == "messages_cache");
}

}  // namespace

}  // namespace multi_account_migration_test
