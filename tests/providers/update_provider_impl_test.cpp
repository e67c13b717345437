#include "providers/update_provider_impl.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "providers/update_ready_presenter.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_update_feed.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using tamrix::Json;
using tamrix::UpdateDownloadPhase;
using tamrix::UpdateProviderImpl;
using tamrix::testing::FakeUpdateFeed;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using namespace std::chrono_literals;

namespace {

// Records what the window would show; `present` completes at once, as the dialog opens.
class RecordingPresenter final : public tamrix::UpdateReadyPresenter {
public:
  QCoro::Task<void> present(tamrix::UpdateReadyNotice notice) override {
    installingWhileShown = provider && provider->isInstalling();
    notices.push_back(notice);
    co_return;
  }
  UpdateProviderImpl* provider = nullptr;
  bool installingWhileShown = false;
  std::vector<tamrix::UpdateReadyNotice> notices;
};

class UpdateProviderImplTest : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    feed.install(service);
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
    tamrix::LinuxUpdateService::Options options;
    options.updateDir = folder;
    options.publicBaseUrl = [this] { return service.baseUrl(); };
    options.clock = &clock;
    UpdateProviderImpl::Options providerOptions;
    providerOptions.clock = &clock;
    providerOptions.presenter = &presenter;
    provider = std::make_unique<UpdateProviderImpl>(std::make_unique<tamrix::LinuxUpdateService>(*api, options),
                                                    providerOptions);
    presenter.provider = provider.get();
  }
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  void publish() { feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, bytes)); }
  void writeFile(const QString& name, const QByteArray& content) {
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  void check() { runTask(provider->checkForUpdates()); }

  QByteArray bytes = QByteArray(200'000, '\0');
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  const QString folder = dir.file(QStringLiteral("updates"));
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  RecordingPresenter presenter;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<UpdateProviderImpl> provider;
};

TEST_F(UpdateProviderImplTest, ANullResultIsNoUpdateAndNoErrorAndAMissingUrlIsReported) {
  feed.failCatalog(500);
  feed.setIndexPage(QByteArrayLiteral(""));
  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30", Json{{"detail", "Not Found"}}, 404);
  check();
  EXPECT_TRUE(provider->checkResult().is_null());
  EXPECT_FALSE(provider->isUpdateAvailable());
  EXPECT_EQ(provider->errorText(), std::nullopt);

  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30",
                 Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}});
  check();
  EXPECT_TRUE(provider->isUpdateAvailable());
  provider->startDownload();
  EXPECT_EQ(provider->errorText(), QStringLiteral("Download URL is missing"));
  EXPECT_FALSE(provider->isDownloading());
}

TEST_F(UpdateProviderImplTest, LocalFilesOfTheLatestVersionShowAfterACheck) {
  publish();
  struct Case {
    const char* name;
    QByteArray partial;
    QByteArray finished;
    bool ready;
    bool hasPartial;
    double progress;
  };
  const Case cases[] = {
      {"half a partial", bytes.left(100'000), {}, false, true, 0.5},
      {"a partial of full length", bytes, {}, false, true, 0.999},
      {"a finished image of another length", {}, bytes.left(10), false, false, 0.0},
      {"a finished image", {}, bytes, true, false, 1.0},
  };
  for (const Case& c : cases) {
    QDir(folder).removeRecursively();
    if (!c.partial.isEmpty()) writeFile(QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz.part"), c.partial);
    if (!c.finished.isEmpty()) writeFile(QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz"), c.finished);
    provider = nullptr;
    SetUp();
    publish();
    check();
    EXPECT_EQ(provider->hasPartialDownload(), c.hasPartial) << c.name;
    EXPECT_EQ(provider->localDownloadBytes(), c.partial.isEmpty() ? (c.ready ? bytes.size() : 0) : c.partial.size())
        << c.name;
    EXPECT_DOUBLE_EQ(provider->downloadProgress(), c.progress) << c.name;
    EXPECT_EQ(provider->phase() == UpdateDownloadPhase::readyToInstall, c.ready) << c.name;
    EXPECT_EQ(provider->downloadedFile().has_value(), c.ready) << c.name;
  }
}

TEST_F(UpdateProviderImplTest, AResetRemovesThePartialAndTheNextCheckReportsNone) {
  publish();
  writeFile(QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz.part"), bytes.left(50'000));
  check();
  ASSERT_TRUE(provider->hasPartialDownload());
  runTask(provider->resetDownloadState());
  EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/tamrix-linux-x86_64-1.6.0.tar.gz.part")));
  EXPECT_FALSE(provider->hasPartialDownload());
  EXPECT_EQ(provider->localDownloadBytes(), 0);
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::idle);
  EXPECT_FALSE(provider->isResetting());
}

TEST_F(UpdateProviderImplTest, OnLinuxAVerifiedDownloadIsPresentedAndStaysReady) {
  publish();
  check();
  ASSERT_TRUE(provider->isUpdateAvailable());
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return !presenter.notices.empty() && !provider->isInstalling(); }));
  const tamrix::UpdateReadyNotice& notice = presenter.notices.front();
  EXPECT_EQ(notice.version, QStringLiteral("1.6.0"));
  EXPECT_EQ(notice.file, folder + QStringLiteral("/tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(notice.sizeBytes, bytes.size());
  EXPECT_EQ(notice.sha256, FakeUpdateFeed::sha256Of(bytes));
  EXPECT_TRUE(presenter.installingWhileShown);
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::readyToInstall);
  EXPECT_EQ(provider->downloadedFile(), notice.file);
  EXPECT_DOUBLE_EQ(provider->downloadProgress(), 1.0);
  // "Установить" shows it again.
  provider->install();
  ASSERT_TRUE(waitUntil([&] { return presenter.notices.size() == 2 && !provider->isInstalling(); }));
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::readyToInstall);
}

// An install restarts the program: during a call it waits, says so, and starts once the call
// has ended; a call that begins and ends again before then changes nothing of that.
TEST_F(UpdateProviderImplTest, AnInstallDuringACallWaitsForTheCallToEnd) {
  bool inCall = true;
  tamrix::LinuxUpdateService::Options options;
  options.updateDir = folder;
  options.publicBaseUrl = [this] { return service.baseUrl(); };
  options.clock = &clock;
  UpdateProviderImpl::Options providerOptions;
  providerOptions.clock = &clock;
  providerOptions.presenter = &presenter;
  providerOptions.callInProgress = [&inCall] { return inCall; };
  provider = std::make_unique<UpdateProviderImpl>(std::make_unique<tamrix::LinuxUpdateService>(*api, options),
                                                  providerOptions);
  presenter.provider = provider.get();
  publish();
  check();
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return provider->waitsForCallEnd(); }));
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::readyToInstall);
  EXPECT_EQ(provider->activeStageLabel(), QStringLiteral("Установка начнётся после завершения звонка"));
  provider->install();           // "Установить" during the call
  provider->callStateChanged();  // the call's state moved, and it still runs
  QCoreApplication::processEvents();
  EXPECT_TRUE(presenter.notices.empty());
  inCall = false;
  provider->callStateChanged();
  ASSERT_TRUE(waitUntil([&] { return presenter.notices.size() == 1 && !provider->isInstalling(); }));
  EXPECT_FALSE(provider->waitsForCallEnd());
  provider->callStateChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter.notices.size(), 1u);
}

TEST_F(UpdateProviderImplTest, ForceResumeReconnectsAStalledTransferFromThePartialFile) {
  publish();
  check();
  feed.script({FakeUpdateFeed::stallAfter(80'000)});
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return provider->service().downloadedBytes() == 80'000; }));
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::downloading);
  provider->forceResumeDownload();
  ASSERT_TRUE(
      waitUntil([&] { return provider->phase() == UpdateDownloadPhase::readyToInstall && !provider->isInstalling(); }));
  const auto gets = service.requestsTo("/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[1].header("Range"), QByteArray("bytes=80000-"));
  EXPECT_EQ(presenter.notices.size(), 1u);
}

TEST_F(UpdateProviderImplTest, ACheckThatHangsTimesOutAndKeepsTheLastResult) {
  publish();
  check();
  ASSERT_TRUE(provider->isUpdateAvailable());
  service.on("GET", "/api/v1/releases/public/latest", [](const tamrix::testing::RecordedRequest&) {
    tamrix::testing::FakeResponse held;
    held.stream = [](QTcpSocket*) {};
    return held;
  });
  auto checking = provider->checkForUpdates();
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, UpdateProviderImpl::kCheckTimeout));
  ASSERT_TRUE(waitUntil([&] { return !provider->isChecking(); }));
  EXPECT_EQ(provider->errorText(), QStringLiteral("Таймаут проверки обновлений. Повторите позже."));
  EXPECT_TRUE(provider->isUpdateAvailable());
}

// The updater as the window builds it: no base of its own (the API configuration's), and a
// release as the loopback service offers one by hand (a folder's image or a generated one:
// build 0). "Скачать" must land the image in the updates folder.
TEST_F(UpdateProviderImplTest, TheWindowsUpdaterDownloadsAHandMadeReleaseIntoTheUpdatesFolder) {
  tamrix::ApiConfig::applyBaseUrl(service.baseUrl());
  tamrix::LinuxUpdateService::Options options;
  options.updateDir = folder;
  options.clock = &clock;
  UpdateProviderImpl::Options providerOptions;
  providerOptions.clock = &clock;
  providerOptions.presenter = &presenter;
  provider = std::make_unique<UpdateProviderImpl>(std::make_unique<tamrix::LinuxUpdateService>(*api, options),
                                                  providerOptions);
  presenter.provider = provider.get();
  feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 0, bytes));
  check();
  ASSERT_TRUE(provider->isUpdateAvailable()) << provider->checkResult().dump();
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return !provider->isDownloading() && !provider->isInstalling(); }));
  EXPECT_EQ(provider->errorText(), std::nullopt);
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/tamrix-linux-x86_64-1.6.0.tar.gz")))
      << QDir(folder).entryList().join(' ').toStdString();
}

}  // namespace
