/*
 * Tests the gathering of storage figures over two real folders in a temporary directory. The ports
 * hand out the folder paths, an entry count held by the fixture and a prune that only counts its
 * calls. Gathering finishes later on the event loop, so the tests request, wait for the gathering
 * counter to move and then read the stats. They also cover when a request is skipped and what a
 * failing read leaves.
 */
#include "features/settings/storage_stats_source.h"

#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/time.h>

#include <stdexcept>

namespace storage_stats_source_test {

using tamrix::StorageStatsSource;
using tamrix::testing::waitUntil;

namespace {

class StorageStatsTest : public ::testing::Test {
protected:
  void SetUp() override {
    QDir().mkpath(media);
    QDir().mkpath(decrypted);
  }
  StorageStatsSource::Ports ports() {
    StorageStatsSource::Ports p;
    // A plain function and not a coroutine, so the exception leaves the call itself.
    p.mediaDir = [this]() -> std::optional<QString> {
      if (failMedia) throw std::runtime_error("unreadable");
      return media;
    };
    p.mediaCount = [this] { return int64_t(mediaEntries); };
    p.decryptedDir = [this] { return decrypted; };
    // The co_return makes this a coroutine; it never suspends, so the task is complete when it is
    // returned.
    p.pruneDecrypted = [this]() -> QCoro::Task<void> {
      ++prunes;
      co_return;
    };
    return p;
  }
  // ASSERT_TRUE needs a void function and on failure leaves only this helper, not the test. The
  // file is closed on return, so its full size is on disk before the source looks.
  void write(const QString& dir, const QString& name, int bytes) {
    QFile file(dir + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(bytes, 'x'));
  }
  // Moves the folder's modification time, as a new file would within the same instant.
  static void touch(const QString& dir, int seconds) {
    // The pair is the access and the modification time, in seconds since the epoch. A fixed value
    // such as 1000 differs from the current time, so the change shows even where timestamps are
    // coarse.
    const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(dir).constData(), times), 0);
  }
  // Needs a first gathering or a changed cache: an unchanged one makes request() do nothing, and
  // the wait would run out.
  StorageStatsSource::Stats gathered(StorageStatsSource& source) {
    const int before = source.gatherings();
    source.request();
    EXPECT_TRUE(waitUntil([&] { return source.gatherings() > before; }));
    return source.stats();
  }

  tamrix::testing::TempDir dir;
  const QString media = dir.file(QStringLiteral("media"));
  const QString decrypted = dir.file(QStringLiteral("decrypted"));
  int mediaEntries = 0;
  int prunes = 0;
  bool failMedia = false;
};

TEST_F(StorageStatsTest, FiguresAddBothCachesAndCountPreviewsApart) {
  StorageStatsSource source(ports());
  EXPECT_EQ(StorageStatsSource::subtitle(source.stats()), QStringLiteral("0 файлов • 0 B • decrypt preview: 0 (0 B)"));
  EXPECT_EQ(StorageStatsSource::subtitle(gathered(source)), QStringLiteral("0 файлов • 0 B • decrypt preview: 0 (0 B)"));
  write(media, QStringLiteral("a"), 524288);
  write(media, QStringLiteral("b"), 262144);
  write(media, QStringLiteral("c"), 262144);
  // The media count comes from this port and not from the files, so it is set to match the three
  // written above.
  mediaEntries = 3;
  write(decrypted, QStringLiteral("p1"), 768);
  write(decrypted, QStringLiteral("p2"), 768);
  touch(media, 1000);
  const StorageStatsSource::Stats stats = gathered(source);
  EXPECT_EQ(stats.mediaCount, 3);
  EXPECT_EQ(stats.decryptedCount, 2);
  // The media files add up to 524288 + 2 × 262144 = 1048576 and the previews to 1536. The text
  // rounds the sum to 1.0 MB, so only this exact check proves that previews are included.
  EXPECT_EQ(stats.totalSize, 1048576 + 1536);
  EXPECT_EQ(StorageStatsSource::subtitle(stats), QStringLiteral("3 файлов • 1.0 MB • decrypt preview: 2 (1.5 KB)"));
  EXPECT_GE(prunes, 1);
}

TEST_F(StorageStatsTest, ARebuildGathersAgainOnlyAfterACacheChanged) {
  StorageStatsSource source(ports());
  gathered(source);
  ASSERT_EQ(source.gatherings(), 1);
  for (int i = 0; i < 20; ++i) source.request();
  // Asked right after the requests, with no turn of the loop, so a gathering just started would be
  // caught.
  EXPECT_FALSE(source.gathering());
  EXPECT_EQ(source.gatherings(), 1);
  write(decrypted, QStringLiteral("p"), 10);
  touch(decrypted, 2000);
  source.request();
  ASSERT_TRUE(waitUntil([&] { return source.gatherings() == 2; }));
  EXPECT_EQ(source.stats().decryptedCount, 1);
  // A new entry of the media box counts even when no folder changed.
  mediaEntries = 4;
  source.request();
  ASSERT_TRUE(waitUntil([&] { return source.gatherings() == 3; }));
  EXPECT_EQ(source.stats().mediaCount, 4);
}

TEST_F(StorageStatsTest, AFailingReadShowsZeros) {
  write(media, QStringLiteral("a"), 100);
  mediaEntries = 1;
  StorageStatsSource source(ports());
  EXPECT_EQ(gathered(source).mediaCount, 1);
  failMedia = true;
  // The changed folder gives the next request a reason to gather. The media file and its count are
  // still there, so the zeros come from the failure and not from an empty cache.
  touch(decrypted, 3000);
  gathered(source);
  EXPECT_EQ(StorageStatsSource::subtitle(source.stats()), QStringLiteral("0 файлов • 0 B • decrypt preview: 0 (0 B)"));
}

}  // namespace

}  // namespace storage_stats_source_test
