/*
 * Exercises downloading a Linux package over loopback HTTP: resuming, retrying, pausing, checking
 * size, hash and signature, and clearing out other versions. Bytes collect in a `.part` file,
 * which a later request continues with a Range header, and the finished package gets its final
 * name. The fixture's feed signs its releases with a test key whose public half the updater
 * trusts. Back-off runs on a manual clock, so a retry happens only when a test advances it, while
 * transfers run on the real event loop.
 */
#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_package_signature.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_update_feed.h"
#include "support/log_capture.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"
#include "support/update_signing_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using tamrix::AppException;
using tamrix::LinuxUpdateService;
using tamrix::testing::FakeUpdateFeed;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Fills the image with a fixed pattern that starts 3, 34, 65 and repeats after 256 bytes. The
// value depends only on the position, so a shorter image is a prefix of a longer one.
QByteArray imageBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 3) & 0xff);
  return bytes;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
// goes on after a failed open.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// A file that cannot be opened reads as empty, so a comparison with expected bytes fails instead
// of crashing.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Serves a signed 1.6.0 package and runs one download at a time through start() and
// waitFinished(). The outcome lands in `result`, `error` and `progress`, which start() does not
// clear, so a test that downloads again resets what it reads.
class LinuxUpdateDownloadTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    feed.install(service);
    feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, bytes));
    // The same key signs here and is trusted below; without the pair, the downloads would be
    // refused before their transfer could be tested.
    feed.signWith(&key);
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
    LinuxUpdateService::Options options;
    options.updateDir = folder;
    options.publicBaseUrl = [this] { return service.baseUrl(); };
    options.clock = &clock;
    options.trustedKeys = key.publicPem();
    updater = std::make_unique<LinuxUpdateService>(*api, options);
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  QString url() const { return service.baseUrl() + QStringLiteral("/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz"); }
  QString path(const QString& name) const { return folder + QLatin1Char('/') + name; }
  int fileGets() const { return service.countOf("GET", "/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz"); }
  // Empty when the request carried no Range header, meaning it asked from byte zero. The index
  // must exist, which is why tests assert the number of requests before they look at a second one.
  QByteArray rangeOf(int request) const {
    return service.requestsTo("/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz").at(request).header("Range");
  }
  QByteArrayList ranges() const {
    QByteArrayList all;
    for (const auto& request : service.requestsTo("/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz"))
      all.append(request.header("Range"));
    return all;
  }

  // Starts a download that keeps running on the event loop; `result` and `error` fill at its end.
  void start(std::optional<QString> sha, std::optional<int64_t> size, std::optional<QString> version, int attempt = 0) {
    // The lambda captures nothing on purpose. A coroutine keeps its parameters in its own frame,
    // but captures live in the lambda object, which is gone once start() returns while the
    // download still runs.
    auto run = [](LinuxUpdateDownloadTest* test, QCoro::Task<std::optional<QString>> task) -> QCoro::Task<void> {
      try {
        test->result = co_await std::move(task);
      } catch (const AppException& e) {
        test->error = e.message();
      }
      // Reached after a result and after an AppException. Another kind of exception skips it, and
      // waitFinished() then runs into its limit.
      test->finished = true;
    };
    LinuxUpdateService::ProgressCallback onProgress = [this](double value) { progress.push_back(value); };
    // The task is kept in a member because it outlives this call; emplace drops the task of an
    // earlier download.
    driver.emplace(run(this, updater->downloadUpdate(url(), sha, size, onProgress, version, attempt)));
  }
  // Keeps the event loop turning for at most ten seconds of real time; the manual clock does not
  // move meanwhile.
  bool waitFinished() {
    return waitUntil([this] { return finished; }, 10s);
  }

  const QByteArray bytes = imageBytes(300'000);
  tamrix::testing::UpdateSigningKey key;
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  // Initialised from `dir`, so it must stay declared after it.
  const QString folder = dir.file(QStringLiteral("updates"));
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<LinuxUpdateService> updater;

  // Declared after the updater, so the task is destroyed before the updater it runs on.
  std::optional<QCoro::Task<void>> driver;
  bool finished = false;
  std::optional<QString> result;
  std::optional<QString> error;
  std::vector<double> progress;
};

// Clean-up goes by the version in the file name. Packages and partial files of 1.5.9, 1.5.8 and
// 1.4.0 go, a name that continues 1.6.0 stays, and so do files and folders that are not packages.
TEST_F(LinuxUpdateDownloadTest, AVerifiedDownloadReplacesOtherVersionsAndKeepsItsOwn) {
  QDir().mkpath(folder);
  writeFile(path("tamrix-linux-x86_64-1.5.9.tar.gz"), "old");
  writeFile(path("tamrix-linux-x86_64-1.5.8.tar.gz.part"), "old");
  writeFile(path("tamrix-linux-x86_64-1.4.0.tar.gz"), "old");
  writeFile(path("tamrix-linux-x86_64-1.6.0-notes.tar.gz"), "own");
  writeFile(path("notes.txt"), "other");
  QDir().mkpath(path("unpacked"));

  // The expected hash comes in capitals with spaces around it and still has to match.
  start(QStringLiteral("  ") + FakeUpdateFeed::sha256Of(bytes).toUpper() + QStringLiteral(" "), bytes.size(),
        QStringLiteral("1.6.0"));
  ASSERT_TRUE(waitFinished());
  ASSERT_EQ(error, std::nullopt);
  ASSERT_EQ(result, path("tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(readFile(*result), bytes);
  EXPECT_FALSE(QFile::exists(path("tamrix-linux-x86_64-1.6.0.tar.gz.part")));
  // The checksum and signature stay beside the package, where the install step looks for them.
  EXPECT_EQ(
      QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
      (QStringList{"notes.txt", "tamrix-linux-x86_64-1.6.0-notes.tar.gz", "tamrix-linux-x86_64-1.6.0.tar.gz",
                   "tamrix-linux-x86_64-1.6.0.tar.gz.sha256", "tamrix-linux-x86_64-1.6.0.tar.gz.sig", "unpacked"}));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(rangeOf(0), QByteArray());
}

TEST_F(LinuxUpdateDownloadTest, ADroppedTransferResumesFromThePartialFileAfterTheBackOff) {
  // The first answer breaks off after 120,000 of 300,000 bytes; later requests are served
  // normally.
  feed.script({FakeUpdateFeed::dropAfter(120'000)});
  tamrix::testing::LogCapture log;
  start(FakeUpdateFeed::sha256Of(bytes), bytes.size(), std::nullopt);
  // Once the timer is armed the first attempt is over, so the partial file can be measured. The
  // retry cannot begin before the clock is advanced.
  ASSERT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 500ms));
  EXPECT_EQ(QFileInfo(path("tamrix-linux-x86_64-latest.tar.gz.part")).size(), 120'000);
  EXPECT_EQ(log.warningsWith("[LinuxUpdate] Retry 1/10 in 500ms").size(), 1);
  // Drops the reports of the first attempt, so that front() below is the first one of the resumed
  // attempt: 120,000 / 300,000 = 0.4.
  progress.clear();
  clock.advance(500ms);
  ASSERT_TRUE(waitFinished());
  ASSERT_EQ(error, std::nullopt);
  EXPECT_EQ(result, path("tamrix-linux-x86_64-latest.tar.gz"));
  EXPECT_EQ(readFile(*result), bytes);
  // One attempt from zero and one resumed, asked for the rest. Qt's HTTP layer may send the
  // dropped request once more of its own accord (its resend of a request whose connection closed
  // under it, seen beside stress-ng after the back-off was armed); that copy asks from zero too,
  // and nothing of its answer reaches the file.
  const QByteArrayList asked = ranges();
  EXPECT_EQ(asked.count(QByteArray("bytes=120000-")), 1) << asked.join(" | ").toStdString();
  // All requests but one ask from zero: one of two usually, two of three when the dropped request
  // was sent again.
  EXPECT_EQ(asked.count(QByteArray()) + 1, asked.size()) << asked.join(" | ").toStdString();
  EXPECT_LE(asked.size(), 3) << asked.join(" | ").toStdString();
  EXPECT_EQ(log.warningsWith("[LinuxUpdate] Retry").size(), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0) << "no further attempt waits";
  // The resumed attempt reports where it starts from before any new byte.
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress.front(), 120'000.0 / bytes.size());
}

// When the answer to a Range request starts from zero, its bytes must not be appended to the 1000
// already on disk. The download asks again without a range. The clock is not advanced here, so a
// back-off would keep it from finishing.
TEST_F(LinuxUpdateDownloadTest, AnIgnoredRangeRestartsFromZeroAtOnceOnTheFirstAttemptOnly) {
  QDir().mkpath(folder);
  writeFile(path("tamrix-linux-x86_64-1.6.0.tar.gz.part"), bytes.left(1000));
  feed.script({FakeUpdateFeed::ignoringRange()});
  start(std::nullopt, bytes.size(), QStringLiteral("1.6.0"));
  ASSERT_TRUE(waitFinished());
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(readFile(path("tamrix-linux-x86_64-1.6.0.tar.gz")), bytes);
  ASSERT_EQ(fileGets(), 2);
  EXPECT_EQ(rangeOf(0), QByteArray("bytes=1000-"));
  EXPECT_EQ(rangeOf(1), QByteArray());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(LinuxUpdateDownloadTest, APausedStallKeepsThePartialFileAndAResumeAsksForTheRest) {
  EXPECT_THROW(
      {
        try {
          // The message is checked inside and the exception thrown on, so that EXPECT_THROW can
          // still check its type.
          runTask(updater->resumeDownload({}));
        } catch (const AppException& e) {
          EXPECT_EQ(e.message(), QStringLiteral("Nothing to resume"));
          throw;
        }
      },
      AppException);
  feed.script({FakeUpdateFeed::stallAfter(64'000)});
  start(std::nullopt, bytes.size(), QStringLiteral("1.6.0"));
  // Pausing only once 64,000 bytes have been counted makes the size of the partial file certain.
  ASSERT_TRUE(waitUntil([&] { return updater->downloadedBytes() == 64'000; }));
  updater->pauseDownload();
  ASSERT_TRUE(waitFinished());
  // A pause ends the task without a path and without an exception.
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(QFileInfo(path("tamrix-linux-x86_64-1.6.0.tar.gz.part")).size(), 64'000);
  EXPECT_EQ(clock.activeTimerCount(), 0) << "a pause is not a failure to retry";

  // Neither URL nor version is passed again; the file name and the range show that those of the
  // paused download are used.
  std::optional<QString> resumed = runTask(updater->resumeDownload({}));
  EXPECT_EQ(resumed, path("tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(readFile(*resumed), bytes);
  ASSERT_EQ(fileGets(), 2);
  EXPECT_EQ(rangeOf(1), QByteArray("bytes=64000-"));
}

// The size may differ from the expected one by one percent of the expected size, in either
// direction; a given hash must match exactly.
TEST_F(LinuxUpdateDownloadTest, SizeToleranceAndHashMismatchFailTheLastAttempt) {
  struct Case {
    int64_t expected;
    std::optional<QString> sha;
    std::optional<QString> failure;
  };
  const int64_t n = bytes.size();
  // With n = 300,000, an expected 303,030 allows 3,030.3 and the gap is 3,030, so it passes. For
  // 297,030 the gap is 2,970 and 2,970.3 is allowed; the + 1 matters, since 297,029 would be 2,971
  // off and fail. Expecting 306,122 or 294,117 is about two percent off.
  const Case cases[] = {
      {n * 100 / 99, std::nullopt, std::nullopt},  // one percent short still passes
      {n * 100 / 101 + 1, std::nullopt, std::nullopt},
      {n * 100 / 98, std::nullopt, QStringLiteral("Size mismatch: expected %1, got %2").arg(n * 100 / 98).arg(n)},
      {n * 100 / 102, std::nullopt, QStringLiteral("Size mismatch: expected %1, got %2").arg(n * 100 / 102).arg(n)},
      {n, QString(64, QLatin1Char('0')), QStringLiteral("SHA256 mismatch")},
  };
  for (const Case& c : cases) {
    finished = false;
    result.reset();
    error.reset();
    // Starting at the last attempt leaves no retry, so the failure comes out at once instead of
    // waiting on a clock that does not move.
    start(c.sha, c.expected, QStringLiteral("1.6.0"), LinuxUpdateService::kMaxRetries);
    ASSERT_TRUE(waitFinished()) << c.expected;
    EXPECT_EQ(error, c.failure) << c.expected;
    // A failed check leaves neither file: the next attempt starts from nothing.
    if (c.failure) {
      EXPECT_FALSE(QFile::exists(path("tamrix-linux-x86_64-1.6.0.tar.gz")));
      EXPECT_FALSE(QFile::exists(path("tamrix-linux-x86_64-1.6.0.tar.gz.part")));
    } else {
      EXPECT_EQ(result, path("tamrix-linux-x86_64-1.6.0.tar.gz"));
      // Removed so that the next case does not find this package when it checks that none was
      // left.
      QFile::remove(*result);
    }
  }
}

TEST_F(LinuxUpdateDownloadTest, WithoutAnExpectedSizeTheTotalComesFromTheAnswer) {
  // With a resume offset and no expected size: content-length of the rest plus the offset.
  QDir().mkpath(folder);
  writeFile(path("tamrix-linux-x86_64-1.6.0.tar.gz.part"), bytes.left(100'000));
  start(std::nullopt, std::nullopt, QStringLiteral("1.6.0"));
  ASSERT_TRUE(waitFinished());
  ASSERT_FALSE(progress.empty());
  // The answer holds the remaining 200,000 bytes; adding the offset gives 300,000, so the first
  // report is one third. Without the offset it would be one half.
  EXPECT_DOUBLE_EQ(progress.front(), 100'000.0 / bytes.size());
  EXPECT_EQ(progress.back(), 1.0);

  // Neither an expected size nor a content-length: only the final 1.0.
  feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.7.0"), 42, bytes));
  // Replaces only the package's own route; the release added above still supplies its checksum and
  // signature.
  service.on("GET", "/downloads/tamrix-linux-x86_64-v1.7.0.tar.gz", [this](const tamrix::testing::RecordedRequest&) {
    tamrix::testing::FakeResponse response;
    const QByteArray body = bytes;
    // No length is announced, so the body ends where the connection closes. The lambda holds its
    // own copy of the bytes, because it runs after this handler has returned.
    response.stream = [body](QTcpSocket* socket) {
      socket->write(body);
      socket->disconnectFromHost();
    };
    return response;
  });
  progress.clear();
  std::optional<QString> file = runTask(updater->downloadUpdate(
      service.baseUrl() + "/downloads/tamrix-linux-x86_64-v1.7.0.tar.gz", std::nullopt, std::nullopt,
      [this](double value) { progress.push_back(value); }, QStringLiteral("1.7.0")));
  EXPECT_EQ(file, path("tamrix-linux-x86_64-1.7.0.tar.gz"));
  EXPECT_EQ(progress, std::vector<double>{1.0});
  EXPECT_FALSE(QFile::exists(path("tamrix-linux-x86_64-1.6.0.tar.gz"))) << "another version's image goes";
}

// A package its publisher did not sign never counts as downloaded. Without a signature beside it,
// with one of another key or of another release, or on a host that may not give one, none of it
// is fetched; with its bytes changed after signing it is fetched, fails the signed SHA-256 and is
// deleted. The person reads one text; the log says which check failed.
TEST_F(LinuxUpdateDownloadTest, APackageItsPublisherDidNotSignIsRefused) {
  const QString name = QStringLiteral("tamrix-linux-x86_64-v1.6.0.tar.gz");
  const tamrix::testing::UpdateSigningKey other;
  // The served image plus one more byte. Its signed checksum is genuine but belongs to other
  // content, so only hashing the fetched package can reveal the difference.
  const QByteArray changed = imageBytes(300'001);
  struct Case {
    const char* what;
    std::pair<QByteArray, QByteArray> signature;  // checksum and signature served; none when empty
    QString url;
    bool fetched;
    QString logged;
  };
  // Reaches the same fake service on the same port, but under a host name that does not count as
  // the updater's own.
  const QString foreign = "http://localhost:" + QString::number(service.port()) + "/downloads/" + name;
  const Case cases[] = {
      {"no signature", {}, url(), false, "no signature beside the package: HTTP 404"},
      {"another key", other.signedChecksum(bytes, name), url(), false,
       "the signature does not verify with the release key"},
      {"another release", key.signedChecksum(bytes, "tamrix-linux-x86_64-v1.5.0.tar.gz"), url(), false,
       "the signature is of tamrix-linux-x86_64-v1.5.0.tar.gz, not of " + name},
      {"bytes changed after signing", key.signedChecksum(changed, name), url(), true, "the package's SHA-256 "},
      {"plain http to another host", key.signedChecksum(bytes, name), foreign, false, "neither https nor the own host"},
  };
  // Stops the feed from signing by itself, so that a release carries just the checksum and
  // signature its case gives.
  feed.signWith(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Requests are counted per case; leftovers would make fileGets() report a fetch that did not
    // happen here.
    service.clearRequests();
    feed.clearReleases();
    FakeUpdateFeed::Release release = FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, bytes);
    std::tie(release.checksum, release.signature) = c.signature;
    feed.addRelease(release);
    tamrix::testing::LogCapture log;
    std::optional<QString> refused;
    // Only the refusal for a missing or bad signature is caught. Another exception fails the test,
    // and a download that succeeds leaves `refused` empty, which fails the comparison below.
    try {
      runTask(updater->downloadUpdate(c.url, std::nullopt, bytes.size(), {}, QStringLiteral("1.6.0")));
    } catch (const tamrix::UnsignedUpdateException& e) {
      refused = e.toString();
    }
    EXPECT_EQ(refused, QStringLiteral("Обновление не подписано издателем — не установлено"));
    EXPECT_EQ(fileGets() > 0, c.fetched);
    EXPECT_EQ(log.warningsWith("[LinuxUpdate] Signature check failed for " + path("tamrix-linux-x86_64-1.6.0.tar.gz"))
                  .filter(c.logged)
                  .size(),
              1)
        << log.warnings().join('\n').toStdString();
    // Covers the partial file, the checksum and the signature as well as the package itself.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{}) << "nothing unsigned is kept";
  }
}

TEST(UpdateFileHasher, MatchesAnIndependentDigestOnAWorker) {
  tamrix::testing::TempDir dir;
  // An odd length just above 3 MiB, so reading in blocks of a power of two ends with a short block
  // that must be hashed too.
  const QByteArray bytes = imageBytes(3 * 1024 * 1024 + 17);
  writeFile(dir.file("package.tar.gz"), bytes);
  EXPECT_EQ(runTask(tamrix::UpdateFileHasher::sha256Hex(dir.file("package.tar.gz"))), FakeUpdateFeed::sha256Of(bytes));
  // A file that cannot be read has to throw; a digest of no bytes would look like a valid result.
  EXPECT_THROW(runTask(tamrix::UpdateFileHasher::sha256Hex(dir.file("missing.tar.gz"))), std::runtime_error);
}

}  // namespace
