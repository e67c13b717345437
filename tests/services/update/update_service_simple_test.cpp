/*
 * Exercises update checks, downloads, validation and cleanup through one coordinator, against a
 * local fake server that offers a signed 1.6.0 package. The coordinator passes work to a Linux
 * package service and a check service that share an API client, a temporary folder and a manual
 * clock. Retry and settle waits therefore end only when a test advances the clock, and tests do so
 * after the code under test has armed its timer. The host rules are tested apart, without the
 * fixture.
 */
#include "services/update/update_service_simple.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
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
using tamrix::Json;
using tamrix::UpdateDownloadCoordinator;
using tamrix::UpdateServiceSimple;
using tamrix::testing::FakeUpdateFeed;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// The 172 private range runs from 172.16 to 172.31, so 172.15 and 172.32 fall just outside it.
// Spaces and letter case are ignored, an empty host is not private, and of the two IPv6 addresses
// only ::1 counts.
TEST(UpdateServiceSimpleHosts, PrivateAndLoopbackHosts) {
  for (const char* host : {"10.0.0.1", "127.0.0.2", "169.254.3.4", "172.16.0.1", "172.31.255.1", "192.168.0.1",
                           "localhost", "::1", " LOCALHOST "})
    EXPECT_TRUE(UpdateServiceSimple::isLoopbackOrPrivateHost(QString::fromLatin1(host))) << host;
  for (const char* host : {"172.32.0.1", "169.253.0.1", "172.15.0.1", "fd00::1", "8.8.8.8", "", "example.org"})
    EXPECT_FALSE(UpdateServiceSimple::isLoopbackOrPrivateHost(QString::fromLatin1(host))) << host;
}

// Members are destroyed in reverse order, so the coordinator goes before the download service it
// was given by reference, and both go before the API client, clock and folder they use.
class UpdateServiceSimpleTest : public ::testing::Test {
protected:
  void SetUp() override {
    // This setting is global to the process, which is why TearDown puts the default back for the
    // tests that follow.
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    // The server has to run before its base URL is handed to the API client below.
    ASSERT_TRUE(service.start());
    feed.install(service);
    // A pattern that repeats every 256 bytes shows up a wrong resume. Byte 10000 has the value 209
    // and byte 0 has 1, so a body restarted from its beginning after 10,000 bytes would not
    // compare equal.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, bytes));
    feed.signWith(&key);
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
    tamrix::LinuxUpdateService::Options packageOptions;
    packageOptions.updateDir = dir.path();
    packageOptions.publicBaseUrl = [this] { return service.baseUrl(); };
    packageOptions.clock = &clock;
    // The public half of the key the feed signs with, so the feed's packages pass the signature
    // check.
    packageOptions.trustedKeys = key.publicPem();
    downloads = std::make_unique<tamrix::LinuxUpdateService>(*api, packageOptions);
    UpdateServiceSimple::Options options;
    // The same folder as the package service's, so validation and reset see the files that
    // downloads leave there.
    options.updateDir = dir.path();
    options.canonicalBaseUrl = [this] { return service.baseUrl(); };
    options.clock = &clock;
    coordinator =
        std::make_unique<UpdateDownloadCoordinator>(*downloads, std::make_unique<UpdateServiceSimple>(*api, options));
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  UpdateServiceSimple& updates() { return coordinator->checks(); }
  QString url() const { return service.baseUrl() + "/api/v1/updates/download/tamrix-linux-x86_64-v1.6.0.tar.gz"; }
  int gets() const { return service.countOf("GET", "/api/v1/updates/download/tamrix-linux-x86_64-v1.6.0.tar.gz"); }
  // Runs `task` to its end while moving the test clock through the 250 ms settle waits.
  void drive(QCoro::Task<void> task) {
    // The task runs inside a wrapper that sets done on success and on failure alike; without that
    // a throwing task would leave the loop waiting.
    bool done = false;
    std::exception_ptr error;
    // State comes in as parameters because a coroutine keeps those in its own frame, whereas
    // captures would stay in the lambda object.
    auto run = [](QCoro::Task<void> t, bool* flag, std::exception_ptr* err) -> QCoro::Task<void> {
      try {
        co_await std::move(t);
      } catch (...) {
        *err = std::current_exception();
      }
      *flag = true;
    };
    auto driver = run(std::move(task), &done, &error);
    while (!done) {
      // Waits in real time for the task to end or to arm a timer. If neither happens within 10
      // seconds the exception ends the test instead of hanging it.
      if (!waitUntil([&] { return done || clock.activeTimerCount() > 0; }, 10s)) throw std::runtime_error("stuck");
      // The task may have ended during the wait, and then the clock is left alone.
      if (!done) clock.advance(250ms);
    }
    // Rethrown here so that the caller sees the task's failure as if it had awaited the task
    // itself.
    if (error) std::rethrow_exception(error);
  }
  std::optional<QString> settle(QCoro::Task<std::optional<QString>> task) {
    std::optional<QString> out;
    auto keep = [](QCoro::Task<std::optional<QString>> t, std::optional<QString>* o) -> QCoro::Task<void> {
      *o = co_await std::move(t);
    };
    drive(keep(std::move(task), &out));
    return out;
  }

  QByteArray bytes = QByteArray(150'000, '\0');
  tamrix::testing::UpdateSigningKey key;
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<tamrix::LinuxUpdateService> downloads;
  std::unique_ptr<UpdateDownloadCoordinator> coordinator;
};

TEST_F(UpdateServiceSimpleTest, UnsafeDownloadHostsComeBackOnThePublicSite) {
  const QString base = service.baseUrl();
  // A private host on the download path is replaced, port included, while path and query are kept.
  // The next two URLs stay as they are: 172.15 is not private, and /files/ is not the download
  // path.
  EXPECT_EQ(updates().normalizeDownloadUrl("http://192.168.1.5:9000/api/v1/updates/download/x.apk?t=1"),
            base + "/api/v1/updates/download/x.apk?t=1");
  EXPECT_EQ(updates().normalizeDownloadUrl("http://172.15.0.1/api/v1/updates/download/x.apk"),
            "http://172.15.0.1/api/v1/updates/download/x.apk");
  EXPECT_EQ(updates().normalizeDownloadUrl("http://192.168.1.5/files/x.apk"), "http://192.168.1.5/files/x.apk");
}

TEST_F(UpdateServiceSimpleTest, TheCheckNormalisesTheUrlAndProbesTheSize) {
  std::optional<Json> result = runTask(coordinator->checkForUpdates());
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["updateAvailable"], true);
  EXPECT_EQ((*result)["downloadUrl"], tamrix::toStd(url()));
  EXPECT_EQ((*result)["fileSizeBytes"], bytes.size());
  // The size is asked for with a single HEAD request, so the check does not fetch the package.
  EXPECT_EQ(service.countOf("HEAD", "/api/v1/updates/download/tamrix-linux-x86_64-v1.6.0.tar.gz"), 1);
}

// The server's action and the update provider ask for the same version: one transfer, one
// outcome, and every caller hears its progress.
TEST_F(UpdateServiceSimpleTest, TwoCallersOfOneVersionShareOneTransfer) {
  // The server stops after 10,000 of the 150,000 bytes, which holds the transfer open long enough
  // for a second caller to join.
  feed.script({FakeUpdateFeed::stallAfter(10'000)});
  std::vector<double> heard;
  UpdateDownloadCoordinator::ProgressCallback listen = [&heard](double value) { heard.push_back(value); };
  std::optional<QString> first;
  std::optional<QString> second;
  auto run = [](QCoro::Task<std::optional<QString>> t, std::optional<QString>* out) -> QCoro::Task<void> {
    *out = co_await std::move(t);
  };
  auto a = run(coordinator->download(url(), {}, bytes.size(), "1.6.0"), &first);
  // The second call must come while the first transfer is under way; otherwise it would not show
  // that the two are joined.
  ASSERT_TRUE(waitUntil([&] { return downloads->downloadedBytes() == 10'000; }));
  auto b = run(coordinator->fetch(url(), {}, bytes.size(), QStringLiteral("1.6.0"), listen), &second);
  feed.releaseStalls();
  // The drop is retried after 500 ms.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 500ms));
  // Waits for a path from both callers, so a download that ended with nullopt fails here by timing
  // out.
  ASSERT_TRUE(waitUntil([&] { return first && second; }));
  EXPECT_EQ(first, second);
  ASSERT_TRUE(first);
  QFile package(*first);
  ASSERT_TRUE(package.open(QIODevice::ReadOnly));
  EXPECT_EQ(package.readAll(), bytes);
  // One transfer and its one resume, not one per caller: a second transfer would ask for the
  // part file's rest too. Qt's HTTP layer may repeat the first request on its own after a drop it
  // read as the end of the body, so only the resumes are counted.
  QStringList ranges;
  for (const auto& request :
       service.requestsTo(QStringLiteral("/api/v1/updates/download/tamrix-linux-x86_64-v1.6.0.tar.gz")))
    if (request.method == QStringLiteral("GET") && request.hasHeader("Range"))
      ranges << QString::fromLatin1(request.header("Range"));
  // Bytes 0 to 9999 are already on disk, so the resume asks from offset 10000.
  EXPECT_EQ(ranges, QStringList{QStringLiteral("bytes=10000-")}) << "the drop resumes where the bytes stopped";
  ASSERT_FALSE(heard.empty()) << "the caller that joined hears the one transfer";
  EXPECT_EQ(heard.back(), 1.0);
}

TEST_F(UpdateServiceSimpleTest, TheValidationCatchesAGrowingFileAndHashesOnce) {
  const QString sha = FakeUpdateFeed::sha256Of(bytes);
  std::optional<QString> file = runTask(coordinator->download(url(), sha, bytes.size(), "1.6.0"));
  // The saved name drops the v that stands before the version in the URL.
  ASSERT_EQ(file, dir.file("tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(gets(), 1);
  // The upper-case checksum must match too, as hex digits mean the same in either case. This first
  // validation hashes the file, and the lower-case one after it reuses the result.
  drive(coordinator->ensureApkReadyForInstall(*file, sha.toUpper(), bytes.size()));
  EXPECT_EQ(updates().hashCount(), 1);
  drive(coordinator->ensureApkReadyForInstall(*file, sha, bytes.size()));
  EXPECT_EQ(updates().hashCount(), 1) << "an unchanged package is not hashed again";

  auto check = coordinator->ensureApkReadyForInstall(*file, sha, bytes.size());
  std::optional<QString> error;
  // Success stores an empty string, so the wait below ends either way and a check that wrongly
  // passed fails on the message.
  auto watch = [](QCoro::Task<void> t, std::optional<QString>* out) -> QCoro::Task<void> {
    try {
      co_await std::move(t);
      *out = QString();
    } catch (const AppException& e) {
      *out = e.message();
    }
  };
  auto driver = watch(std::move(check), &error);
  // An armed timer means the first size has been read. Growing the file earlier would give two
  // equal sizes, and the change would go unseen.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock, 250ms));
  QFile growing(*file);
  ASSERT_TRUE(growing.open(QIODevice::Append));
  growing.write("more");
  // Closing flushes the four bytes to disk before the clock lets the second size be read.
  growing.close();
  clock.advance(250ms);
  ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
  // With this package the message ends in 150000 -> 150004.
  EXPECT_EQ(*error,
            QStringLiteral("APK ещё записывается (размер меняется): %1 -> %2").arg(bytes.size()).arg(bytes.size() + 4));
}

TEST_F(UpdateServiceSimpleTest, AResetWithoutAVersionDeletesEveryPackageArtifact) {
  // Two versions and every kind of side file, numbered part included, stand beside two files whose
  // names do not follow the package pattern and which have to stay.
  for (const char* name : {"tamrix-linux-x86_64-1.5.0.tar.gz", "tamrix-linux-x86_64-1.5.0.tar.gz.sig",
                           "tamrix-linux-x86_64-1.5.0.tar.gz.sha256", "tamrix-linux-x86_64-1.6.0.tar.gz.part",
                           "tamrix-linux-x86_64-1.6.0.tar.gz.part.1", "notes.apk", "x.txt"}) {
    QFile f(dir.file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // The empty version selects all versions, so 1.5.0 and 1.6.0 files go in one call.
  runTask(coordinator->reset(QString()));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"notes.apk", "x.txt"}));
}

}  // namespace
