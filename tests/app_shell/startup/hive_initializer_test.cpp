/*
 * Drives HiveInitializer through an injected opener, so a test decides how many attempts fail,
 * with which text, and can count them. Where attempts succeed, the opener goes on to the real
 * BoxStore in a temporary directory. The tests cover one shared opening, the single retry after a
 * lock error, failures that are kept for later callers, and the fallback directory. Attempt counts
 * matter as much as outcomes, since they show whether the disk was asked again.
 */
#include "app_shell/startup/hive_initializer.h"

#include "core/errors/app_exception.h"
#include "platform/box_store.h"
#include "support/event_loop.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

using tamrix::HiveInitializer;
using tamrix::platform::BoxStore;
using tamrix::testing::runTask;

// Opens the real store, failing the first `failures` attempts with `error`.
struct FlakyOpener {
  // Set this and the error before the first attempt. With failures = 1, attempt 1 fails because 1
  // <= 1, and attempt 2 reaches the real store because 2 > 1.
  int failures = 0;
  QString error = QStringLiteral("database is locked");
  std::shared_ptr<int> calls = std::make_shared<int>(0);

  HiveInitializer::Opener make() {
    // The lambda reads the members through this, so the FlakyOpener must outlive the initializer
    // that holds the opener. The tests get that by declaring it first.
    return [this](const QString& directory, QString* out) -> std::unique_ptr<BoxStore> {
      ++*calls;
      if (*calls <= failures) {
        *out = error;
        return nullptr;
      }
      return BoxStore::open(directory, out);
    };
  }
};

// A failed ASSERT here returns from this helper only; the calling test is marked failed but goes
// on.
void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// A lock file in QLockFile's form owned by a process that no longer runs.
QString staleLockOf(const QString& path) {
  // The pid has to be read between the two waits: before the start there is none, and QProcess
  // reports 0 once it has seen the process end. The second wait makes sure the pid belongs to a
  // finished process. The local host name is written too, because QLockFile can judge a pid only
  // on its own machine.
  QProcess gone;
  gone.start("true", {});
  gone.waitForStarted(5000);
  const qint64 pid = gone.processId();
  gone.waitForFinished(5000);
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray::number(pid) + "\ntamrix\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  return path;
}

TEST(HiveInitializer, OpensTheStoreInItsDirectoryOnceForEveryCaller) {
  tamrix::testing::TempDir root;
  const QString dir = root.path() + "/tamrix_data/hive";
  FlakyOpener opener;
  HiveInitializer hive([dir] { return std::optional<QString>(dir); }, opener.make());
  runTask(hive.ensureInitialized());
  runTask(hive.ensureInitialized());
  ASSERT_NE(hive.store(), nullptr);
  EXPECT_EQ(hive.store()->directory(), dir);
  EXPECT_TRUE(QDir(dir).exists());
  EXPECT_EQ(*opener.calls, 1);
}

TEST(HiveInitializer, LockErrorCleansStaleLocksOnlyAndRetriesOnce) {
  tamrix::testing::TempDir root;
  const QString dir = root.path() + "/hive";
  QDir().mkpath(dir);
  const QString stale = staleLockOf(dir + "/old.lock");
  // Another program instance that still runs holds this one.
  QLockFile live(dir + "/live.lock");
  // The lock records the pid of this test process, which is alive, so the cleanup must not count
  // it as stale.
  ASSERT_TRUE(live.tryLock(0));
  writeFile(dir + "/foreign.lock", "not a lock file of ours");
  // The name does not end in .lock, so the cleanup must pass it over whatever it contains.
  writeFile(dir + "/boxes.db.keep", "x");

  FlakyOpener opener;
  opener.failures = 1;
  tamrix::testing::LogCapture log;
  HiveInitializer hive([dir] { return std::optional<QString>(dir); }, opener.make());
  runTask(hive.ensureInitialized());

  EXPECT_NE(hive.store(), nullptr);
  EXPECT_EQ(*opener.calls, 2);
  EXPECT_EQ(log.warningsWith("⚠️ Hive lock detected, cleaning stale locks and retrying...").size(), 1);
  EXPECT_FALSE(QFile::exists(stale));
  EXPECT_TRUE(QFile::exists(dir + "/live.lock"));
  EXPECT_TRUE(QFile::exists(dir + "/foreign.lock"));
  EXPECT_TRUE(QFile::exists(dir + "/boxes.db.keep"));
}

TEST(HiveInitializer, FailureIsSharedAndNeverRetried) {
  struct Case {
    int failures;
    const char* error;
    int expectedCalls;
  };
  // The last two cases would succeed on a second attempt, since 2 > 1. An unwanted retry would
  // therefore show up twice: nothing is thrown, and the count is 2 instead of 1.
  const Case cases[] = {
      {2, "database is locked", 2},                // the retry fails too
      {2, "Resource temporarily unavailable", 2},  // the other lock text
      {1, "disk I/O error", 1},                    // not a lock error: no retry
      {1, "database is LOCKED", 1},                // the texts are matched case-sensitively
  };
  for (const Case& c : cases) {
    tamrix::testing::TempDir root;
    const QString dir = root.path() + "/hive";
    FlakyOpener opener;
    opener.failures = c.failures;
    opener.error = QString::fromUtf8(c.error);
    HiveInitializer hive([dir] { return std::optional<QString>(dir); }, opener.make());
    EXPECT_THROW(runTask(hive.ensureInitialized()), tamrix::AppException) << c.error;
    EXPECT_EQ(*opener.calls, c.expectedCalls) << c.error;
    // A later caller gets the same failure without the disk being asked again.
    try {
      runTask(hive.ensureInitialized());
      // ADD_FAILURE records the failure without throwing, so the catch below does not swallow it.
      ADD_FAILURE() << "second call succeeded for " << c.error;
    } catch (const tamrix::AppException& e) {
      EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
    }
    EXPECT_EQ(*opener.calls, c.expectedCalls) << c.error;
    EXPECT_EQ(hive.store(), nullptr);
  }
}

TEST(HiveInitializer, UnknownDirectoryUsesTheDefaultLocation) {
  tamrix::testing::TempDir home;
  const QByteArray realHome = qgetenv("HOME");
  qputenv("HOME", home.path().toUtf8());
  std::shared_ptr<QString> openedAt = std::make_shared<QString>();
  // An empty optional stands for a directory that could not be found out. The opener only notes
  // the path it is given and then fails, so no store is opened there.
  HiveInitializer hive([] { return std::optional<QString>(); },
                       [openedAt](const QString& directory, QString* error) -> std::unique_ptr<BoxStore> {
                         *openedAt = directory;
                         *error = "not opened in this test";
                         return nullptr;
                       });
  EXPECT_THROW(runTask(hive.ensureInitialized()), tamrix::AppException);
  // defaultDirectory() has to be asked while HOME still points to the temporary directory. The
  // checks are EXPECT rather than ASSERT, so a failing one still reaches the line that puts HOME
  // back.
  EXPECT_EQ(*openedAt, HiveInitializer::defaultDirectory());
  EXPECT_TRUE(openedAt->startsWith(home.path()));
  qputenv("HOME", realHome);
}

}  // namespace
