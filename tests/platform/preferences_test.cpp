#include "platform/preferences.h"

#include "platform/sqlite_db.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <limits>

using tamrix::platform::Preferences;

namespace {

TEST(Preferences, EachValueKeepsItsTypeAcrossARestart) {
  tamrix::testing::TempDir dir;
  {
    auto prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    EXPECT_TRUE(prefs->setInt("count", 5));
    EXPECT_TRUE(prefs->setString("five", "5"));
    EXPECT_TRUE(prefs->setBool("flag", false));
    EXPECT_TRUE(prefs->setDouble("scale", 1.0));
    EXPECT_TRUE(prefs->setDouble("tiny", 0.1));
    EXPECT_TRUE(prefs->setInt("big", std::numeric_limits<int64_t>::min()));
    EXPECT_TRUE(prefs->setStringList("hosts", {"a", "", "Привет"}));
    EXPECT_TRUE(prefs->setStringList("none", {}));
    EXPECT_TRUE(prefs->setString("empty", ""));
  }
  auto prefs = Preferences::open(dir.path());
  EXPECT_EQ(prefs->typeOf("count"), Preferences::Type::integer);
  EXPECT_EQ(prefs->getInt("count"), 5);
  EXPECT_EQ(prefs->typeOf("five"), Preferences::Type::string);
  EXPECT_EQ(prefs->getString("five"), QString("5"));
  EXPECT_EQ(prefs->getBool("flag"), false);
  EXPECT_EQ(prefs->typeOf("scale"), Preferences::Type::real);
  EXPECT_EQ(prefs->getDouble("scale"), 1.0);
  EXPECT_EQ(prefs->getDouble("tiny"), 0.1);
  EXPECT_EQ(prefs->getInt("big"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(prefs->getStringList("hosts"), (QStringList{"a", "", "Привет"}));
  EXPECT_EQ(prefs->getStringList("none"), QStringList{});
  EXPECT_EQ(prefs->getString("empty"), QString(""));
  EXPECT_EQ(prefs->typeOf("never"), Preferences::Type::absent);
}

TEST(Preferences, ReadingAsAnotherTypeIsNotAValue) {
  tamrix::testing::TempDir dir;
  auto prefs = Preferences::open(dir.path());
  prefs->setString("n", "5");
  prefs->setInt("i", 1);
  EXPECT_EQ(prefs->getInt("n"), std::nullopt);
  EXPECT_EQ(prefs->getBool("i"), std::nullopt);
  EXPECT_EQ(prefs->getDouble("i"), std::nullopt);
  EXPECT_TRUE(prefs->containsKey("n"));
  // Overwriting with another type replaces the type too.
  prefs->setBool("n", true);
  EXPECT_EQ(prefs->typeOf("n"), Preferences::Type::boolean);
  EXPECT_EQ(prefs->getString("n"), std::nullopt);
}

TEST(Preferences, RemoveClearReloadAndChangeSignals) {
  tamrix::testing::TempDir dir;
  auto prefs = Preferences::open(dir.path());
  QSignalSpy changed(prefs.get(), &Preferences::valueChanged);
  prefs->setInt("a", 1);
  prefs->setInt("b", 2);
  EXPECT_TRUE(prefs->remove("a"));
  EXPECT_TRUE(prefs->remove("absent"));
  EXPECT_EQ(changed.count(), 3);
  EXPECT_EQ(prefs->keys(), QStringList{"b"});

  auto other = Preferences::open(dir.path());
  other->setString("c", "from another instance");
  EXPECT_FALSE(prefs->containsKey("c"));
  ASSERT_TRUE(prefs->reload());
  EXPECT_EQ(prefs->getString("c"), QString("from another instance"));

  EXPECT_TRUE(prefs->clear());
  EXPECT_TRUE(prefs->keys().isEmpty());
  EXPECT_TRUE(Preferences::open(dir.path())->keys().isEmpty());
}

}  // namespace

namespace {

// A long text (a mirror of a whole contact book) is not held in memory, before or after a restart,
// yet reads, lists, types, changes and goes like any other value.
TEST(Preferences, ALongTextStaysOnDiskAndReadsLikeAnyOther) {
  tamrix::testing::TempDir dir;
  const QString longText = QString("Контакт;").repeated(int(Preferences::kHeldTextBytes / 8));
  {
    auto prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    QSignalSpy changes(prefs.get(), &Preferences::valueChanged);
    ASSERT_TRUE(prefs->setString("mirror", longText));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(prefs->inMemory("mirror"));
    EXPECT_TRUE(prefs->containsKey("mirror"));
    EXPECT_EQ(prefs->getString("mirror"), longText);
    EXPECT_EQ(prefs->get("mirror"), Preferences::Value(longText));
    EXPECT_EQ(prefs->getStringList("mirror"), std::nullopt);
    ASSERT_TRUE(prefs->setString("short", "x"));
    EXPECT_TRUE(prefs->inMemory("short"));
  }
  auto prefs = Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  EXPECT_FALSE(prefs->inMemory("mirror"));
  EXPECT_EQ(prefs->typeOf("mirror"), Preferences::Type::string);
  EXPECT_EQ(prefs->keys(), (QStringList{"mirror", "short"}));
  EXPECT_EQ(prefs->getString("mirror"), longText);

  // Written short again it is held again; a long one replaces a held short one.
  ASSERT_TRUE(prefs->setString("mirror", "[]"));
  EXPECT_TRUE(prefs->inMemory("mirror"));
  EXPECT_EQ(prefs->getString("mirror"), QString("[]"));
  ASSERT_TRUE(prefs->setString("short", longText));
  EXPECT_FALSE(prefs->inMemory("short"));
  EXPECT_EQ(prefs->getString("short"), longText);

  QSignalSpy changes(prefs.get(), &Preferences::valueChanged);
  ASSERT_TRUE(prefs->remove("short"));
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(prefs->containsKey("short"));
  EXPECT_EQ(prefs->getString("short"), std::nullopt);
  ASSERT_TRUE(prefs->setString("short", longText));
  ASSERT_TRUE(prefs->clear());
  EXPECT_TRUE(prefs->keys().isEmpty());
  EXPECT_EQ(prefs->getString("short"), std::nullopt);
}

}  // namespace

namespace {

// A text handed over in UTF-8 is the same row as the one `setString` writes of it (type and bytes,
// so older builds read it), held or left on disk by the same byte count, and reads back after a
// restart through `getString` as the text it was.
TEST(Preferences, AUtf8TextIsStoredAsItsStringIs) {
  using tamrix::platform::SqliteDb;
  const QByteArray piece = QByteArrayLiteral("Заметка 📝 «купить» \"x\"\\n;");
  const qsizetype held = qsizetype(Preferences::kHeldTextBytes);
  // ASCII padding to land exactly on the held limit, either side of it.
  auto exact = [&](qsizetype bytes) {
    QByteArray text = piece.repeated(int(bytes / piece.size()) - 1);
    return text + QByteArray(bytes - text.size(), 'x');
  };
  struct Case {
    const char* name;
    QByteArray utf8;
    bool inMemory;
  };
  const std::vector<Case> cases = {
      {"empty", QByteArray(), true},
      {"short", piece, true},
      {"one byte under the limit", exact(held - 1), true},
      {"at the limit", exact(held), false},
      {"a whole list", '[' + piece.repeated(int(1'200'000 / piece.size())) + ']', false},
  };
  tamrix::testing::TempDir dir;
  {
    auto prefs = Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    for (const Case& c : cases) {
      const QString key = QString::fromLatin1(c.name);
      QSignalSpy changes(prefs.get(), &Preferences::valueChanged);
      ASSERT_TRUE(prefs->setString(key + " as string", QString::fromUtf8(c.utf8))) << c.name;
      ASSERT_TRUE(prefs->setUtf8String(key, c.utf8)) << c.name;
      EXPECT_EQ(changes.count(), 2) << c.name;
      EXPECT_EQ(prefs->inMemory(key), c.inMemory) << c.name;
      EXPECT_EQ(prefs->getString(key), QString::fromUtf8(c.utf8)) << c.name;
    }
    // Replaced the other way round: a held value by a long one and back.
    ASSERT_TRUE(prefs->setUtf8String("short", cases.back().utf8));
    EXPECT_FALSE(prefs->inMemory("short"));
    ASSERT_TRUE(prefs->setUtf8String("short", piece));
    EXPECT_EQ(prefs->getString("short"), QString::fromUtf8(piece));
  }
  {
    auto db = SqliteDb::open(dir.path() + "/preferences.sqlite");
    ASSERT_TRUE(db);
    for (const Case& c : cases) {
      auto row = db->prepare(
          "SELECT a.type, b.type, typeof(a.value), typeof(b.value), CAST(a.value AS BLOB), CAST(b.value AS BLOB) "
          "FROM prefs a JOIN prefs b ON b.key = a.key || ' as string' WHERE a.key = ?1");
      row.bind(1, QString::fromLatin1(c.name));
      ASSERT_TRUE(row.step()) << c.name;
      EXPECT_EQ(row.intColumn(0), row.intColumn(1)) << c.name;
      EXPECT_EQ(row.textColumn(2), QString("text")) << c.name;
      EXPECT_EQ(row.textColumn(3), QString("text")) << c.name;
      EXPECT_EQ(row.blobColumn(4), c.utf8) << c.name;
      EXPECT_EQ(row.blobColumn(5), c.utf8) << c.name;
    }
  }
  auto prefs = Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  for (const Case& c : cases) {
    const QString key = QString::fromLatin1(c.name);
    EXPECT_EQ(prefs->typeOf(key), Preferences::Type::string) << c.name;
    EXPECT_EQ(prefs->inMemory(key), c.inMemory) << c.name;
    EXPECT_EQ(prefs->getString(key), QString::fromUtf8(c.utf8)) << c.name;
    EXPECT_EQ(prefs->get(key), Preferences::Value(QString::fromUtf8(c.utf8))) << c.name;
  }
  EXPECT_EQ(prefs->getString("short"), QString::fromUtf8(piece));
}

}  // namespace

namespace {

// A list of a megabyte and more written again and again, as each edit of the notes writes it.
QByteArray longList(int edit) {
  return "[" + QByteArrayLiteral("{\"text\":\"Заметка 📝\"},").repeated(40'000) + QByteArray::number(edit) + "]";
}

// Child-process role, started by the test below through this same executable.
// TAMRIX_PREFS_CHILD=<dir>  writes the long list five times, reports "written", then waits to be killed.
TEST(PreferencesChild, Role) {
  const QString dir = qEnvironmentVariable("TAMRIX_PREFS_CHILD");
  if (dir.isEmpty()) GTEST_SKIP() << "only runs as a child process of the test below";
  auto prefs = Preferences::open(dir);
  ASSERT_TRUE(prefs);
  for (int edit = 1; edit <= 5; ++edit) ASSERT_TRUE(prefs->setUtf8String("notes", longList(edit)));
  std::printf("written\n");
  std::fflush(stdout);
  for (;;) QThread::sleep(1);
}

// What a write that returned has put on disk outlives the process killed right after it, though the
// last writes are still in the WAL only.
TEST(Preferences, ALongTextThatReturnedSurvivesSigkill) {
  tamrix::testing::TempDir dir;
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("TAMRIX_PREFS_CHILD", dir.path());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PreferencesChild.Role"});
  ASSERT_TRUE(child.waitForStarted(10000));
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] {
        child.waitForReadyRead(50);
        return child.peek(4096).contains("written");
      },
      std::chrono::milliseconds(30000)));
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(10000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
  auto prefs = Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  const std::optional<QString> text = prefs->getString("notes");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->toUtf8() == longList(5)) << "read back " << text->size() << " characters";
}

}  // namespace
