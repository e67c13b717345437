/*
 * Runs the update provider against a fake HTTP service on the loopback interface, a clock that
 * moves only when a test moves it, and a temporary updates folder. A check asks the feed for a
 * release, a download lands in the folder through the coordinator, and an install ends at a
 * presenter that records the notice instead of opening a window. The second fixture places the
 * server's runtime-control actions on the same coordinator and offers a real tar package, so
 * refusal and sharing can be observed end to end. Both fixtures must hand the current coordinator
 * to its users again after each rebuild.
 */
#include "providers/update_provider_impl.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/process/process_runner.h"
#include "providers/update_ready_presenter.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/quic/preferences_quic_route_store.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
#include "services/update/update_service_simple.h"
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
#include <QProcess>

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
  // Samples the provider from inside the call, since the installing flag has dropped again by the
  // time a test has finished waiting.
  QCoro::Task<void> present(tamrix::UpdateReadyNotice notice) override {
    installingWhileShown = provider && provider->isInstalling();
    notices.push_back(notice);
    co_return;
  }
  // Not owned. Null until build() sets it, which is why present() tests it first, and set again on
  // each rebuild.
  UpdateProviderImpl* provider = nullptr;
  bool installingWhileShown = false;
  std::vector<tamrix::UpdateReadyNotice> notices;
};

// Member order matters here: `folder` is computed from `dir`, and destruction runs upwards from
// `provider`, so each object goes before the ones it was given by reference.
class UpdateProviderImplTest : public ::testing::Test {
protected:
  // Besides the framework's call before each test, the test of local files calls this once per
  // case to get a fresh provider, so it has to work when repeated.
  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    feed.install(service);
    // The pattern repeats every 256 bytes. A resume at offset 80,000 falls 128 bytes into a
    // period, so data sent again from the start would not line up there and the image's checksum
    // would differ.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    feed.signWith(&key);
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
    // Comes after `api` is created, because build() dereferences it for both the update service
    // and the checks.
    build(serviceOptions(), {});
  }
  tamrix::LinuxUpdateService::Options serviceOptions() {
    tamrix::LinuxUpdateService::Options options;
    options.updateDir = folder;
    // The address is read through the fixture when asked for, not stored as text when the options
    // are made.
    options.publicBaseUrl = [this] { return service.baseUrl(); };
    options.clock = &clock;
    options.trustedKeys = key.publicPem();
    return options;
  }
  // The updater as the window's graph builds it: one download path under the provider.
  void build(tamrix::LinuxUpdateService::Options options, UpdateProviderImpl::Options providerOptions) {
    // The provider refers to the coordinator and the coordinator to `*updates`, so both are
    // released, user first, before `updates` is replaced two lines below.
    provider.reset();
    coordinator.reset();
    updates = std::make_unique<tamrix::LinuxUpdateService>(*api, std::move(options));
    tamrix::UpdateServiceSimple::Options checks;
    checks.updateDir = folder;
    checks.canonicalBaseUrl = [this] { return service.baseUrl(); };
    checks.clock = &clock;
    coordinator = std::make_unique<tamrix::UpdateDownloadCoordinator>(
        *updates, std::make_unique<tamrix::UpdateServiceSimple>(*api, checks));
    // The fixture's clock and presenter replace whatever the caller put in these two fields; other
    // options, such as `callInProgress`, pass through unchanged.
    providerOptions.clock = &clock;
    providerOptions.presenter = &presenter;
    provider = std::make_unique<UpdateProviderImpl>(*coordinator, providerOptions);
    // The presenter outlives each provider, so its pointer has to follow the new one.
    presenter.provider = provider.get();
  }
  // The API configuration is reached through static calls and is shared by the whole process, so
  // the loopback hosts are taken out again for the tests that follow.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  void publish() { feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, bytes)); }
  // Creates the folder when a case has just removed it. A failed open records a failure and leaves
  // this helper, but the calling test carries on.
  void writeFile(const QString& name, const QByteArray& content) {
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  // Returns once the check's coroutine has finished, so its results can be read on the next line
  // without waiting.
  void check() { runTask(provider->checkForUpdates()); }

  QByteArray bytes = QByteArray(200'000, '\0');
  tamrix::testing::UpdateSigningKey key;
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  const QString folder = dir.file(QStringLiteral("updates"));
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  RecordingPresenter presenter;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<tamrix::LinuxUpdateService> updates;
  std::unique_ptr<tamrix::UpdateDownloadCoordinator> coordinator;
  std::unique_ptr<UpdateProviderImpl> provider;
};

TEST_F(UpdateProviderImplTest, ANullResultIsNoUpdateAndNoErrorAndAMissingUrlIsReported) {
  // With the catalog failing and the index page empty, the API's answer is the one that decides.
  // Both settings stay in force for the second check.
  feed.failCatalog(500);
  feed.setIndexPage(QByteArrayLiteral(""));
  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30", Json{{"detail", "Not Found"}}, 404);
  check();
  EXPECT_TRUE(provider->checkResult().is_null());
  EXPECT_FALSE(provider->isUpdateAvailable());
  EXPECT_EQ(provider->errorText(), std::nullopt);

  // An update without any download address: the check accepts it as available, and the lack is
  // reported only when a download is asked for.
  service.onJson("GET", "/api/v1/updates/check-macos/1.5.5/30",
                 Json{{"updateAvailable", true}, {"latestVersion", "1.6.0"}});
  check();
  EXPECT_TRUE(provider->isUpdateAvailable());
  provider->startDownload();
  // Read without waiting, so startDownload() has to refuse before it returns and must not leave
  // the downloading flag up.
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
  // The image is 200,000 bytes, so a partial of 100,000 gives 0.5. A partial of full length stops
  // at 0.999, since 1.0 is kept for a finished image that is ready to install. A finished file of
  // 10 bytes has the wrong length and counts for nothing: progress 0 and no local bytes.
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
    // Drops the objects of the previous case, so what the next check reports can come only from
    // the files just written. The provider goes first because it refers to the coordinator.
    provider = nullptr;
    coordinator = nullptr;
    SetUp();
    publish();
    check();
    EXPECT_EQ(provider->hasPartialDownload(), c.hasPartial) << c.name;
    // A partial reports its own size, a ready image the full 200,000, and the finished file of the
    // wrong length 0.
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
  // Makes sure the check saw the partial; otherwise the expectations after the reset would hold
  // without the reset doing anything.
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
  // Both conditions are needed: the notice is recorded while the install is still running, so
  // waiting for the notice alone could end too early for the phase checks below.
  ASSERT_TRUE(waitUntil([&] { return !presenter.notices.empty() && !provider->isInstalling(); }));
  // Refers into the vector. The second install further down appends to it and may move its
  // elements, so nothing may read `notice` after that.
  const tamrix::UpdateReadyNotice& notice = presenter.notices.front();
  EXPECT_EQ(notice.version, QStringLiteral("1.6.0"));
  EXPECT_EQ(notice.file, folder + QStringLiteral("/tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(notice.sizeBytes, bytes.size());
  EXPECT_EQ(notice.sha256, FakeUpdateFeed::sha256Of(bytes));
  // The provider counts as installing while the notice is being shown, and is back to ready once
  // the presenter completes.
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
  UpdateProviderImpl::Options providerOptions;
  // Reads the local variable at each call, so changing `inCall` is enough to end the call;
  // callStateChanged() then tells the provider to act on it.
  providerOptions.callInProgress = [&inCall] { return inCall; };
  // The callback is an option given at construction, so the provider from SetUp() is replaced
  // before anything is checked or downloaded.
  build(serviceOptions(), providerOptions);
  publish();
  check();
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return provider->waitsForCallEnd(); }));
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::readyToInstall);
  EXPECT_EQ(provider->activeStageLabel(), QStringLiteral("Установка начнётся после завершения звонка"));
  provider->install();           // "Установить" during the call
  provider->callStateChanged();  // the call's state moved, and it still runs
  // Lets queued work run first. Without this the next line could pass merely because a wrongly
  // started install had not reached the presenter yet.
  QCoreApplication::processEvents();
  EXPECT_TRUE(presenter.notices.empty());
  inCall = false;
  provider->callStateChanged();
  ASSERT_TRUE(waitUntil([&] { return presenter.notices.size() == 1 && !provider->isInstalling(); }));
  EXPECT_FALSE(provider->waitsForCallEnd());
  // The waiting install was used up by the first change after the call, so a later change must not
  // show a second notice.
  provider->callStateChanged();
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter.notices.size(), 1u);
}

TEST_F(UpdateProviderImplTest, ForceResumeReconnectsAStalledTransferFromThePartialFile) {
  publish();
  check();
  // Has the feed hold the transfer after 80,000 of the 200,000 bytes, leaving the download running
  // but without progress.
  feed.script({FakeUpdateFeed::stallAfter(80'000)});
  provider->startDownload();
  // Waits for the exact count, because the offset in the second request is derived from it.
  ASSERT_TRUE(waitUntil([&] { return provider->service().downloadedBytes() == 80'000; }));
  EXPECT_EQ(provider->phase(), UpdateDownloadPhase::downloading);
  provider->forceResumeDownload();
  ASSERT_TRUE(
      waitUntil([&] { return provider->phase() == UpdateDownloadPhase::readyToInstall && !provider->isInstalling(); }));
  const auto gets = service.requestsTo("/downloads/tamrix-linux-x86_64-v1.6.0.tar.gz");
  ASSERT_EQ(gets.size(), 2u);
  // The first 80,000 bytes are offsets 0 to 79,999, so the resumed request begins at offset 80,000
  // and has no upper bound.
  EXPECT_EQ(gets[1].header("Range"), QByteArray("bytes=80000-"));
  EXPECT_EQ(presenter.notices.size(), 1u);
}

TEST_F(UpdateProviderImplTest, ACheckThatHangsTimesOutAndKeepsTheLastResult) {
  publish();
  check();
  ASSERT_TRUE(provider->isUpdateAvailable());
  service.on("GET", "/api/v1/releases/public/latest", [](const tamrix::testing::RecordedRequest&) {
    tamrix::testing::FakeResponse held;
    // The stream handler writes nothing and leaves the socket as it is, so the request stays
    // unanswered until the provider gives up.
    held.stream = [](QTcpSocket*) {};
    return held;
  });
  // Started without runTask(), which would wait for the end of a check that finishes only after
  // the clock has been moved below.
  auto checking = provider->checkForUpdates();
  // Time is moved only once the timeout's timer is armed; an earlier step would pass unnoticed and
  // the check would go on hanging.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, UpdateProviderImpl::kCheckTimeout));
  ASSERT_TRUE(waitUntil([&] { return !provider->isChecking(); }));
  EXPECT_EQ(provider->errorText(), QStringLiteral("Таймаут проверки обновлений. Повторите позже."));
  // The result of the first check survives the timeout, so the person can still download the
  // update already found.
  EXPECT_TRUE(provider->isUpdateAvailable());
}

// The updater as the window builds it: no base of its own (the API configuration's), and a
// release as the loopback service offers one by hand (a folder's image or a generated one:
// build 0). "Скачать" must land the image in the updates folder.
TEST_F(UpdateProviderImplTest, TheWindowsUpdaterDownloadsAHandMadeReleaseIntoTheUpdatesFolder) {
  // The options below leave `publicBaseUrl` unset, so the download's address has to come from this
  // configuration.
  tamrix::ApiConfig::applyBaseUrl(service.baseUrl());
  tamrix::LinuxUpdateService::Options options;
  options.updateDir = folder;
  options.clock = &clock;
  options.trustedKeys = key.publicPem();
  build(options, {});
  // Build 0 is lower than the build 30 in the check's API path, yet version 1.6.0 must still be
  // offered over 1.5.5.
  feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 0, bytes));
  check();
  ASSERT_TRUE(provider->isUpdateAvailable()) << provider->checkResult().dump();
  provider->startDownload();
  ASSERT_TRUE(waitUntil([&] { return !provider->isDownloading() && !provider->isInstalling(); }));
  EXPECT_EQ(provider->errorText(), std::nullopt);
  EXPECT_TRUE(QFile::exists(folder + QStringLiteral("/tamrix-linux-x86_64-1.6.0.tar.gz")))
      << QDir(folder).entryList().join(' ').toStdString();
}

// The real runner, with every program it runs written down.
class RecordingRunner final : public tamrix::platform::ProcessRunner {
public:
  QCoro::Task<tamrix::platform::ProcessResult> run(QString program, QStringList arguments,
                                                   std::optional<std::chrono::milliseconds> limit) override {
    // Written down before the program is started, so one that fails or never ends is listed too.
    ran.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    tamrix::platform::ProcessResult result = co_await ProcessRunner::run(program, arguments, limit);
    co_return result;
  }
  QStringList ran;
};

// The updater with the server's runtime-control actions beside it, as the window's graph wires
// them: both download through the one coordinator. The release is a real package whose program
// leaves a marker whenever it starts.
class UpdateProviderSourcesTest : public UpdateProviderImplTest {
protected:
  void SetUp() override {
    // Has to run first: the runtime service below is given raw pointers to the API service and the
    // coordinator made there.
    UpdateProviderImplTest::SetUp();
    service.onJson("POST", "/api/v1/client-config/runtime-control/actions/*", Json{{"ok", true}});
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    prefs->setString("e2e_device_id", "macos_test_abcd1234");
    deviceIds = std::make_unique<tamrix::DeviceIdHelper>(
        *prefs, tamrix::DeviceIdHelper::DeviceInfo{[] { return QString("Test"); }, [] { return QString("Box"); }});
    routes = std::make_unique<tamrix::PreferencesQuicRouteStore>(*prefs);
    network = std::make_unique<tamrix::ClientNetworkPolicyService>(*prefs, *routes, clock);
    runtime = std::make_unique<tamrix::ClientRuntimeControlService>(*network, *prefs, clock);
    runtime->setApiService(api.get());
    runtime->setDeviceIdHelper(deviceIds.get());
    runtime->setUpdateCoordinator(coordinator.get());
    runtime->onUpdateReadyNotification = [this](tamrix::RuntimeUpdateReadyInfo info) -> QCoro::Task<void> {
      announced.push_back(info);
      co_return;
    };
    package = makePackage();
    ASSERT_FALSE(package.isEmpty());
  }
  void TearDown() override {
    // The runtime service goes first, while the policy service, preferences, device ids and
    // coordinator it was given are still alive.
    runtime.reset();
    UpdateProviderImplTest::TearDown();
  }

  // "tamrix-linux-x86_64-v1.6.0/bin/tamrix", a program that leaves `marker` when it starts.
  QByteArray makePackage() {
    const QString tree = dir.file("release/tamrix-linux-x86_64-v1.6.0");
    QDir().mkpath(tree + "/bin");
    QFile program(tree + "/bin/tamrix");
    if (!program.open(QIODevice::WriteOnly)) return {};
    program.write(("#!/bin/sh\ntouch " + marker + "\necho 'Tamrix 1.6.0 (build 41)'\n").toUtf8());
    program.close();
    // The archive keeps the file mode, so without the execute bit the unpacked program could not
    // start and a missing marker would prove nothing.
    program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess tar;
    // The `-C` option makes entry names start at the versioned top folder instead of carrying the
    // temporary directory's path.
    tar.start("tar", {"-czf", dir.file("release.tar.gz"), "-C", dir.file("release"), "tamrix-linux-x86_64-v1.6.0"});
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0) return {};
    QFile packed(dir.file("release.tar.gz"));
    return packed.open(QIODevice::ReadOnly) ? packed.readAll() : QByteArray();
  }
  // A writable install of 1.5.5 that updates itself, run through the recording runner.
  void installWritable() {
    const QString running = dir.file("opt/1.5.5/bin/tamrix");
    QDir().mkpath(QFileInfo(running).absolutePath());
    QFile program(running);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\necho 'Tamrix 1.5.5 (build 30)'\n");
    program.close();
    // The link's target is relative: `opt/current` points to `1.5.5` beside it. Linking fails when
    // the name already exists, so a test that calls this again must remove `opt` first.
    ASSERT_TRUE(QFile::link("1.5.5", dir.file("opt/current")));
    tamrix::LinuxUpdateService::Options options = serviceOptions();
    options.executablePath = [running] { return running; };
    options.runner = &runner;
    // Records the exit code in place of ending the process, which would take the test run with it.
    options.exitProcess = [this](int code) { exits.push_back(code); };
    build(options, {});
    // build() has destroyed the coordinator the runtime service pointed to, so this must follow
    // each rebuild.
    runtime->setUpdateCoordinator(coordinator.get());
  }
  // Runs an action to its end, moving the test clock through the validation's settle waits.
  void act(const char* type) {
    const Json event{{"id", std::string("a-") + type}, {"type", type}, {"payload", Json::object()}};
    bool done = false;
    // Raises the flag when the task ends. The task and the flag's address are parameters rather
    // than captures, because a coroutine keeps its parameters in its own frame.
    auto run = [](QCoro::Task<void> task, bool* flag) -> QCoro::Task<void> {
      co_await std::move(task);
      *flag = true;
    };
    auto driver = run(runtime->handleActionEvent(event, QStringLiteral("sse")), &done);
    // True when some timer is due within 250 ms. Longer ones, such as timeouts, do not count as a
    // reason to move the clock.
    auto settling = [&] {
      for (const std::chrono::milliseconds delay : clock.armedTimerDelays())
        if (delay <= 250ms) return true;
      return false;
    };
    while (!done) {
      // The 30 seconds are real time, leaving room for the transfer and for programs to run, while
      // the settle waits pass in test time only.
      ASSERT_TRUE(waitUntil([&] { return done || settling(); }, 30s));
      // One step covers any timer that settling() reports: one with 100 ms left and one with 250
      // ms left both come due.
      if (!done) clock.advance(250ms);
    }
  }
  int packageGets() const {
    int gets = 0;
    // Matches by ending because the path in front depends on who names the package. The published
    // name has a `v` before the version, which the file in the updates folder lacks.
    for (const auto& request : service.requests())
      if (request.method == "GET" && request.path.endsWith("tamrix-linux-x86_64-v1.6.0.tar.gz")) ++gets;
    return gets;
  }

  const QString marker = dir.file("ran");
  QByteArray package;
  RecordingRunner runner;
  std::vector<int> exits;
  std::vector<tamrix::RuntimeUpdateReadyInfo> announced;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::DeviceIdHelper> deviceIds;
  std::unique_ptr<tamrix::PreferencesQuicRouteStore> routes;
  std::unique_ptr<tamrix::ClientNetworkPolicyService> network;
  std::unique_ptr<tamrix::ClientRuntimeControlService> runtime;
};

// Whichever source names the package (the catalog, the web site's index, the API, a file already
// on disk, the server's download action), one whose signature is missing, made with another key,
// or whose bytes changed after signing is refused before `tar` or its program runs, and the
// person reads why; the server's action announces nothing and leaves nothing to install.
TEST_F(UpdateProviderSourcesTest, AnUnsignedPackageFromAnySourceIsRefusedBeforeAnythingOfItRuns) {
  const QString name = QStringLiteral("tamrix-linux-x86_64-v1.6.0.tar.gz");
  // A second key that is not among the updater's trusted ones, so its signatures are well formed
  // but not the publisher's.
  const tamrix::testing::UpdateSigningKey other;
  enum class Source { catalog, website, api, onDisk, serverAction };
  const struct {
    const char* name;
    Source source;
  } sources[] = {{"release catalog", Source::catalog},
                 {"web site index", Source::website},
                 {"API", Source::api},
                 {"a file already downloaded", Source::onDisk},
                 {"the server's download action", Source::serverAction}};
  const struct {
    const char* name;
    // The first half is the checksum text and the second its signature. In the last row the right
    // key signs a checksum made over one extra byte, so the signature itself holds and only the
    // comparison with the served bytes can reveal the change.
    std::pair<QByteArray, QByteArray> signature;
  } faults[] = {{"no signature", {}},
                {"another key", other.signedChecksum(package, name)},
                {"bytes changed after signing", key.signedChecksum(package + "x", name)}};
  for (const auto& source : sources) {
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::string(source.name) + ", " + fault.name);
      // Each of the 15 combinations starts without downloads and without an installed tree, so no
      // file from the one before can be taken for this one's result.
      QDir(folder).removeRecursively();
      QDir(dir.file("opt")).removeRecursively();
      installWritable();
      feed.clearReleases();
      // Stops the feed from signing with the fixture's key, so the release carries exactly the
      // checksum and signature set from the table.
      feed.signWith(nullptr);
      // Closes the earlier sources to reach a later one: a failing catalog leads to the site's
      // index, and an empty index page as well leads to the API.
      feed.failCatalog(source.source == Source::website || source.source == Source::api ? 500 : 200);
      feed.setIndexPage(source.source == Source::api ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
      FakeUpdateFeed::Release release = FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, package);
      std::tie(release.checksum, release.signature) = fault.signature;
      feed.addRelease(release);
      // Must be on disk before the check, as it is the check that finds and verifies it.
      if (source.source == Source::onDisk) writeFile(QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz"), package);
      runner.ran.clear();
      announced.clear();
      // Created anew for each combination, so the single warning expected below belongs to this
      // one alone.
      tamrix::testing::LogCapture log;

      if (source.source == Source::serverAction) {
        act("force_start_update_download");
        EXPECT_TRUE(announced.empty()) << "nothing is announced as ready";
      } else {
        check();
        ASSERT_TRUE(provider->isUpdateAvailable());
        // For a file already on disk the check itself reports the refusal, so no download is
        // started.
        if (source.source != Source::onDisk) {
          provider->startDownload();
          ASSERT_TRUE(waitUntil([&] { return !provider->isDownloading(); }));
        }
        EXPECT_EQ(provider->errorText(), QStringLiteral("Обновление не подписано издателем — не установлено"));
        EXPECT_EQ(provider->phase(), UpdateDownloadPhase::failed);
      }
      // "Установить" finds nothing to install.
      EXPECT_EQ(provider->downloadedFile(), std::nullopt);
      // With no downloaded file install() must return without entering the installing state, hence
      // the next line does not wait.
      provider->install();
      EXPECT_FALSE(provider->isInstalling());
      EXPECT_EQ(runner.ran, QStringList{}) << "neither tar nor the package's program ran";
      EXPECT_FALSE(QFile::exists(marker));
      EXPECT_FALSE(QFile::exists(folder + "/tamrix-linux-x86_64-1.6.0.tar.gz"));
      // Exactly one warning: the package was refused by the signature check, not by some other
      // failure, and was not tried again.
      EXPECT_EQ(log.warningsWith("[LinuxUpdate] Signature check failed for ").size(), 1)
          << log.warnings().join('\n').toStdString();
      EXPECT_TRUE(exits.empty());
    }
  }
}

// The server's download action and the provider's own check share one download: the action's
// announcement, arriving before or after the check, has "Установить" install that verified package,
// once, and the check finds the same file ready instead of downloading it again.
TEST_F(UpdateProviderSourcesTest, TheServersActionBeforeOrAfterTheCheckInstallsTheVerifiedPackageOnce) {
  for (const bool actionFirst : {true, false}) {
    SCOPED_TRACE(actionFirst ? "the action first" : "the check first");
    QDir(folder).removeRecursively();
    // Built without the writable install's options, so installing ends in a presenter notice that
    // can be counted.
    build(serviceOptions(), {});
    runtime->setUpdateCoordinator(coordinator.get());
    // Forgets the previous round's requests, so packageGets() counts this round's downloads only.
    service.clearRequests();
    presenter.notices.clear();
    announced.clear();
    feed.clearReleases();
    feed.addRelease(FakeUpdateFeed::Release::of(QStringLiteral("1.6.0"), 41, package));
    if (!actionFirst) {
      check();
      ASSERT_TRUE(provider->isUpdateAvailable());
      // A check alone downloads nothing, so the file seen after the action must come from the
      // action.
      EXPECT_EQ(provider->downloadedFile(), std::nullopt);
    }
    act("force_start_update_download");
    ASSERT_EQ(announced.size(), 1u);
    // The provider did not start this download; it knows the file because the action used the same
    // coordinator.
    EXPECT_EQ(provider->downloadedFile(), announced[0].filePath);
    EXPECT_EQ(provider->phase(), UpdateDownloadPhase::readyToInstall);
    if (actionFirst) {
      check();
      // The later check has to keep the verified file rather than reset the state to a new, not
      // yet downloaded update.
      EXPECT_EQ(provider->downloadedFile(), announced[0].filePath);
    }
    provider->install();  // the announcement's "Установить"
    ASSERT_TRUE(waitUntil([&] { return !presenter.notices.empty() && !provider->isInstalling(); }));
    ASSERT_EQ(presenter.notices.size(), 1u);
    EXPECT_EQ(presenter.notices[0].file, announced[0].filePath);
    EXPECT_EQ(presenter.notices[0].version, QStringLiteral("1.6.0"));
    EXPECT_EQ(presenter.notices[0].sha256, FakeUpdateFeed::sha256Of(package));
    EXPECT_EQ(packageGets(), 1) << "one download for both";
  }
}

}  // namespace
