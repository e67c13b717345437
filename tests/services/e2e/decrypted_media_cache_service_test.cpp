// The decrypted-media cache: memory order, the week on disk, and the per-slot folders.
#include "services/e2e/decrypted_media_cache_service.h"

#include "core/clock.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/crypto/crypto_primitives.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using tamrix::DecryptedMediaCacheService;
using tamrix::Json;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// The cache follows the active slot: once attached, a switch made through activeSlot changes which
// folder and which memory it uses. It is the last member, so it is destroyed before the slot,
// clock and folder it depends on.
class DecryptedMediaCache : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    cache.attach(*activeSlot, nullptr);
  }

  // A null pointer means signed out, with no slot active.
  void switchTo(const char* slot) {
    runTask(activeSlot->setActive(slot ? std::optional<QString>(slot) : std::nullopt));
  }
  // Mirrors the layout on disk, one folder per slot and one ".bin" file per key, so tests can look
  // at files without asking the cache.
  QString fileOf(const char* slot, const QString& key) const {
    return dir.path() + "/decrypted-media-cache/" + slot + "/" + key + ".bin";
  }
  // Gives 0 when the file cannot be read, which matches none of the expected modes, so a missing
  // file fails the check.
  static unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
  }
  // The age is counted from the manual clock that the cache was given, not from system time. Qt
  // can set a file time only on an open file. A failed ASSERT here leaves just this helper, and
  // the calling test goes on.
  void ageFile(const QString& path, std::chrono::seconds age) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(clock.nowUtc().addSecs(-age.count()), QFileDevice::FileModificationTime));
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  tamrix::platform::HostChannel host;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  DecryptedMediaCacheService cache{dir.path(), clock};
};

TEST_F(DecryptedMediaCache, KeyJoinsItsFourParts) {
  // An absent first part counts as an empty one, so the hashed text begins with a separator:
  // "|u|n|m". The key is the SHA-256 of that text in hex, 64 characters.
  const QString base = DecryptedMediaCacheService::buildCacheKey(std::nullopt, "u", "n", "m");
  EXPECT_EQ(base, DecryptedMediaCacheService::buildCacheKey(QString(""), "u", "n", "m"));
  EXPECT_EQ(base.size(), 64);
  EXPECT_EQ(base, QString::fromLatin1(tamrix::crypto::sha256("|u|n|m").toHex()));
  // Each variant changes exactly one part, so a part left out of the hash would make one of them
  // equal to the base.
  for (const QString& other : {DecryptedMediaCacheService::buildCacheKey(QString("i"), "u", "n", "m"),
                               DecryptedMediaCacheService::buildCacheKey(std::nullopt, "v", "n", "m"),
                               DecryptedMediaCacheService::buildCacheKey(std::nullopt, "u", "o", "m"),
                               DecryptedMediaCacheService::buildCacheKey(std::nullopt, "u", "n", "x")})
    EXPECT_NE(other, base);
}

TEST_F(DecryptedMediaCache, MemoryKeepsTheFortyMostRecentlyUsed) {
  // Without a slot: memory only, nothing on disk.
  for (int i = 0; i < 40; ++i) runTask(cache.put(QString("k%1").arg(i), QByteArray::number(i)));
  EXPECT_EQ(runTask(cache.get("k0")), QByteArray("0"));  // now the most recent
  runTask(cache.put("k40", "40"));
  EXPECT_EQ(runTask(cache.get("k1")), std::nullopt);
  EXPECT_EQ(runTask(cache.get("k0")), QByteArray("0"));
  EXPECT_EQ(runTask(cache.get("k40")), QByteArray("40"));
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/decrypted-media-cache"));
}

TEST_F(DecryptedMediaCache, AFileIsServedForExactlySevenDays) {
  switchTo("AB12CD");
  runTask(cache.put("old", "bytes"));
  runTask(cache.put("older", "bytes"));
  const QString old = fileOf("AB12CD", "old");
  const QString older = fileOf("AB12CD", "older");
  ASSERT_TRUE(QFileInfo::exists(old));
  EXPECT_EQ(modeOf(old), 0600u);
  EXPECT_EQ(modeOf(dir.path() + "/decrypted-media-cache/AB12CD"), 0700u);
  // Seven days are 604800 seconds. A file of exactly that age is still served; one second more and
  // it is not.
  ageFile(old, 604800s);
  ageFile(older, 604801s);

  // A fresh instance reads from disk only.
  DecryptedMediaCacheService fresh(dir.path(), clock);
  fresh.setSlot(QString("AB12CD"));
  EXPECT_EQ(runTask(fresh.get("old")), QByteArray("bytes"));
  EXPECT_EQ(runTask(fresh.get("older")), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(older));

  // The prune deletes what passes the week as the clock moves on.
  ASSERT_TRUE(waitUntil([&] { return !fresh.pruneScheduled(); }));
  // The file is made older instead of moving the clock; one second past the week is enough for the
  // prune.
  ageFile(old, 604801s);
  runTask(fresh.pruneExpired());
  EXPECT_FALSE(QFileInfo::exists(old));
  // The entry was served by this same instance a moment ago, yet it no longer counts once its file
  // is pruned.
  EXPECT_EQ(runTask(fresh.getCacheStats()), (Json{{"count", 0}, {"size", 0}}));
}

TEST_F(DecryptedMediaCache, EachSlotHasItsOwnFilesAndMemory) {
  switchTo("AAAAAA");
  // Both slots use the same key on purpose, so a value leaking from one into the other would show
  // as the wrong bytes.
  runTask(cache.put("k", "for A"));
  switchTo("BBBBBB");
  EXPECT_EQ(runTask(cache.get("k")), std::nullopt);
  runTask(cache.put("k", "for B"));
  switchTo("AAAAAA");
  EXPECT_EQ(runTask(cache.get("k")), QByteArray("for A"));
  // "for A" is 5 bytes. The entry of the other slot is not counted.
  EXPECT_EQ(runTask(cache.getCacheStats()), (Json{{"count", 1}, {"size", 5}}));

  // Signed out: nothing is written.
  switchTo(nullptr);
  runTask(cache.put("k2", "nowhere"));
  EXPECT_FALSE(QFileInfo::exists(fileOf("AAAAAA", "k2")));

  // The removed account's folder goes; the other stays.
  cache.removeSlot("bbbbbb");
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/decrypted-media-cache/BBBBBB"));
  EXPECT_TRUE(QFileInfo::exists(fileOf("AAAAAA", "k")));

  switchTo("AAAAAA");
  runTask(cache.clearCache());
  // The entry must be gone from memory as well as from disk, otherwise it would still be returned
  // here.
  EXPECT_EQ(runTask(cache.get("k")), std::nullopt);
  EXPECT_TRUE(QDir(dir.path() + "/decrypted-media-cache/AAAAAA").isEmpty());
}

}  // namespace
