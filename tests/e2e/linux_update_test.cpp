// The self-update end to end, with packages that `cpack` makes from this build (once for the
// whole run, as version 9.9.9) and the release step (`scripts/sign-release`) signs with a release
// key of the run's own, offered by the loopback service: the settings' update card finds,
// downloads and checks the package, and the running version (this process, standing for the
// program installed in a temporary prefix at 1.5.5, built to trust that key) unpacks it beside
// itself, switches the install's `current` link and starts the real new program, which must show
// its window before this one gives way. The new program's output goes to a file the test reads.
#include "config/api_config.h"
#include "core/clock.h"
#include "features/settings/widgets/settings_update_card.h"
#include "platform/preferences.h"
#include "platform/process/process_runner.h"
#include "providers/update_provider_impl.h"
#include "providers/update_ready_presenter.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/policy/client_network_policy_service.h"
#include "services/policy/client_runtime_control_service.h"
#include "services/quic/preferences_quic_route_store.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
#include "services/update/update_service_simple.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/fake_update_feed.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"
#include "support/update_signing_key.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using tamrix::LinuxUpdateService;
using tamrix::UpdateDownloadPhase;
using tamrix::UpdateProviderImpl;
using tamrix::testing::FakeUpdateFeed;
using tamrix::testing::TempDir;
using tamrix::testing::waitUntil;
using namespace std::chrono_literals;

namespace linux_update_test {

using tamrix::Json;
using tamrix::toStd;

struct Ran {
  int code = -1;
  QString output;
};

Ran run(const QString& program, const QStringList& arguments, int timeoutMs = 240000) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
    return {-1, QString::fromUtf8(process.readAll())};
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// The packages of the run, made once and signed by the release step: the build as version 9.9.9,
// and the same package whose program answers `--version` but ends at once when started.
struct Packages {
  TempDir dir;
  tamrix::testing::UpdateSigningKey key;
  QString good;
  QString broken;
  QString error;
};

bool signRelease(const Packages& p, const QString& package, QString* error) {
  const Ran signed_ = run(qEnvironmentVariable("TAMRIX_SOURCE_DIR") + "/scripts/sign-release",
                          {"--key", p.dir.file("release-key.pem"), package});
  if (signed_.code != 0) *error = "sign-release: " + signed_.output;
  return signed_.code == 0;
}

Packages& packages() {
  static Packages made = [] {
    Packages p;
    if (!p.key.writePrivatePem(p.dir.file("release-key.pem"))) {
      p.error = "cannot write the release key";
      return p;
    }
    const QString build = qEnvironmentVariable("TAMRIX_BUILD_DIR");
    const Ran packed = run("cpack", {"-G", "TGZ", "--config", build + "/CPackConfig.cmake", "-B", p.dir.file("cpack"),
                                     "-D", "CPACK_PACKAGE_VERSION=9.9.9"});
    p.good = p.dir.file("cpack/tamrix-linux-x86_64-v9.9.9.tar.gz");
    if (packed.code != 0 || !QFileInfo(p.good).isFile()) {
      p.error = "cpack: " + packed.output;
      return p;
    }
    if (!signRelease(p, p.good, &p.error)) return p;
    const QString tree = p.dir.file("broken");
    QDir().mkpath(tree);
    const QString top = tree + "/tamrix-linux-x86_64-v9.9.9";
    QFile script(top + "/bin/tamrix");
    if (run("tar", {"-xzf", p.good, "-C", tree}).code != 0 ||
        !QFile::rename(top + "/bin/tamrix", top + "/bin/tamrix-real") || !script.open(QIODevice::WriteOnly)) {
      p.error = "cannot unpack the package";
      return p;
    }
    script.write("#!/bin/sh\n[ \"$1\" = --version ] && exec \"$(dirname \"$0\")/tamrix-real\" --version\nexit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Published under the release's own name, as its signature names it.
    QDir().mkpath(p.dir.file("broken-release"));
    p.broken = p.dir.file("broken-release/tamrix-linux-x86_64-v9.9.9.tar.gz");
    if (run("tar", {"-I", "gzip -1", "-cf", p.broken, "-C", tree, "tamrix-linux-x86_64-v9.9.9"}).code != 0) {
      p.error = "cannot pack the broken package";
      return p;
    }
    signRelease(p, p.broken, &p.error);
    return p;
  }();
  return made;
}

// Starts the new version with its output in a file, and remembers its process id.
class LoggingRunner final : public tamrix::platform::ProcessRunner {
public:
  explicit LoggingRunner(QString log) : _log(std::move(log)) {}
  std::optional<qint64> startDetached(QString program, QStringList arguments) override {
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardOutputFile(_log);
    process.setStandardErrorFile(_log);
    qint64 pid = 0;
    if (!process.startDetached(&pid)) return std::nullopt;
    started.push_back(pid);
    return pid;
  }
  QString output() const {
    QFile file(_log);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
  }
  std::vector<qint64> started;

private:
  QString _log;
};

class RecordingPresenter final : public tamrix::UpdateReadyPresenter {
public:
  QCoro::Task<void> present(tamrix::UpdateReadyNotice notice) override {
    notices.push_back(notice);
    co_return;
  }
  std::vector<tamrix::UpdateReadyNotice> notices;
};

class LinuxUpdate : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(packages().error.isEmpty()) << packages().error.toStdString();
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    ASSERT_TRUE(service.start());
    feed.install(service);
    // What the new program starts with: a home of its own, the loopback service, no session bus.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", home.file("data").toUtf8());
    qputenv("XDG_CONFIG_HOME", home.file("config").toUtf8());
    qputenv("XDG_CACHE_HOME", home.file("cache").toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrix-test-no-bus");
    qputenv("TAMRIX_SERVER_URL", service.baseUrl().toUtf8());
  }
  void TearDown() override {
    for (const qint64 pid : runner.started) {
      if (!runner.isRunning(pid)) continue;
      ::kill(static_cast<pid_t>(pid), SIGTERM);
      EXPECT_TRUE(waitUntil([&] { return !runner.isRunning(pid); }, 30s));
    }
    tamrix::ApiConfig::configure(tamrix::ServerHostSettings{});
  }

  // The running version, installed from this build into `<root>/1.5.5` and started through
  // `<root>/current` (or, without `versioned`, a plain system prefix).
  QString installRunning(bool versioned) {
    const QString prefix = versioned ? root + "/1.5.5" : dir.file("usr");
    const Ran installed = run("cmake", {"--install", qEnvironmentVariable("TAMRIX_BUILD_DIR"), "--prefix", prefix});
    EXPECT_EQ(installed.code, 0) << installed.output.toStdString();
    if (versioned) {
      EXPECT_TRUE(QFile::link("1.5.5", root + "/current"));
    }
    return prefix + "/bin/tamrix";
  }
  void offer(const QString& file, std::optional<QString> sha256 = std::nullopt) {
    FakeUpdateFeed::Release release;
    release.version = "9.9.9";
    release.build = 30;
    release.path = file;
    feed.addRelease(release);
    if (!sha256) return;
    const int64_t size = QFileInfo(file).size();
    feed.setCatalog(Json{{"releases", Json::array({Json{{"version", "9.9.9"},
                                                        {"buildNumber", 30},
                                                        {"downloadUrl", toStd(feed.downloadUrl(release))},
                                                        {"fileSizeBytes", size},
                                                        {"sha256", toStd(*sha256)}}})}});
  }
  void start(const QString& executable, tamrix::Clock* clock = nullptr) {
    LinuxUpdateService::Options options;
    options.updateDir = dir.file("updates");
    options.publicBaseUrl = [this] { return service.baseUrl(); };
    options.executablePath = [executable] { return QFileInfo(executable).canonicalFilePath(); };
    options.restartArguments = [] { return QStringList{}; };
    options.exitProcess = [this](int code) { exits.push_back(code); };
    options.runner = &runner;
    options.clock = clock;
    options.trustedKeys = packages().key.publicPem();
    api = std::make_unique<tamrix::ApiService>(
        tamrix::ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, nullptr});
    // The window's graph: one download path that the provider and the server's actions share.
    downloads = std::make_unique<LinuxUpdateService>(*api, options);
    tamrix::UpdateServiceSimple::Options checks;
    checks.updateDir = dir.file("updates");
    checks.canonicalBaseUrl = [this] { return service.baseUrl(); };
    checks.clock = clock;
    coordinator = std::make_unique<tamrix::UpdateDownloadCoordinator>(
        *downloads, std::make_unique<tamrix::UpdateServiceSimple>(*api, checks));
    UpdateProviderImpl::Options providerOptions;
    providerOptions.presenter = &presenter;
    providerOptions.clock = clock;
    updater = std::make_unique<UpdateProviderImpl>(*coordinator, providerOptions);
    // The card as the settings list builds it: its main action checks, downloads or installs.
    tamrix::SettingsUpdateCard::Actions actions;
    UpdateProviderImpl* u = updater.get();
    actions.mainAction = [u] {
      if (u->downloadedFile())
        u->install();
      else if (u->isUpdateAvailable())
        u->startDownload();
      else
        u->checkForUpdates();
    };
    card = std::make_unique<tamrix::SettingsUpdateCard>(u, actions);
    card->resize(420, 120);
    card->show();
  }
  // Presses the card's chip named `label`; false when the card shows none.
  bool press(const QString& label) {
    QCoreApplication::processEvents();
    QStringList shown;
    for (QAbstractButton* chip : card->findChildren<QAbstractButton*>()) {
      if (chip->accessibleName() == label && chip->isVisibleTo(card.get())) {
        QTest::mouseClick(chip, Qt::LeftButton);
        return true;
      }
      shown << chip->accessibleName();
    }
    ADD_FAILURE() << "the card shows " << shown.join(", ").toStdString();
    return false;
  }
  QString subtitle() const { return card->shownSubtitle().text; }
  QString current() const { return QFileInfo(root + "/current").symLinkTarget(); }

  TempDir dir;
  TempDir home;
  const QString root = dir.file("opt/tamrix");
  tamrix::testing::FakeService service;
  FakeUpdateFeed feed;
  LoggingRunner runner{dir.file("new-version.log")};
  RecordingPresenter presenter;
  std::unique_ptr<tamrix::ApiService> api;
  std::unique_ptr<LinuxUpdateService> downloads;
  std::unique_ptr<tamrix::UpdateDownloadCoordinator> coordinator;
  std::unique_ptr<UpdateProviderImpl> updater;
  std::unique_ptr<tamrix::SettingsUpdateCard> card;
  std::vector<int> exits;
};

// A writable install: the package lands beside the running version, the link moves to it, the
// new program comes up (its window shown) and reports 9.9.9, and the running version gives way.
TEST_F(LinuxUpdate, TheCardDownloadsThePackageAndTheNewVersionTakesOverTheInstall) {
  start(installRunning(true));
  offer(packages().good);
  ASSERT_TRUE(press("Проверить обновления"));
  ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
  EXPECT_TRUE(subtitle().startsWith("Версия 9.9.9")) << subtitle().toStdString();
  ASSERT_TRUE(press("Скачать обновление"));
  // Downloaded, checked, unpacked, asked for its version, switched, started: the handover ends
  // when the new program has shown its window.
  ASSERT_TRUE(waitUntil([&] { return !exits.empty() || updater->errorText(); }, 180s))
      << subtitle().toStdString() << "\n"
      << runner.output().toStdString();
  ASSERT_EQ(updater->errorText(), std::nullopt) << runner.output().toStdString();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/9.9.9");
  EXPECT_FALSE(QFileInfo::exists(root + "/1.5.5")) << "the old version goes once the new one runs";
  ASSERT_EQ(runner.started.size(), 1u);
  EXPECT_TRUE(runner.isRunning(runner.started[0]));
  const QString output = runner.output();
  EXPECT_TRUE(output.contains("tamrix: Tamrix 9.9.9 (build 30)")) << output.toStdString();
  EXPECT_TRUE(output.contains("main window shown")) << output.toStdString();
  EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/exe").arg(runner.started[0])).canonicalFilePath(),
            QFileInfo(root).canonicalFilePath() + "/9.9.9/bin/tamrix");
  const Ran asked = run(root + "/current/bin/tamrix", {"--version"});
  EXPECT_EQ(asked.output.trimmed(), "Tamrix 9.9.9 (build 30)");
}

// A new version that ends without showing its window: the link goes back, and the next start of
// the install is the old version.
TEST_F(LinuxUpdate, ANewVersionThatDoesNotStartLeavesTheOldOne) {
  start(installRunning(true));
  offer(packages().broken);
  updater->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
  ASSERT_TRUE(press("Скачать обновление"));
  ASSERT_TRUE(waitUntil([&] { return updater->errorText().has_value(); }, 180s)) << subtitle().toStdString();
  EXPECT_TRUE(
      updater->errorText()->contains("Версия 9.9.9 завершилась, не показав окна; программа осталась на версии "
                                     "1.5.5"))
      << updater->errorText()->toStdString();
  EXPECT_TRUE(subtitle().startsWith("Ошибка установки: ")) << subtitle().toStdString();
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/1.5.5");
  EXPECT_FALSE(QFileInfo::exists(root + "/9.9.9"));
  const Ran next = run(root + "/current/bin/tamrix", {"--version"});
  EXPECT_EQ(next.output.trimmed(), "Tamrix 1.5.5 (build 30)");
}

// A system install (no versioned root this user writes): a package with a byte changed after
// signing fails the catalog's SHA-256 after the retries, and without one the signed SHA-256 at
// once; the intact one is shown with how to install it, and nothing of the install is touched.
TEST_F(LinuxUpdate, ASystemInstallChecksThePackageAndShowsItInstead) {
  QDir().mkpath(dir.file("corrupted"));
  const QString corrupted = dir.file("corrupted/tamrix-linux-x86_64-v9.9.9.tar.gz");
  ASSERT_TRUE(QFile::copy(packages().good, corrupted));
  ASSERT_TRUE(QFile::copy(packages().good + ".sig", corrupted + ".sig"));
  ASSERT_TRUE(QFile::copy(packages().good + ".sha256", corrupted + ".sha256"));
  {
    QFile file(corrupted);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(file.size() / 2);
    char byte = 0;
    file.getChar(&byte);
    file.seek(file.size() / 2);
    file.putChar(static_cast<char>(byte ^ 0x01));
  }
  tamrix::ManualClock clock;
  const QString program = installRunning(false);
  start(program, &clock);
  offer(corrupted, FakeUpdateFeed::sha256OfFile(packages().good));
  updater->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
  ASSERT_TRUE(press("Скачать обновление"));
  // Each failed check waits its back-off on the test clock before the next attempt.
  ASSERT_TRUE(waitUntil(
      [&] {
        if (updater->errorText()) return true;
        if (clock.activeTimerCount() > 0) clock.advance(std::chrono::seconds(10));
        return false;
      },
      240s));
  EXPECT_EQ(*updater->errorText(), "Exception: SHA256 mismatch");
  EXPECT_EQ(subtitle(), "Ошибка установки: Exception: SHA256 mismatch");

  feed.clearReleases();
  offer(corrupted);
  feed.setCatalog(nullptr);
  updater->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
  ASSERT_TRUE(press("Скачать обновление"));
  ASSERT_TRUE(waitUntil([&] { return !updater->isDownloading() && updater->errorText(); }, 180s));
  EXPECT_EQ(*updater->errorText(), "Обновление не подписано издателем — не установлено");
  EXPECT_EQ(subtitle(), "Ошибка установки: Обновление не подписано издателем — не установлено");
  EXPECT_TRUE(presenter.notices.empty());
  EXPECT_FALSE(QFileInfo::exists(dir.file("updates/tamrix-linux-x86_64-9.9.9.tar.gz")));

  feed.clearReleases();
  offer(packages().good, FakeUpdateFeed::sha256OfFile(packages().good));
  updater->checkForUpdates();
  ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
  ASSERT_TRUE(press("Скачать обновление"));
  ASSERT_TRUE(waitUntil([&] { return !presenter.notices.empty(); }, 180s)) << subtitle().toStdString();
  EXPECT_EQ(presenter.notices[0].file, dir.file("updates/tamrix-linux-x86_64-9.9.9.tar.gz"));
  EXPECT_EQ(presenter.notices[0].sha256, FakeUpdateFeed::sha256OfFile(packages().good));
  EXPECT_EQ(presenter.notices[0].prefix, QFileInfo(dir.file("usr")).canonicalFilePath());
  EXPECT_EQ(updater->phase(), UpdateDownloadPhase::readyToInstall);
  // "Установить" shows it again; the install stays the running version.
  ASSERT_TRUE(press("Установить"));
  ASSERT_TRUE(waitUntil([&] { return presenter.notices.size() == 2 && !updater->isInstalling(); }, 60s));
  EXPECT_TRUE(runner.started.empty());
  EXPECT_EQ(run(program, {"--version"}).output.trimmed(), "Tamrix 1.5.5 (build 30)");
}

// Every other source of a correctly signed package installs it as the catalog's does: the web
// site's index, the API, a package already downloaded (its signature fetched from beside the
// release), and the server's download action, whose announcement's "Установить" installs it.
enum class Source { website, api, onDisk, serverAction };

class LinuxUpdateFromSource : public LinuxUpdate, public ::testing::WithParamInterface<Source> {
protected:
  // The server's runtime-control actions over the same coordinator, as the window's graph wires them.
  void wireServerActions() {
    service.onJson("POST", "/api/v1/client-config/runtime-control/actions/*", Json{{"ok", true}});
    prefs = tamrix::platform::Preferences::open(dir.file("prefs"));
    ASSERT_TRUE(prefs);
    prefs->setString("e2e_device_id", "macos_test_abcd1234");
    deviceIds = std::make_unique<tamrix::DeviceIdHelper>(
        *prefs, tamrix::DeviceIdHelper::DeviceInfo{[] { return QString("Test"); }, [] { return QString("Box"); }});
    routes = std::make_unique<tamrix::PreferencesQuicRouteStore>(*prefs);
    network = std::make_unique<tamrix::ClientNetworkPolicyService>(*prefs, *routes, systemClock());
    runtime = std::make_unique<tamrix::ClientRuntimeControlService>(*network, *prefs, systemClock());
    runtime->setApiService(api.get());
    runtime->setDeviceIdHelper(deviceIds.get());
    runtime->setUpdateCoordinator(coordinator.get());
    runtime->onUpdateReadyNotification = [this](tamrix::RuntimeUpdateReadyInfo info) -> QCoro::Task<void> {
      announced.push_back(info);
      co_return;
    };
  }
  static tamrix::Clock& systemClock() { return tamrix::Clock::system(); }
  void TearDown() override {
    runtime.reset();
    LinuxUpdate::TearDown();
  }

  std::vector<tamrix::RuntimeUpdateReadyInfo> announced;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  std::unique_ptr<tamrix::DeviceIdHelper> deviceIds;
  std::unique_ptr<tamrix::PreferencesQuicRouteStore> routes;
  std::unique_ptr<tamrix::ClientNetworkPolicyService> network;
  std::unique_ptr<tamrix::ClientRuntimeControlService> runtime;
};

TEST_P(LinuxUpdateFromSource, ASignedPackageInstallsAndTheNewVersionTakesOver) {
  start(installRunning(true));
  offer(packages().good);
  const Source source = GetParam();
  if (source == Source::website || source == Source::api) feed.failCatalog(500);
  if (source == Source::api) feed.setIndexPage(QByteArray());
  if (source == Source::onDisk) {
    QDir().mkpath(dir.file("updates"));
    ASSERT_TRUE(QFile::copy(packages().good, dir.file("updates/tamrix-linux-x86_64-9.9.9.tar.gz")));
  }
  if (source == Source::serverAction) {
    wireServerActions();
    const Json event{{"id", "a1"}, {"type", "force_start_update_download"}, {"payload", Json::object()}};
    tamrix::testing::runTask(runtime->handleActionEvent(event, QStringLiteral("sse")), 180s);
    ASSERT_EQ(announced.size(), 1u);
    // The announcement's "Установить" reaches the updater, which the coordinator told of it.
    updater->install();
  } else {
    ASSERT_TRUE(press("Проверить обновления"));
    ASSERT_TRUE(waitUntil([&] { return !updater->isChecking() && updater->isUpdateAvailable(); }, 30s));
    if (source == Source::onDisk) {
      ASSERT_TRUE(waitUntil([&] { return updater->downloadedFile().has_value(); }, 30s)) << subtitle().toStdString();
      ASSERT_TRUE(press("Установить"));
    } else {
      ASSERT_TRUE(press("Скачать обновление"));
    }
  }
  ASSERT_TRUE(waitUntil([&] { return !exits.empty() || updater->errorText(); }, 180s))
      << subtitle().toStdString() << "\n"
      << runner.output().toStdString();
  ASSERT_EQ(updater->errorText(), std::nullopt) << runner.output().toStdString();
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/9.9.9");
  ASSERT_EQ(runner.started.size(), 1u) << "installed once";
  EXPECT_TRUE(runner.output().contains("main window shown")) << runner.output().toStdString();
  EXPECT_EQ(run(root + "/current/bin/tamrix", {"--version"}).output.trimmed(), "Tamrix 9.9.9 (build 30)");
}

INSTANTIATE_TEST_SUITE_P(Sources, LinuxUpdateFromSource,
                         ::testing::Values(Source::website, Source::api, Source::onDisk, Source::serverAction),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           switch (info.param) {
                             case Source::website:
                               return std::string("WebsiteIndex");
                             case Source::api:
                               return std::string("Api");
                             case Source::onDisk:
                               return std::string("AlreadyDownloaded");
                             case Source::serverAction:
                               return std::string("ServerAction");
                           }
                           return std::string();
                         });

}  // namespace linux_update_test
