// Message lists kept a row per message: page reads, which rows a change writes, the move from
// the one-value-per-chat layout, and a process killed right after an append.
#include "platform/sqlite_db.h"
#include "services/storage/local_cache_fixture.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace local_cache_rows_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// The service keeps this chat's list under the key chat_7, which later checks spell out as text,
// so this number and those strings have to change together.
constexpr int64_t kChat = 7;
const QString kBox = QStringLiteral("messages_AB12CD");

// Without seconds the created_at key is left out rather than set to null, which is how the tests
// build an untimed message. The number is stored as given, so a caller may pass seconds or
// milliseconds.
Json message(int id, std::optional<int64_t> seconds) {
  Json m{{"id", id}, {"text", "m" + std::to_string(id)}};
  if (seconds) m["created_at"] = *seconds;
  return m;
}

// Expects a numeric id in every element; a list whose ids are text, or that still holds a
// temporary row without an id, can't be passed here.
std::vector<int> idsOf(const std::vector<Json>& list) {
  std::vector<int> ids;
  for (const Json& m : list) ids.push_back(m["id"].get<int>());
  return ids;
}

std::vector<int> idsOf(const Json& list) { return idsOf(std::vector<Json>(list.begin(), list.end())); }

// Every page from the newest back, as ids.
std::vector<std::vector<int>> allPages(LocalCacheService& cache, int limit) {
  // The walk starts with an empty cursor, which asks for the newest page, and then follows each
  // page's older cursor. It ends when the cache returns no page at all, so an empty chat gives no
  // pages and a finished list must not add an empty one at the end.
  std::vector<std::vector<int>> pages;
  std::optional<LocalCacheService::PageCursor> cursor;
  while (auto page = cache.getCachedMessagesPage(kChat, cursor, limit)) {
    pages.push_back(idsOf(page->messages));
    cursor = page->older;
    // An empty older cursor would send the loop back to the newest page for good. The cap ends it
    // after 101 pages, far more than any expected list holds, so the comparison fails instead of
    // the test hanging.
    if (pages.size() > 100) break;
  }
  return pages;
}

// The per-slot mark is set in the constructor because the service fixes its mode when it starts;
// begin() then opens directly on the box named by kBox. The slot code in begin() has to match the
// suffix of that name.
struct RowsFixture : LocalCacheFixture {
  RowsFixture() { markPerSlot(); }
  LocalCacheService& begin() { return start(QStringLiteral("AB12CD")); }
  // Drives one buffered write to its end: wait for the timer, move the manual clock past the
  // delay, wait until nothing is pending. Call it before reading the database or restarting. A
  // failed ASSERT leaves only this helper, so the test that called it runs on.
  void flushed() {
    QSignalSpy written(cache.get(), &LocalCacheService::messagesWritten);
    // The clock may move only once the timer is armed, since an advance made earlier would be lost
    // on it. The second condition lets the call pass when there is nothing to write, as in the
    // case with nothing cached.
    ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() > 0 || !cache->hasPendingMessageWrites(); }, 3000ms));
    clock.advance(std::chrono::milliseconds(LocalCacheService::kFlushDelayMs));
    ASSERT_TRUE(waitUntil([&] { return !cache->hasPendingMessageWrites(); }, 5000ms));
  }
  // Counts the row writes that reach the database, whichever connection makes them.
  void countWrites() {
    // A second connection to the same file is enough, because ordinary triggers are part of the
    // database schema and fire for the service's own connection too. Call this after the first
    // flush, or the initial rows are counted as well.
    auto db = platform::SqliteDb::open(store->databasePath());
    ASSERT_TRUE(db->exec("CREATE TABLE IF NOT EXISTS test_writes (op TEXT, row INTEGER)"));
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER IF NOT EXISTS test_ins AFTER INSERT ON list_rows BEGIN "
                 "INSERT INTO test_writes VALUES ('put', new.row); END"));
    // An update is logged as a put, like an insert, so the expected lists don't depend on which of
    // the two statements the store uses for a row.
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER IF NOT EXISTS test_upd AFTER UPDATE ON list_rows BEGIN "
                 "INSERT INTO test_writes VALUES ('put', new.row); END"));
    ASSERT_TRUE(
        db->exec("CREATE TRIGGER IF NOT EXISTS test_del AFTER DELETE ON list_rows BEGIN "
                 "INSERT INTO test_writes VALUES ('del', old.row); END"));
  }
  // The row writes since the last call, as "put 3", "del 4".
  std::vector<std::string> takeWrites() {
    auto db = platform::SqliteDb::open(store->databasePath());
    std::vector<std::string> out;
    // The log table has no key of its own, so the implicit rowid gives the order in which the rows
    // were written.
    auto stmt = db->prepare("SELECT op, row FROM test_writes ORDER BY rowid");
    while (stmt.step()) out.push_back(stmt.utf8Column(0) + " " + std::to_string(stmt.intColumn(1)));
    // Emptying the log is what separates one step from the next: the following call returns only
    // writes made after this one.
    db->exec("DELETE FROM test_writes");
    return out;
  }
};

// The list sorts untimed messages first, then by time, then by id text; pages run from the newest
// back and read the same from memory and, after a restart, from the rows.
TEST(LocalCacheRows, PagesFromMemoryAndFromDiskAgree) {
  struct Case {
    const char* name;
    std::vector<Json> list;
    int limit;
    // The newest page comes first, but inside a page the messages run from oldest to newest. In
    // the mixed case the sorted list is 8, 9, 5, 123, 45: two untimed, the earlier time, then two
    // equal times where the text 123 sorts before 45. Cut in twos from the end, that gives {123,
    // 45}, {9, 5}, {8}.
    std::vector<std::vector<int>> pages;
  };
  std::vector<Json> hundredTwenty;
  for (int i = 0; i < 120; ++i) hundredTwenty.push_back(message(i, 1'700'000'000 + i));
  std::vector<std::vector<int>> hundredTwentyPages(3);
  // Counting down while inserting at the front leaves the page ascending, here 70 to 119.
  for (int i = 119; i >= 70; --i) hundredTwentyPages[0].insert(hundredTwentyPages[0].begin(), i);
  for (int i = 69; i >= 20; --i) hundredTwentyPages[1].insert(hundredTwentyPages[1].begin(), i);
  for (int i = 19; i >= 0; --i) hundredTwentyPages[2].insert(hundredTwentyPages[2].begin(), i);
  const Case cases[] = {
      {"three pages of fifty", hundredTwenty, 50, hundredTwentyPages},
      {"untimed first, equal times by id text, seconds and milliseconds",
       {message(45, 1'700'000'000), message(123, 1'700'000'000'000), message(9, std::nullopt), message(8, std::nullopt),
        message(5, 1'600'000'000)},
       2,
       {{123, 45}, {9, 5}, {8}}},
      {"a page larger than the list", {message(2, 20), message(1, 10)}, 50, {{1, 2}}},
      {"nothing cached", {}, 50, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowsFixture f;
    auto& cache = f.begin();
    if (!c.list.empty()) cache.cacheMessages(kChat, c.list);
    f.flushed();
    EXPECT_EQ(allPages(cache, c.limit), c.pages) << "from memory";
    auto& again = f.restart();
    // The baseline is taken after the restart, so the difference below covers the page reads alone
    // and not what the start itself may parse.
    const int64_t parsedBefore = again.messageRowParseCount();
    EXPECT_EQ(allPages(again, c.limit), c.pages) << "from the rows";
    size_t shown = 0;
    for (const auto& page : c.pages) shown += page.size();
    // Equality also rules out parsing a row twice or parsing one to find a page's edge: the five
    // messages of the mixed case must cost exactly five parses over three pages.
    EXPECT_EQ(again.messageRowParseCount() - parsedBefore, int64_t(shown)) << "only the pages were parsed";
  }
}

// Each change writes only its own rows; a confirmed temporary row keeps its row; the result reads
// back the same after a restart.
TEST(LocalCacheRows, AChangeWritesOnlyItsRows) {
  RowsFixture f;
  auto& cache = f.begin();
  std::vector<Json> list;
  for (int i = 1; i <= 100; ++i) list.push_back(message(i, 1'700'000'000 + i));
  cache.cacheMessages(kChat, list);
  f.flushed();
  // Logging starts after the 100 initial rows are on disk, so the first step sees its own write
  // and nothing else.
  f.countWrites();

  struct Step {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> writes;
  };
  // The steps build on each other and can't be reordered: the echo needs the temporary row before
  // it, and the index used in the last step counts on the deletion. Rows are numbered from 1 in
  // the order they were first written, so here ids 1 to 101 and their row numbers coincide.
  const Step steps[] = {
      {"append", [&] { cache.cacheNewMessage(kChat, message(101, 1'700'000'101)); }, {"put 101"}},
      {"temporary row",
       [&] {
         cache.cacheNewMessage(kChat, Json::parse(R"({"uuid":"temp-1","client_message_id":"C","timestamp":1700000200,
           "is_read":true,"text":"draft"})"));
       },
       {"put 102"}},
      {"its echo replaces it in place",
       [&] {
         // The echo shares only the client_message_id C with the temporary row, which has no id
         // and a different uuid. That match makes it a second write of row 102 rather than a new
         // row 103.
         cache.cacheNewMessage(kChat, Json::parse(R"({"id":102,"uuid":"102","client_message_id":"C",
           "created_at":1700000201,"is_read":false,"text":"sent"})"));
       },
       {"put 102"}},
      {"update",
       [&] {
         cache.updateCachedMessage(kChat, "50", Json{{"text", "edited"}});
       },
       {"put 50"}},
      {"delete", [&] { cache.deleteCachedMessage(kChat, "10"); }, {"del 10"}},
      {"a merged page with one change",
       [&] {
         auto whole = *cache.getCachedMessages(kChat);
         // With id 10 deleted, every later message sits one place further forward: index 8 is id
         // 9, index 9 is id 11, so index 20 is id 22. The whole list of 101 is handed back, yet
         // row 22 alone may be written.
         whole[20]["is_delivered"] = true;
         cache.cacheMessages(kChat, whole);
       },
       {"put 22"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // Each step is flushed by itself; two changes inside one delay would be written together and
    // their rows could not be told apart.
    f.flushed();
    EXPECT_EQ(f.takeWrites(), step.writes);
  }
  const auto inMemory = *cache.getCachedMessages(kChat);
  auto& again = f.restart();
  const auto fromDisk = *again.getCachedMessages(kChat);
  EXPECT_EQ(fromDisk, inMemory);
  // 100 messages, plus the appended one and the temporary one, less the deleted one; the echo
  // replaced a row and adds nothing.
  ASSERT_EQ(fromDisk.size(), 101u);
  EXPECT_EQ(fromDisk.back()["text"], "sent");
  EXPECT_EQ(fromDisk.back()["timestamp"], 1700000200) << "the temporary row's time is carried";
  EXPECT_EQ(fromDisk.back()["is_read"], true) << "read never falls back";
  // Index 48 is id 50, again because id 10 is gone from the front part of the list.
  EXPECT_EQ(fromDisk[48]["text"], "edited");
}

// Today's layout on disk: the box store's first schema, each chat's list one JSON text value as
// the buffered write stores it (the list's text, itself stored as a JSON string).
void writeOneValueLayout(const QString& databasePath, const std::vector<std::pair<QString, Json>>& entries) {
  // Needs a folder without a database: the table is created without IF NOT EXISTS, so an existing
  // one makes the assertion fail.
  auto db = platform::SqliteDb::open(databasePath);
  ASSERT_TRUE(
      db->exec("CREATE TABLE entries (box TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, "
               "PRIMARY KEY (box, key)) WITHOUT ROWID"));
  ASSERT_TRUE(db->exec("PRAGMA user_version=1"));
  auto ins = db->prepare("INSERT INTO entries (box, key, value) VALUES (?1, ?2, ?3)");
  for (const auto& [boxAndKey, value] : entries) {
    // An entry names its place as box|key, so neither part may contain the bar; anything after a
    // second bar would be dropped.
    const QStringList parts = boxAndKey.split('|');
    ins.reset();
    // The value is encoded here once more. A list that listText has already turned into text
    // therefore lands as a quoted JSON string, while true or a number is stored bare.
    ins.bind(1, parts[0]).bind(2, parts[1]).bind(3, dumpJson(value).toStdString());
    ASSERT_FALSE((ins.step(), ins.failed()));
  }
}

// Returns a JSON string holding the list's text, not a JSON array; the return converts the
// std::string. Passing an array instead would store a different layout from the one the move has
// to read. An empty list gives the text [].
Json listText(const std::vector<Json>& list) {
  std::string text = "[";
  for (size_t i = 0; i < list.size(); ++i) text += (i ? "," : "") + list[i].dump();
  return text + "]";
}

// A walk newest first stops where the visitor says: a chat not opened parses only the rows walked,
// one in memory writes only the rows replaced, and both leave the same rows on disk.
TEST(LocalCacheRows, AWalkNewestFirstReadsAndWritesOnlyWhatItVisits) {
  std::vector<Json> list;
  for (int i = 0; i < 120; ++i) list.push_back(message(i, 1'700'000'000 + i));
  // Marks every message from 100 on, and stops at 95.
  auto visit = [](std::vector<int>& seen) {
    // The returned visitor keeps a reference to the caller's vector, which has to outlive the
    // walk.
    return [&seen](const Json& map) {
      LocalCacheService::MessageVisit step;
      const int id = map["id"].get<int>();
      seen.push_back(id);
      if (id >= 100) {
        Json marked = map;
        marked["is_read"] = true;
        step.replacement = std::move(marked);
      }
      // The message at which the walk stops is still visited, so 95 belongs to the seen ids: 119
      // down to 95 makes 25 visits, of which the 20 from 100 up are replaced.
      step.stop = id == 95;
      return step;
    };
  };
  std::vector<int> expectedSeen;
  for (int i = 119; i >= 95; --i) expectedSeen.push_back(i);
  auto markedIds = [](const std::vector<Json>& all) {
    std::vector<int> ids;
    for (const Json& m : all)
      if (m.value("is_read", false)) ids.push_back(m["id"].get<int>());
    return ids;
  };
  std::vector<int> expectedMarked;
  for (int i = 100; i < 120; ++i) expectedMarked.push_back(i);

  // Both runs begin from rows on disk and a freshly started service. The one difference is whether
  // the list is read into memory before the walk, and the stored result has to be the same.
  for (const bool opened : {false, true}) {
    SCOPED_TRACE(opened ? "in memory" : "not opened");
    RowsFixture f;
    f.begin().cacheMessages(kChat, list);
    f.flushed();
    auto& cache = f.restart();
    if (opened) {
      ASSERT_TRUE(cache.getCachedMessages(kChat));
    }
    f.countWrites();
    const int64_t parsedBefore = cache.messageRowParseCount();
    std::vector<int> seen;
    cache.visitCachedMessagesNewestFirst(kChat, visit(seen));
    EXPECT_EQ(seen, expectedSeen);
    // Parses are compared only for the chat not opened, where the walk reads rows itself and must
    // stop after 25 of the 120.
    if (!opened) {
      EXPECT_EQ(cache.messageRowParseCount() - parsedBefore, int64_t(expectedSeen.size()));
    }
    // In memory the replacements go through the delayed write and need a flush. For a chat not
    // opened the rows must already be on disk when the walk returns, so the writes are read
    // without one.
    if (opened) f.flushed();
    const std::vector<std::string> writes = f.takeWrites();
    EXPECT_EQ(writes.size(), expectedMarked.size()) << "only the replaced rows are written";
    EXPECT_TRUE(
        std::all_of(writes.begin(), writes.end(), [](const std::string& w) { return w.rfind("put ", 0) == 0; }));
    auto& again = f.restart();
    const auto stored = again.getCachedMessages(kChat);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), list.size());
    EXPECT_EQ(markedIds(*stored), expectedMarked);
  }
}

TEST(LocalCacheRows, ListsStoredWholeMoveToRowsAtTheFirstOpen) {
  LocalCacheFixture f;
  // The store is closed before its files are deleted, as the old layout has to be built in a new
  // database. The -wal and -shm files go as well, since they belong to the database being removed.
  f.store.reset();
  for (const char* file : {"/boxes.sqlite", "/boxes.sqlite-wal", "/boxes.sqlite-shm"})
    QFile::remove(f.dir.path() + file);
  std::vector<Json> five, legacy;
  for (int i = 1; i <= 5; ++i) five.push_back(message(i, 1'700'000'000 + i));
  // Equal times: the stored order is kept.
  five.push_back(message(7, 1'700'000'005));
  legacy.push_back(message(70, 1'700'000'000));
  writeOneValueLayout(f.dir.path() + "/boxes.sqlite",
                      {{"cache_meta|multi_account_stage_b_migration_v1_applied", true},
                       {"cache_meta|cache_migration_v1_strip_is_mine", true},
                       {"cache_meta|cache_migration_v2_strip_is_mine_post_contract_d", true},
                       {"messages_AB12CD|chat_5", listText(five)},
                       {"messages_AB12CD|chat_5_ts", 1700000000000},
                       {"messages_AB12CD|chat_5_members", R"([{"id":3}])"},
                       {"messages_AB12CD|chat_6", "not json"},
                       {"messages_cache|u:ZZ9999:chat_8", listText(legacy)}});
  f.store = platform::BoxStore::open(f.dir.path());
  ASSERT_TRUE(f.store);
  auto& cache = f.start(QStringLiteral("AB12CD"));
  ASSERT_TRUE(cache.isPerSlotMode());
  // Messages 5 and 7 share a time and keep their stored places. The _ts and _members entries begin
  // with the same key but are not message lists, and must survive the move.
  EXPECT_EQ(idsOf(f.storedRows(kBox, "chat_5")), (std::vector<int>{1, 2, 3, 4, 5, 7}));
  EXPECT_FALSE(f.box(kBox).containsKey("chat_5")) << "the value goes once its rows are written";
  EXPECT_EQ(*f.box(kBox).get("chat_5_ts"), 1700000000000);
  EXPECT_EQ(*f.box(kBox).get("chat_6"), "not json") << "a broken list is left as it was";
  EXPECT_EQ(idsOf(*cache.getCachedMessages(5)), (std::vector<int>{1, 2, 3, 4, 5, 7}));
  EXPECT_EQ((*cache.getCachedChatMembers(5))[0]["id"], 3);
  EXPECT_FALSE(cache.getCachedMessages(6));
  // A shared box moves too when it is opened.
  f.identity.setActiveSlot(std::nullopt);
  // With no active account the restart opens messages_cache, so the list of another account,
  // ZZ9999, is moved under its own prefixed key.
  auto& legacyCache = f.restart();
  EXPECT_EQ(legacyCache.messagesBoxName(), "messages_cache");
  EXPECT_EQ(idsOf(f.storedRows("messages_cache", "u:ZZ9999:chat_8")), std::vector<int>{70});

  // Nothing is moved twice: a second start finds rows only.
  f.identity.setActiveSlot(QStringLiteral("AB12CD"));
  auto& again = f.restart();
  EXPECT_EQ(idsOf(*again.getCachedMessages(5)), (std::vector<int>{1, 2, 3, 4, 5, 7}));

  // The walk over a box's keys ends once it leaves no list whole: the shared box is marked, the
  // slot's box (its broken list still there) is not, until that list is gone.
  const QString slotMoved = "cache_migration_list_rows_" + kBox;
  EXPECT_EQ(f.box("cache_meta").get("cache_migration_list_rows_messages_cache"), Json(true));
  EXPECT_FALSE(f.box("cache_meta").containsKey(slotMoved));
  ASSERT_TRUE(f.box(kBox).remove("chat_6"));
  // This start walks the box again because its marker is missing, finds no whole list left now
  // that chat_6 is gone, and so sets the marker.
  f.restart();
  EXPECT_EQ(f.box("cache_meta").get(slotMoved), Json(true));
  // A list an older version writes whole afterwards is not walked to at the next start, and still
  // moves at its first read.
  ASSERT_TRUE(f.box(kBox).put("chat_9", listText({message(90, 1'700'000'090), message(91, 1'700'000'091)})));
  auto& marked = f.restart();
  EXPECT_TRUE(f.box(kBox).containsKey("chat_9"));
  EXPECT_EQ(idsOf(*marked.getCachedMessages(9)), (std::vector<int>{90, 91}));
  EXPECT_FALSE(f.box(kBox).containsKey("chat_9"));
  EXPECT_EQ(idsOf(f.storedRows(kBox, "chat_9")), (std::vector<int>{90, 91}));
}

TEST(LocalCacheRows, SharedBoxRowsMoveIntoTheSlotAndClearingTakesThem) {
  LocalCacheFixture f;
  // A start without an account keeps rows in the shared box, under the unprefixed key.
  auto& shared = f.start(std::nullopt);
  shared.cacheMessages(kChat, {message(1, 10), message(2, 20)});
  QSignalSpy written(&shared, &LocalCacheService::messagesWritten);
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 3000ms));
  ASSERT_EQ(idsOf(f.storedRows("messages_cache", "chat_7")), (std::vector<int>{1, 2}));

  // Starting with an account carries the rows from the shared box into the slot's own box. The
  // list and the page read below are two ways of reaching them, and both must work.
  auto& slot = f.start(QStringLiteral("AB12CD"));
  ASSERT_TRUE(slot.isPerSlotMode());
  EXPECT_EQ(idsOf(*slot.getCachedMessages(kChat)), (std::vector<int>{1, 2}));
  auto page = slot.getCachedMessagesPage(kChat, std::nullopt, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(idsOf(page->messages), std::vector<int>{2});

  slot.setMessagesFullSynced(kChat);
  slot.clearChatMessages(kChat);
  // Read without moving the clock: clearing takes the rows off the disk at once, not through the
  // delayed write.
  EXPECT_EQ(f.storedRows(kBox, "chat_7"), Json::array());
  EXPECT_FALSE(slot.isMessagesFullSynced(kChat));
  slot.cacheNewMessage(9, message(3, 30));
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return !slot.hasPendingMessageWrites(); }, 3000ms));
  // An empty set means no chat is known any more, so every stored list is a ghost. Chat 7 was
  // cleared above, which leaves chat 9 as the one counted.
  EXPECT_EQ(slot.purgeGhostChatMessages({}), 1);
  EXPECT_TRUE(f.boxHoldsNothing(kBox));
  // The purge has just emptied the box, so a message is stored again; without it the check after
  // clearAll would hold whatever clearAll did.
  slot.cacheNewMessage(9, message(3, 30));
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return !slot.hasPendingMessageWrites(); }, 3000ms));
  slot.clearAll();
  EXPECT_TRUE(f.boxHoldsNothing(kBox));
}

// A row changed in place is still found by its new identity, no longer by its old one, and rows
// sharing an identity resolve to the first of them.
TEST(LocalCacheRows, RowsAreFoundByTheirIdentitiesAfterChangesInPlace) {
  RowsFixture f;
  auto& cache = f.begin();
  cache.cacheMessages(kChat, {message(1, 10), message(2, 20)});
  cache.cacheNewMessage(kChat, Json::parse(R"({"uuid":"temp-9","client_message_id":"C","created_at":30})"));
  cache.cacheNewMessage(kChat, Json::parse(R"({"id":9,"uuid":"9","client_message_id":"C","created_at":30})"));
  cache.cacheNewMessage(kChat, Json::parse(R"({"id":9,"text":"by the new id"})"));
  // The echo replaced temp-9 with 9, so this update must find no row. A stale lookup entry would
  // overwrite the text just set through the new id.
  cache.updateCachedMessage(kChat, "temp-9", Json{{"text", "by the old id"}});
  auto list = *cache.getCachedMessages(kChat);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2]["text"], "by the new id");

  // Twins: the same client id on two rows; changes go to the first, and stay found.
  cache.cacheMessages(kChat, {Json::parse(R"({"id":1,"client_message_id":"T","created_at":10})"),
                              Json::parse(R"({"id":2,"client_message_id":"T","created_at":20})")});
  // T is on both rows and resolves to the first, whose id changes from 1 to 3. The next update has
  // to reach that same row again, and id 2 still has to lead to the second.
  cache.updateCachedMessage(kChat, "T", Json{{"id", 3}});
  cache.updateCachedMessage(kChat, "T", Json{{"text", "first"}});
  cache.cacheNewMessage(kChat, Json::parse(R"({"id":2,"text":"second"})"));
  list = *cache.getCachedMessages(kChat);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], 3);
  EXPECT_EQ(list[0]["text"], "first");
  EXPECT_EQ(list[1]["text"], "second");
}

TEST(LocalCacheRows, APurgedListStillOpenIsWrittenWholeByItsNextChange) {
  RowsFixture f;
  auto& cache = f.begin();
  cache.cacheMessages(kChat, {message(1, 10), message(2, 20)});
  f.flushed();
  // The purge deletes the rows on disk while the list stays open in memory. Writing only the
  // changed row afterwards would store message 3 without 1 and 2, so the next write must cover the
  // whole list.
  EXPECT_EQ(cache.purgeGhostChatMessages({}), 1);
  EXPECT_EQ(f.storedRows(kBox, "chat_7"), Json::array());
  cache.cacheNewMessage(kChat, message(3, 30));
  f.flushed();
  EXPECT_EQ(idsOf(f.storedRows(kBox, "chat_7")), (std::vector<int>{1, 2, 3}));
}

TEST(LocalCacheRows, UnscopedRowsMoveIntoTheAccountThatSignsIn) {
  LocalCacheFixture f;
  auto& cache = f.start(std::nullopt);
  cache.cacheMessages(kChat, {message(1, 10)});
  QSignalSpy written(&cache, &LocalCacheService::messagesWritten);
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return written.count() == 1; }, 3000ms));
  f.identity.setActiveSlot(QStringLiteral(" ab12cd "));
  // The mode stays as it was at the start, so the rows remain in the shared box and move to the
  // account's prefixed key, with the slot code trimmed and put in upper case.
  ASSERT_FALSE(cache.isPerSlotMode());
  EXPECT_EQ(f.storedRows("messages_cache", "chat_7"), Json::array());
  EXPECT_EQ(idsOf(f.storedRows("messages_cache", "u:AB12CD:chat_7")), std::vector<int>{1});
  auto& again = f.restart();
  auto page = again.getCachedMessagesPage(kChat);
  ASSERT_TRUE(page);
  EXPECT_EQ(idsOf(page->messages), std::vector<int>{1});
}

TEST(LocalCacheRows, OpeningASlotParsesNoMessage) {
  RowsFixture f;
  auto& cache = f.begin();
  for (int chat = 1; chat <= 20; ++chat) {
    std::vector<Json> list;
    // Ids are the chat number times 1000 plus the position, so chat 3 holds 3000 to 3099 and its
    // newest page of fifty begins at 3050.
    for (int i = 0; i < 100; ++i) list.push_back(message(chat * 1000 + i, 1'700'000'000 + i));
    cache.cacheMessages(chat, list);
  }
  f.clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 10000ms));
  auto& again = f.restart();
  // The count itself is checked, not a difference: the start may not parse a single one of the
  // 2000 stored messages.
  EXPECT_EQ(again.messageRowParseCount(), 0);
  auto page = again.getCachedMessagesPage(3);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->messages.front()["id"], 3050);
  EXPECT_EQ(again.messageRowParseCount(), LocalCacheService::kPageSize);
}

// Child role: appends to a chat of 200 messages one message at a time, each written before the
// next; reports each append as soon as it has returned, and waits to be killed.
TEST(LocalCacheRowsChild, Appender) {
  const QString dir = qEnvironmentVariable("TAMRIX_CACHE_CHILD");
  if (dir.isEmpty()) GTEST_SKIP() << "only runs as a child process of the test below";
  auto store = platform::BoxStore::open(dir);
  ASSERT_TRUE(store);
  // The child has no fixture, so it marks the store as already moved to slots itself, before the
  // service starts.
  store->openBox("cache_meta")->put("multi_account_stage_b_migration_v1_applied", true);
  ManualIdentity identity;
  identity.setActiveSlot(QStringLiteral("AB12CD"));
  ManualClock clock;
  // Declared after the store, the identity and the clock it is given, so it is destroyed before
  // them.
  LocalCacheService cache(*store, identity, clock);
  cache.initialize();
  std::vector<Json> list;
  for (int i = 0; i < 200; ++i) list.push_back(message(i, 1'700'000'000 + i));
  cache.cacheMessages(kChat, list);
  clock.advance(120ms);
  ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 10000ms));
  // There is no way out of this loop but a failed wait or the kill, which is why the test must
  // stay skipped in an ordinary run.
  for (int i = 200;; ++i) {
    cache.cacheNewMessage(kChat, message(i, 1'700'000'000 + i));
    std::printf("appended %d\n", i);
    // Standard output is a pipe here and would be buffered in the process; without the flush,
    // lines already printed would be lost with the kill. The line goes out before the clock moves,
    // so the last reported message may not be on disk yet.
    std::fflush(stdout);
    clock.advance(120ms);
    ASSERT_TRUE(waitUntil([&] { return !cache.hasPendingMessageWrites(); }, 10000ms));
  }
}

TEST(LocalCacheRows, AKilledProcessLeavesTheOldOrTheNewRow) {
  LocalCacheFixture f;
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMRIX_CACHE_CHILD", f.dir.path());
  child.setProcessEnvironment(env);
  // The test program starts itself again with a filter for the child role, and the folder in the
  // environment makes both processes use the same database.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LocalCacheRowsChild.Appender"});
  ASSERT_TRUE(child.waitForStarted(10000));
  const QByteArray killAfter = "appended 260\n";
  ASSERT_TRUE(waitUntil(
      [&] {
        child.waitForReadyRead(20);
        // Peeking leaves the output in the buffer, so the full list of reports can still be read
        // after the kill. The newline in the searched text makes it match a complete line.
        return child.peek(1 << 20).contains(killAfter);
      },
      60000ms));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
  int lastAppended = -1;
  for (const QByteArray& line : lines) {
    if (line.startsWith("appended ")) lastAppended = line.mid(9).toInt();
  }
  ASSERT_GE(lastAppended, 260);
  f.store = platform::BoxStore::open(f.dir.path());
  const Json rows = f.storedRows(kBox, "chat_7");
  // The store is opened anew from the files the killed process left, and rows cut off in the
  // middle would show up here.
  ASSERT_TRUE(rows.is_array()) << "every row parses";
  const auto ids = idsOf(rows);
  // Every append before the last was written before it returned; the last one is there or not.
  ASSERT_TRUE(int(ids.size()) == lastAppended || int(ids.size()) == lastAppended + 1) << ids.size();
  // Ids are numbered from 0, so if 260 was the last report there are 261 rows with it or 260
  // without it. The ids must also run without a gap, which the size alone would not show.
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], int(i));
}

}  // namespace

}  // namespace local_cache_rows_test
