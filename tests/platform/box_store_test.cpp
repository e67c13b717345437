/*
 * Exercises BoxStore, a SQLite-backed store of named boxes holding JSON values, raw bytes and
 * ordered row lists. Most tests write through one store and read through a freshly opened one, so
 * that the answer comes from disk and not from memory. Others open a second store on the same
 * folder, write with plain SQL in an earlier layout, or start this executable again as a child
 * process to get concurrent writers and a sudden kill.
 */
#include "platform/box_store.h"

#include "platform/sqlite_db.h"
#include "support/event_loop.h"
#include "support/failing_writes.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

using tamrix::Json;
using tamrix::platform::Box;
using tamrix::platform::BoxStore;

namespace {

// Child-process roles, started by the tests below through this same executable.
// TAMRIX_BOX_CHILD=writer:<dir>:<box>:<count>  writes count keys, then reports "done".
// TAMRIX_BOX_CHILD=crash:<dir>                  writes one key, reports "written", then waits to be killed.
TEST(BoxStoreChild, Role) {
  // In an ordinary run the variable is unset and the test skips itself; startChild sets it for the
  // child alone.
  const QString role = qEnvironmentVariable("TAMRIX_BOX_CHILD");
  if (role.isEmpty()) GTEST_SKIP() << "only runs as a child process of the tests below";
  // Fields are split at colons, so the directory must not contain one. A writer role has four
  // parts, a crash role two.
  const QStringList parts = role.split(':');
  auto store = BoxStore::open(parts.value(1));
  ASSERT_TRUE(store);
  if (parts[0] == "writer") {
    auto* box = store->openBox(parts[2]);
    ASSERT_TRUE(box);
    for (int i = 0, n = parts[3].toInt(); i < n; ++i)
      ASSERT_TRUE(box->put(QString("%1-%2").arg(parts[2]).arg(i), Json(i)));
    std::printf("done\n");
  } else if (parts[0] == "crash") {
    ASSERT_TRUE(store->openBox("durable")->put("k", Json{{"v", 1.0}, {"n", 2}}));
    std::printf("written\n");
    // Standard output is a pipe here and is buffered in full. Without the flush the parent would
    // never see "written", because this process does not end by itself.
    std::fflush(stdout);
    // Never returns, so the store is not closed and its destructor does not run before the kill.
    for (;;) QThread::sleep(1);
  }
  std::fflush(stdout);
}

// Starts this same executable restricted to the role test, with the role added to a copy of the
// environment. The caller owns the returned process and has to wait for it.
QProcess* startChild(const QString& role) {
  auto* process = new QProcess();
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMRIX_BOX_CHILD", role);
  process->setProcessEnvironment(env);
  process->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=BoxStoreChild.Role"});
  return process;
}

TEST(BoxStore, KeepsValuesWithTheirTypesAcrossReopen) {
  tamrix::testing::TempDir dir;
  {
    // The enclosing block destroys the store before the second open, so the later checks read what
    // reached the disk.
    auto store = BoxStore::open(dir.path());
    ASSERT_TRUE(store);
    auto* box = store->openBox("chats_AB12CD");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->put("b", Json::parse(R"({"z":1,"a":1.0,"s":"5"})")));
    EXPECT_TRUE(box->putAll({{"a", Json(3)}, {"c", Json::array({1, "x"})}}));
    EXPECT_TRUE(box->remove("a"));
    EXPECT_EQ(box->length(), 2);
  }
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("chats_AB12CD");
  EXPECT_EQ(box->keys(), (QStringList{"b", "c"}));
  // Compared as text, so that the key order (z before a) and the difference between 1.0 and 1 both
  // count.
  EXPECT_EQ(tamrix::dumpJson(*box->get("b")), QByteArray(R"({"z":1,"a":1.0,"s":"5"})"));
  EXPECT_EQ(box->get("missing"), std::nullopt);
  EXPECT_EQ(box->getOr("missing", Json(9)), Json(9));
  EXPECT_EQ(store->boxNames(), QStringList{"chats_AB12CD"});

  EXPECT_TRUE(box->clear());
  EXPECT_TRUE(box->isEmpty());
  store->closeBox("chats_AB12CD");
  // A box that was emptied and closed no longer counts as existing.
  EXPECT_FALSE(store->boxExists("chats_AB12CD"));
}

// Opening a box parses none of its values: each is parsed when first read, and the keys, the
// length and a full walk see read and unread values alike.
// Bytes that are no valid UTF-8 and hold zeros, which a text column would cut or mangle.
TEST(BoxStore, BytesValuesKeepEveryByteAndReplaceJsonUnderTheirKey) {
  tamrix::testing::TempDir dir;
  const QByteArray record = QByteArray::fromHex("2c100004020000006331ff00fe");
  {
    auto store = BoxStore::open(dir.path());
    auto* box = store->openBox("history");
    ASSERT_TRUE(box->put("a", Json(1)));
    ASSERT_TRUE(box->putBytes("a", record));
    ASSERT_TRUE(box->putBytes("empty", QByteArray()));
    ASSERT_TRUE(box->put("j", Json("x")));
    // The key is still listed, but its JSON is gone: the bytes took its place, so a JSON read
    // finds nothing.
    EXPECT_FALSE(box->get("a"));
    EXPECT_EQ(box->keys(), (QStringList{"a", "empty", "j"}));
  }
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("history");
  EXPECT_EQ(box->bytes("a"), record);
  // Empty bytes are a value of their own: the result holds an empty array, unlike the empty
  // optional for "j", which holds JSON.
  EXPECT_EQ(box->bytes("empty"), QByteArray());
  EXPECT_FALSE(box->bytes("j"));
  EXPECT_EQ(box->get("j"), Json("x"));
  EXPECT_EQ(box->length(), 3);
  ASSERT_TRUE(box->put("a", Json(2)));
  EXPECT_FALSE(box->bytes("a"));
  ASSERT_TRUE(box->remove("empty"));
  // Reads the box from disk again, so the checks below cover the stored state and not just what
  // the calls above left in memory.
  box->reload();
  EXPECT_EQ(box->keys(), (QStringList{"a", "j"}));
  EXPECT_EQ(box->get("a"), Json(2));
}

// A write the database refuses (as a full disk would) is reported, short or long, and the stored
// value stays.
TEST(BoxStore, AWriteTheDatabaseRefusesIsReportedAndTheStoredValueStays) {
  tamrix::testing::TempDir dir;
  {
    auto store = BoxStore::open(dir.path());
    auto* box = store->openBox("chats");
    ASSERT_TRUE(box->put("list", Json(1)));
    // Set up after the first put, so that there is a stored value for the refused writes to leave
    // alone.
    tamrix::testing::failWritesTo(store->databasePath(), "entries");
    EXPECT_FALSE(box->put("list", Json(2)));
    EXPECT_FALSE(box->put("list", Json(std::string(1 << 20, 'x'))));
  }
  auto store = BoxStore::open(dir.path());
  // Read through a new store: a value kept in the first store's memory could hide a damaged row.
  EXPECT_EQ(store->openBox("chats")->get("list"), Json(1));
}

TEST(BoxStore, ValuesAreParsedWhenFirstRead) {
  tamrix::testing::TempDir dir;
  {
    auto store = BoxStore::open(dir.path());
    ASSERT_TRUE(store->openBox("names")->putAll({{"a", Json(1)}, {"b", Json("два")}, {"c", Json::array({3})}}));
  }
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("names");
  EXPECT_EQ(box->parsedCount(), 0);
  // Its text, as stored, is handed out without parsing it.
  EXPECT_EQ(box->text("b"), std::optional<std::string>(R"("два")"));
  EXPECT_EQ(box->parsedCount(), 0);
  EXPECT_EQ(box->get("b"), Json("два"));
  EXPECT_EQ(box->getOr("b", Json()), Json("два"));
  // Two reads of "b" parse it once.
  EXPECT_EQ(box->parsedCount(), 1);
  EXPECT_TRUE(box->put("d", Json(4)));
  EXPECT_TRUE(box->remove("a"));
  EXPECT_EQ(box->keys(), (QStringList{"b", "c", "d"}));
  EXPECT_EQ(box->length(), 3);
  EXPECT_TRUE(box->containsKey("c"));
  EXPECT_FALSE(box->containsKey("a"));
  // Neither the put of "d", the removal of "a" nor the key lookups parsed anything: the count
  // covers stored texts that were parsed, not values handed in by a write.
  EXPECT_EQ(box->parsedCount(), 1);
  EXPECT_EQ(box->entries(), (std::map<QString, Json>{{"b", Json("два")}, {"c", Json::array({3})}, {"d", Json(4)}}));
  // The full walk had just "c" left to parse; "b" was parsed earlier and "d" arrived as a value.
  EXPECT_EQ(box->parsedCount(), 2);
}

// An evicted value leaves memory but not the box: every view of the box still has it, each read
// takes it from disk (another writer's change included), and a write holds it in memory again.
TEST(BoxStore, AnEvictedValueIsReadFromDiskAndStaysInEveryViewOfTheBox) {
  tamrix::testing::TempDir dir;
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("lists");
  const Json list = Json::array({Json{{"id", 1}, {"t", "Чат"}}, Json{{"id", 2}}});
  ASSERT_TRUE(box->putAll({{"big", list}, {"small", Json(1)}}));
  // The length is given because the literal starts with a zero byte and would otherwise end there.
  ASSERT_TRUE(box->putBytes("raw", QByteArray("\x00\x01", 2)));
  box->evict("big");
  box->evict("raw");      // bytes stay as they are
  box->evict("missing");  // nothing to evict
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_TRUE(box->inMemory("small"));
  EXPECT_EQ(box->bytes("raw"), QByteArray("\x00\x01", 2));
  EXPECT_FALSE(box->containsKey("missing"));
  EXPECT_TRUE(box->containsKey("big"));
  EXPECT_EQ(box->keys(), (QStringList{"big", "raw", "small"}));
  EXPECT_EQ(box->length(), 3);
  EXPECT_EQ(box->get("big"), list);
  EXPECT_EQ(box->getOr("big", Json()), list);
  EXPECT_FALSE(box->inMemory("big")) << "a read does not hold it again";
  EXPECT_EQ(box->text("big"), tamrix::dumpJson(list).toStdString());
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_EQ(box->text("small"), std::optional<std::string>("1"));
  EXPECT_EQ(box->text("raw"), std::nullopt) << "bytes have no JSON text";
  EXPECT_EQ(box->text("missing"), std::nullopt);

  // Another process writes the key: the next read sees it without a reload.
  auto other = BoxStore::open(dir.path());
  // A second store on the same folder plays the other process. The first store holds "big"
  // evicted, so its next read goes to disk and finds the new value.
  ASSERT_TRUE(other->openBox("lists")->put("big", Json("новое")));
  EXPECT_EQ(box->get("big"), Json("новое"));

  ASSERT_TRUE(box->put("big", list));
  EXPECT_TRUE(box->inMemory("big"));
  box->evict("big");
  // Removing an evicted key must clear both the disk row and the box's note that the key exists;
  // otherwise containsKey would still report it.
  ASSERT_TRUE(box->remove("big"));
  EXPECT_FALSE(box->containsKey("big"));
  EXPECT_EQ(box->get("big"), std::nullopt);
  EXPECT_EQ(box->getOr("big", Json(7)), Json(7));

  ASSERT_TRUE(box->put("big", list));
  box->evict("big");
  // "raw" is absent because entries() lists JSON values, whereas keys() and length() count bytes
  // too.
  EXPECT_EQ(box->entries(), (std::map<QString, Json>{{"big", list}, {"small", Json(1)}}));
  EXPECT_TRUE(box->inMemory("big")) << "asked for every value, the box holds them all";
  box->evict("big");
  ASSERT_TRUE(box->reload());
  EXPECT_EQ(box->get("big"), list);
  box->evict("big");
  // Clearing while "big" is evicted must forget it as well, or a later read would look for it on
  // disk.
  ASSERT_TRUE(box->clear());
  EXPECT_TRUE(box->isEmpty());
  EXPECT_EQ(box->get("big"), std::nullopt);
}

// A long text is not read when its box opens (or reloads): it stays on disk as an evicted value
// does, and is still in every view of the box; the short ones beside it are held as before.
TEST(BoxStore, ALongValueIsLeftOnDiskWhenItsBoxOpens) {
  tamrix::testing::TempDir dir;
  // Grown by the loop below until its stored text reaches kHeldTextBytes, the length from which a
  // text is left on disk at opening.
  Json list = Json::array();
  while (tamrix::dumpJson(list).size() < Box::kHeldTextBytes) list.push_back(Json{{"id", list.size()}, {"t", "Чат"}});
  // Dumping adds two quotes around the string: (limit - 3) + 2 = limit - 1, the longest text that
  // is still held.
  const Json justShort = Json(std::string(size_t(Box::kHeldTextBytes) - 3, 'a'));  // its stored text: one byte short
  {
    auto store = BoxStore::open(dir.path());
    ASSERT_TRUE(store->openBox("lists")->putAll({{"big", list}, {"edge", justShort}, {"small", Json(1)}}));
    ASSERT_TRUE(store->openBox("lists")->putBytes("raw", QByteArray(int(Box::kHeldTextBytes), 'x')));
  }
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("lists");
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_TRUE(box->inMemory("edge"));
  EXPECT_TRUE(box->inMemory("small"));
  EXPECT_EQ(box->bytes("raw"), QByteArray(int(Box::kHeldTextBytes), 'x')) << "bytes are held whatever their size";
  EXPECT_TRUE(box->containsKey("big"));
  EXPECT_EQ(box->keys(), (QStringList{"big", "edge", "raw", "small"}));
  EXPECT_EQ(box->length(), 4);
  // Opening, key lookups and memory checks parse nothing, with a long value in the box or without.
  EXPECT_EQ(box->parsedCount(), 0);
  EXPECT_EQ(box->get("big"), list);
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_EQ(box->get("edge"), justShort);
  // A write holds its value whatever the length; the limit applies when the box is loaded, so the
  // reload below drops the long value from memory again.
  ASSERT_TRUE(box->put("big", list));
  EXPECT_TRUE(box->inMemory("big"));
  ASSERT_TRUE(box->reload());
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_EQ(box->getOr("big", Json()), list);
}

// A store written in the earlier layout (entries in a table without a rowid, no sizes) opens with
// every value in place; long texts stay on disk whether the upgrade measured them or an older
// build of the store wrote them afterwards without a size.
TEST(BoxStore, AStoreOfTheEarlierLayoutKeepsItsValuesAndLeavesLongTextsOnDisk) {
  tamrix::testing::TempDir dir;
  Json list = Json::array();
  while (tamrix::dumpJson(list).size() < Box::kHeldTextBytes) list.push_back(Json{{"id", list.size()}, {"t", "Чат"}});
  const std::string listText = tamrix::dumpJson(list).toStdString();
  // Writes a row the way the earlier layout did, naming no size column. The ASSERT inside leaves
  // just this lambda: a failed insert marks the test as failed, but the test goes on.
  auto olderWrite = [&](tamrix::platform::SqliteDb& db, const char* box, const char* key, const std::string& text) {
    auto ins = db.prepare("INSERT OR REPLACE INTO entries (box, key, value) VALUES (?1, ?2, ?3)");
    ins.bind(1, std::string(box)).bind(2, std::string(key)).bind(3, text);
    ins.step();
    ASSERT_FALSE(ins.failed());
  };
  {
    // The file is made with plain SQL before any BoxStore touches the folder, so that the first
    // open below meets the earlier layout and has to upgrade it.
    auto db = tamrix::platform::SqliteDb::open(dir.path() + "/boxes.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE entries (box TEXT NOT NULL, key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (box, key)) "
        "WITHOUT ROWID; "
        "CREATE TABLE list_rows (box TEXT NOT NULL, list TEXT NOT NULL, row INTEGER NOT NULL, sort_time INTEGER NOT "
        "NULL, sort_id TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (box, list, row)) WITHOUT ROWID; "
        "CREATE INDEX list_rows_order ON list_rows (box, list, sort_time, sort_id, row); PRAGMA user_version=2"));
    olderWrite(*db, "lists", "big", listText);
    olderWrite(*db, "lists", "small", "{\"n\":1}");
    auto blob = db->prepare("INSERT INTO entries (box, key, value) VALUES ('lists', 'raw', ?1)");
    // SQLite's TEXT affinity does not convert blobs, so these bytes stay a blob in the value
    // column and come back through bytes().
    blob.bindBlob(1, QByteArray(int(Box::kHeldTextBytes), 'x'));
    blob.step();
    ASSERT_FALSE(blob.failed());
  }
  {
    auto store = BoxStore::open(dir.path());
    ASSERT_TRUE(store);
    auto* box = store->openBox("lists");
    EXPECT_EQ(box->keys(), (QStringList{"big", "raw", "small"}));
    // Covers a long text that was already there when the store was upgraded; "later" below covers
    // one written after the upgrade without a size.
    EXPECT_FALSE(box->inMemory("big"));
    EXPECT_EQ(box->get("big"), list);
    EXPECT_EQ(box->get("small"), (Json{{"n", 1}}));
    EXPECT_EQ(box->bytes("raw"), QByteArray(int(Box::kHeldTextBytes), 'x'));
  }
  {
    // An older build writes into the upgraded table as it always did: no size.
    auto db = tamrix::platform::SqliteDb::open(dir.path() + "/boxes.sqlite");
    olderWrite(*db, "lists", "later", listText);
    // "big" shrinks from a long list to "[1]", so nothing remembered about its former length may
    // affect what is read.
    olderWrite(*db, "lists", "big", "[1]");
  }
  auto store = BoxStore::open(dir.path());
  auto* box = store->openBox("lists");
  EXPECT_FALSE(box->inMemory("later"));
  EXPECT_EQ(box->get("later"), list);
  EXPECT_EQ(box->get("big"), Json::array({1}));
  // The two keys swap roles: "later" becomes short and "big" long. After the reload each must be
  // treated by its new length, not by what the older writes left behind.
  ASSERT_TRUE(box->put("later", Json(1)));
  ASSERT_TRUE(box->put("big", list));
  ASSERT_TRUE(box->reload());
  EXPECT_TRUE(box->inMemory("later"));
  EXPECT_FALSE(box->inMemory("big"));
  EXPECT_EQ(box->getOr("big", Json()), list);
}

TEST(BoxStore, HostileBoxNamesStayInsideTheirBox) {
  tamrix::testing::TempDir dir;
  auto store = BoxStore::open(dir.path());
  // Names that would cause trouble if used as a file path or pasted into SQL, plus an empty one
  // and one outside ASCII. Each has to work as an ordinary box name.
  const QString hostile[] = {"../../etc/passwd", "x'); DROP TABLE entries; --", "a/b\\c", "", "ключи 🔑"};
  for (const QString& name : hostile) {
    auto* box = store->openBox(name);
    ASSERT_TRUE(box) << name.toStdString();
    // The value is the box's own name, so two boxes sharing storage would show up as a wrong value
    // below.
    EXPECT_TRUE(box->put("k", Json(name.toStdString())));
  }
  store->openBox("plain")->put("k", Json("safe"));
  store->closeAll();
  // Nothing but the database files landed in the folder, and every box kept only its own value.
  for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
    EXPECT_TRUE(f.startsWith("boxes.sqlite")) << f.toStdString();
  for (const QString& name : hostile) EXPECT_EQ(*store->openBox(name)->get("k"), Json(name.toStdString()));
  EXPECT_TRUE(store->deleteBoxFromDisk("x'); DROP TABLE entries; --"));
  // Deleting the box with the SQL-like name must remove its own rows and leave the table and its
  // neighbours in place.
  EXPECT_EQ(*store->openBox("plain")->get("k"), Json("safe"));
  EXPECT_FALSE(store->boxExists("x'); DROP TABLE entries; --"));
}

TEST(BoxStore, TwoProcessesWriteOneStoreAtOnce) {
  tamrix::testing::TempDir dir;
  // Creates the database before the children start, so they compete over writes and not over
  // setting up the file. The store is closed again at once.
  ASSERT_TRUE(BoxStore::open(dir.path()));
  std::unique_ptr<QProcess> a(startChild(QString("writer:%1:alpha:300").arg(dir.path())));
  std::unique_ptr<QProcess> b(startChild(QString("writer:%1:beta:300").arg(dir.path())));
  // Both children are already running before the first wait, which lets their writes overlap.
  ASSERT_TRUE(a->waitForFinished(60000));
  ASSERT_TRUE(b->waitForFinished(60000));
  EXPECT_EQ(a->exitCode(), 0) << a->readAllStandardOutput().toStdString();
  EXPECT_EQ(b->exitCode(), 0) << b->readAllStandardOutput().toStdString();
  auto store = BoxStore::open(dir.path());
  EXPECT_EQ(store->openBox("alpha")->length(), 300);
  EXPECT_EQ(store->openBox("beta")->length(), 300);
  // With a count of 300 the keys run from beta-0 to beta-299, so this is the last one written.
  EXPECT_EQ(*store->openBox("beta")->get("beta-299"), Json(299));
}

TEST(BoxStore, AWriteThatReturnedSurvivesSigkill) {
  tamrix::testing::TempDir dir;
  std::unique_ptr<QProcess> child(startChild(QString("crash:%1").arg(dir.path())));
  ASSERT_TRUE(child->waitForStarted(10000));
  // Waits for proof that put() has returned. Peeking leaves the output in the buffer, so the word
  // is found even if it arrives in pieces or after the test runner's own lines.
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        child->waitForReadyRead(50);
        return child->peek(4096).contains("written");
      },
      std::chrono::milliseconds(30000)));
  ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
  ASSERT_TRUE(child->waitForFinished(10000));
  // Makes sure the kill ended the child; a normal exit would mean the store had a chance to close
  // properly.
  EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
  auto store = BoxStore::open(dir.path());
  ASSERT_TRUE(store);
  // The null default turns a lost key into a readable text mismatch instead of a dereferenced
  // empty optional.
  EXPECT_EQ(tamrix::dumpJson(store->openBox("durable")->getOr("k", nullptr)), QByteArray(R"({"v":1.0,"n":2})"));
}

// Builds rows from {row, time} pairs. The sort id stays empty, so rows with equal times are
// ordered by row number, and each value is its row number as text.
std::vector<tamrix::platform::BoxRow> rowsOf(std::initializer_list<std::pair<int64_t, std::optional<int64_t>>> rows) {
  std::vector<tamrix::platform::BoxRow> out;
  for (const auto& [row, time] : rows) out.push_back({row, time, "", std::to_string(row)});
  return out;
}

// Keeps the order in which the rows were read, so comparing the result checks sorting as well as
// content.
std::vector<int64_t> rowKeys(const std::vector<tamrix::platform::BoxRow>& rows) {
  std::vector<int64_t> keys;
  for (const auto& r : rows) keys.push_back(r.row);
  return keys;
}

TEST(BoxStore, RowListsLiveAndDieWithTheirBox) {
  tamrix::testing::TempDir dir;
  auto store = BoxStore::open(dir.path());
  // Untimed rows first, then by time; equal keys by row.
  ASSERT_TRUE(store->writeRows("m", "chat_1", rowsOf({{4, 30}, {1, 10}, {2, std::nullopt}, {3, 10}})));
  std::vector<tamrix::platform::BoxRow> rows;
  ASSERT_TRUE(store->readRows("m", "chat_1", rows));
  // Row 2 has no time and comes first, rows 1 and 3 share time 10 and fall back to the row number,
  // and row 4 at time 30 is last.
  EXPECT_EQ(rowKeys(rows), (std::vector<int64_t>{2, 1, 3, 4}));
  rows.clear();
  const auto before = tamrix::platform::BoxRow{3, 10, "", ""};
  // Rows 2 and 1 precede the cursor at row 3. With a limit of 1 the nearest one, row 1, is
  // returned, not the first of the list.
  ASSERT_TRUE(store->readRows("m", "chat_1", rows, &before, 1));
  EXPECT_EQ(rowKeys(rows), std::vector<int64_t>{1});
  EXPECT_EQ(store->boxNames(), QStringList{"m"}) << "a box holding only rows exists";

  ASSERT_TRUE(store->writeRows("m", "chat_2", rowsOf({{1, 5}})));
  // The target already exists, so the source list disappears and no second list remains.
  ASSERT_TRUE(store->renameRowList("m", "chat_2", "chat_1"));
  EXPECT_EQ(*store->rowLists("m"), QStringList{"chat_1"}) << "the target's rows win";
  ASSERT_TRUE(store->writeRows("m", "u:AB:chat_3", rowsOf({{1, 5}})));
  ASSERT_TRUE(store->writeRows("m", "chat_4", rowsOf({{1, 5}})));
  // The backtick follows the underscore directly in ASCII, making this the first name past the
  // "chat_" range. It would also match if the underscore were taken as a LIKE wildcard.
  ASSERT_TRUE(store->writeRows("m", "chat`", rowsOf({{1, 5}})));
  EXPECT_EQ(*store->rowLists("m", "chat_"), (QStringList{"chat_1", "chat_4"})) << "only the prefix's range";
  EXPECT_EQ(*store->rowLists("m", "u:"), QStringList{"u:AB:chat_3"});
  ASSERT_TRUE(store->removeRowList("m", "u:AB:chat_3"));
  ASSERT_TRUE(store->removeRowList("m", "chat_4"));
  ASSERT_TRUE(store->removeRowList("m", "chat`"));
  // Box "n" was never opened; copied rows alone bring it into being.
  ASSERT_TRUE(store->copyRowList("m", "chat_1", "n", "chat_9"));
  EXPECT_TRUE(store->hasRows("n", "chat_9"));

  // Clearing through the box also deletes the row lists stored under its name, although they were
  // written through the store.
  ASSERT_TRUE(store->openBox("m")->clear());
  EXPECT_FALSE(store->hasRows("m", "chat_1"));
  EXPECT_TRUE(store->deleteBoxFromDisk("n"));
  EXPECT_FALSE(store->boxExists("n"));
}

TEST(BoxStore, ReloadSeesAnotherWriter) {
  tamrix::testing::TempDir dir;
  auto first = BoxStore::open(dir.path());
  auto second = BoxStore::open(dir.path());
  auto* a = first->openBox("shared");
  auto* b = second->openBox("shared");
  ASSERT_TRUE(b->put("x", Json(1)));
  // Box "a" still answers from the keys it loaded when it was opened; the other store's new key
  // becomes visible with the reload.
  EXPECT_FALSE(a->containsKey("x"));
  ASSERT_TRUE(a->reload());
  EXPECT_EQ(*a->get("x"), Json(1));
}

TEST(BoxStore, UnusableDirectoryIsReported) {
  QString error;
  // Folders cannot be created under /proc, so opening has to fail with a null store and an error
  // text.
  EXPECT_EQ(BoxStore::open("/proc/definitely/not/here", &error), nullptr);
  EXPECT_FALSE(error.isEmpty());
}

}  // namespace
