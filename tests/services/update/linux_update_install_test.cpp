// Installing beside the running version with the real tools: packages made with `tar` in the
// test and signed with a release key of the test's own, programs that are small shell scripts
// answering `--version`, and an install root laid out as a self-updating install is
// (`<root>/<version>/bin/tamrix`, `<root>/current`).
#include "core/errors/app_exception.h"
#include "platform/process/process_runner.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_package_signature.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/update_signing_key.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

using tamrix::AppException;
using tamrix::LinuxInstallLayout;
using tamrix::LinuxUpdateService;
using tamrix::testing::runTask;

namespace linux_update_install_test {

void writeProgram(const QString& path, const QString& script) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(("#!/bin/sh\n" + script).toUtf8());
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A program that tells `version` when asked, and otherwise does what `started` says.
QString program(const QString& version, const QString& started) {
  return "if [ \"$1\" = --version ]; then echo 'Tamrix " + version + " (build 30)'; exit 0; fi\n" + started + "\n";
}

bool tar(const QStringList& arguments) {
  QProcess process;
  process.start("tar", arguments);
  return process.waitForFinished(60000) && process.exitCode() == 0;
}

// The real runner, with every program it runs written down.
class RecordingRunner final : public tamrix::platform::ProcessRunner {
public:
  QCoro::Task<tamrix::platform::ProcessResult> run(QString program, QStringList arguments,
                                                   std::optional<std::chrono::milliseconds> limit) override {
    ran.append(program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')));
    tamrix::platform::ProcessResult result = co_await ProcessRunner::run(program, arguments, limit);
    co_return result;
  }
  QStringList ran;
};

class LinuxUpdateInstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    writeProgram(root + "/1.5.5/bin/tamrix", program("1.5.5", "exit 0"));
    ASSERT_TRUE(QFile::link("1.5.5", root + "/current"));
    LinuxUpdateService::Options options;
    options.updateDir = dir.file("updates");
    options.trustedKeys = key.publicPem();
    options.runner = &runner;
    options.executablePath = [this] { return root + "/1.5.5/bin/tamrix"; };
    options.restartArguments = [] { return QStringList{"--profile", "work"}; };
    options.exitProcess = [this](int code) { exits.push_back(code); };
    updater = std::make_unique<LinuxUpdateService>(api, options);
  }

  // "tamrix-linux-x86_64-v1.6.0/bin/tamrix" in a package, as the build's packages hold it, signed
  // by the release key. `staged` adds to the tree before it is packed.
  QString package(const QString& reports, const QString& started, const QStringList& extra = {},
                  const std::function<void(const QString&)>& staged = {}) {
    const QString staging = dir.file("staging");
    QDir(staging).removeRecursively();
    writeProgram(staging + "/tamrix-linux-x86_64-v1.6.0/bin/tamrix", program(reports, started));
    if (staged) staged(staging + "/tamrix-linux-x86_64-v1.6.0");
    const QString file = dir.file("updates/tamrix-linux-x86_64-1.6.0.tar.gz");
    QDir().mkpath(dir.file("updates"));
    QFile::remove(file);
    EXPECT_TRUE(tar(QStringList{"-czPf", file, "-C", staging, "tamrix-linux-x86_64-v1.6.0"} + extra));
    EXPECT_TRUE(key.signFile(file, kPublished));
    return file;
  }
  std::optional<QString> installError(const QString& file, const QString& version = "1.6.0") {
    try {
      runTask(updater->installUpdate(file, version), std::chrono::seconds(60));
    } catch (const AppException& e) {
      return e.message();
    }
    return std::nullopt;
  }
  QString current() const { return QFileInfo(root + "/current").symLinkTarget(); }
  QStringList rootEntries() const {
    return QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
  }

  static constexpr const char* kPublished = "tamrix-linux-x86_64-v1.6.0.tar.gz";
  tamrix::testing::TempDir dir;
  const QString root = dir.file("opt");
  tamrix::testing::UpdateSigningKey key;
  RecordingRunner runner;
  tamrix::ApiService api;
  std::unique_ptr<LinuxUpdateService> updater;
  std::vector<int> exits;
};

// The new version shows its window (here: confirms the way the program does once its window is
// up): the link names it, the old version's folder and the package go, and this process ends.
TEST_F(LinuxUpdateInstallTest, ANewVersionThatComesUpTakesOverTheCurrentLink) {
  ASSERT_EQ(updater->installLayout(), (LinuxInstallLayout{QFileInfo(root).canonicalFilePath(), "1.5.5"}));
  const QString arguments = dir.file("arguments");
  // The started program writes down its arguments and stays up; the test then confirms its start
  // for it, through the call the program makes once its window is shown.
  const QString file = package("1.6.0", "echo \"$@\" > " + arguments + "\nsleep 2");
  bool confirmed = false;
  QObject watcher;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &watcher, [&] {
    if (confirmed || !QFile::exists(arguments)) return;
    confirmed = true;
    LinuxUpdateService::confirmStarted(root + "/1.6.0/bin/tamrix", 4242);
  });
  poll.start(20);
  EXPECT_EQ(installError(file), std::nullopt);
  EXPECT_TRUE(confirmed);
  EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/1.6.0");
  EXPECT_EQ(rootEntries(), (QStringList{"1.6.0", "current"}));
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_EQ(exits, std::vector<int>{0});
  QFile told(arguments);
  ASSERT_TRUE(told.open(QIODevice::ReadOnly));
  EXPECT_EQ(told.readAll().trimmed(), QByteArray("--profile work"));
}

// Every failure leaves the running version as it was: the link, its folder, nothing unpacked
// left behind, and the process goes on.
TEST_F(LinuxUpdateInstallTest, APackageThatFailsAnyCheckLeavesTheRunningVersionAsItWas) {
  QFile escape(dir.file("escape.txt"));
  ASSERT_TRUE(escape.open(QIODevice::WriteOnly));
  escape.write("x");
  escape.close();
  const struct Case {
    const char* name;
    QString reports;
    QString started;
    QStringList extra;
    QString error;
  } cases[] = {
      {"another version inside",
       "1.5.9",
       "exit 0",
       {},
       "The update package's program is version 1.5.9, expected 1.6.0"},
      {"an archive cut short", "1.6.0", "exit 0", {}, ""},
      {"an entry outside its folder", "1.6.0", "exit 0", {"../escape.txt"}, "Unexpected entry in the update package: "},
      {"a version that ends without a window",
       "1.6.0",
       "exit 1",
       {},
       "Версия 1.6.0 завершилась, не показав окна; программа осталась на версии 1.5.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString file = package(c.reports, c.started, c.extra);
    QString expected = c.error;
    if (expected.isEmpty()) {
      // Its bytes cut short before it was signed: the archive no longer reads.
      {
        QFile cut(file);
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        cut.resize(cut.size() / 2);
      }
      ASSERT_TRUE(key.signFile(file, kPublished));
      expected = "Cannot read the update package: ";
    }
    const std::optional<QString> error = installError(file);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(expected)) << error->toStdString();
    EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/1.5.5");
    EXPECT_EQ(rootEntries(), (QStringList{"1.5.5", "current"}));
    EXPECT_TRUE(exits.empty());
  }
  EXPECT_TRUE(QFile::exists(dir.file("escape.txt")));
  EXPECT_FALSE(QFile::exists(root + "/escape.txt"));
}

// A package its publisher did not sign is never read by `tar` nor run: its program leaves a
// marker whenever it starts, `--version` included, and none may appear.
TEST_F(LinuxUpdateInstallTest, APackageItsPublisherDidNotSignIsNeitherUnpackedNorRun) {
  const QString marker = dir.file("ran");
  const QString marks = "touch " + marker + "\n";
  const tamrix::testing::UpdateSigningKey other;
  const struct Case {
    const char* name;
    std::function<void(const QString& file)> spoil;
  } cases[] = {
      {"no signature",
       [](const QString& file) {
         QFile::remove(LinuxUpdateService::signatureFile(file));
         QFile::remove(LinuxUpdateService::checksumFile(file));
       }},
      {"another key", [&](const QString& file) { ASSERT_TRUE(other.signFile(file, kPublished)); }},
      {"another release",
       [&](const QString& file) { ASSERT_TRUE(key.signFile(file, "tamrix-linux-x86_64-v1.5.0.tar.gz")); }},
      {"bytes changed after signing",
       [](const QString& file) {
         QFile bytes(file);
         ASSERT_TRUE(bytes.open(QIODevice::Append));
         bytes.write("\0", 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.ran.clear();
    const QString file = package("1.6.0", "exit 0", {}, [&](const QString& tree) {
      writeProgram(tree + "/bin/tamrix", marks + program("1.6.0", "exit 0"));
    });
    c.spoil(file);
    EXPECT_EQ(installError(file), "Обновление не подписано издателем — не установлено");
    EXPECT_EQ(runner.ran, QStringList{}) << "neither tar nor the package's program ran";
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(QFile::exists(file)) << "an unsigned package is not kept";
    EXPECT_EQ(current(), QFileInfo(root).canonicalFilePath() + "/1.5.5");
    EXPECT_EQ(rootEntries(), (QStringList{"1.5.5", "current"}));
    EXPECT_TRUE(exits.empty());
  }
}

// A signed archive whose links point out of the version's folder is refused from its listing,
// before anything of it is extracted or run.
TEST_F(LinuxUpdateInstallTest, LinksOutOfTheVersionsFolderAreRefusedBeforeExtraction) {
  const QString marker = dir.file("ran");
  const struct Case {
    const char* name;
    std::function<void(const QString& tree)> staged;
    QStringList extra;
    QString entry;
  } cases[] = {
      {"a symbolic link to a system file",
       [](const QString& tree) { ASSERT_TRUE(QFile::link("/etc/passwd", tree + "/bin/x")); },
       {},
       "tamrix-linux-x86_64-v1.6.0/bin/x -> /etc/passwd"},
      {"a relative symbolic link above the folder",
       [](const QString& tree) { ASSERT_TRUE(QFile::link("../../../.bashrc", tree + "/bin/rc")); },
       {},
       "tamrix-linux-x86_64-v1.6.0/bin/rc -> ../../../.bashrc"},
      {"a hard link outside the folder",
       [](const QString& tree) {
         QFile target(tree + "/bin/h");
         ASSERT_TRUE(target.open(QIODevice::WriteOnly));
         target.close();
         ASSERT_EQ(
             ::link(QFile::encodeName(tree + "/bin/h").constData(), QFile::encodeName(tree + "/bin/f").constData()), 0);
       },
       {"--transform", "s,^tamrix-linux-x86_64-v1.6.0/bin/[fh]$,etc/passwd,RSh"},
       "tamrix-linux-x86_64-v1.6.0/bin/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.ran.clear();
    const QString file = package("1.6.0", "exit 0", c.extra, [&](const QString& tree) {
      writeProgram(tree + "/bin/tamrix", "touch " + marker + "\n" + program("1.6.0", "exit 0"));
      c.staged(tree);
    });
    const std::optional<QString> error = installError(file);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith("Unexpected entry in the update package: " + c.entry)) << error->toStdString();
    ASSERT_EQ(runner.ran.size(), 1) << runner.ran.join('\n').toStdString();
    EXPECT_TRUE(runner.ran[0].startsWith("tar --list ")) << "only listed, never extracted";
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_EQ(rootEntries(), (QStringList{"1.5.5", "current"}));
  }
}

// The version that handed over was gone before the new one came up (closed, killed): the new
// one's first start is the one the updater made; started again without having shown its window,
// it gives the install back to the old version, which runs in its place. A hand-over that did
// finish leaves no old version behind at the next start.
TEST_F(LinuxUpdateInstallTest, ANewVersionThatNeverCameUpGivesTheInstallBackAtItsNextStart) {
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  auto handOverTo = [&](const char* state) {
    writeProgram(root + "/1.6.0/bin/tamrix", program("1.6.0", "exit 1"));
    QFile::remove(root + "/current");
    ASSERT_TRUE(QFile::link("1.6.0", root + "/current"));
    QFile record(root + "/.tamrix-update.json");
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(QByteArray(R"({"previous": "1.5.5", "candidate": "1.6.0", "state": ")") + state + R"("})");
  };
  handOverTo("starting");
  const QString started = root + "/1.6.0/bin/tamrix";
  EXPECT_EQ(LinuxUpdateService::checkOnLaunch(started), std::nullopt);
  EXPECT_EQ(current(), canonicalRoot + "/1.6.0");
  EXPECT_EQ(LinuxUpdateService::checkOnLaunch(started), canonicalRoot + "/1.5.5/bin/tamrix");
  EXPECT_EQ(current(), canonicalRoot + "/1.5.5");
  EXPECT_FALSE(QFile::exists(root + "/.tamrix-update.json"));
  // The old version runs as before: nothing more to do.
  EXPECT_EQ(LinuxUpdateService::checkOnLaunch(root + "/1.5.5/bin/tamrix"), std::nullopt);
  EXPECT_EQ(current(), canonicalRoot + "/1.5.5");

  handOverTo("started");
  EXPECT_EQ(LinuxUpdateService::checkOnLaunch(started), std::nullopt);
  EXPECT_EQ(current(), canonicalRoot + "/1.6.0");
  EXPECT_EQ(rootEntries(), (QStringList{"1.6.0", "current"}));
}

// Only a writable install laid out by versions updates itself; anything else is a system install
// (or a run from the build folder), and only a package is taken.
TEST_F(LinuxUpdateInstallTest, OnlyAWritableVersionedInstallUpdatesItselfAndOnlyFromAPackage) {
  EXPECT_EQ(installError(dir.file("updates/tamrix-linux-x86_64-1.6.0.zip")),
            "Unsupported Linux update artifact: " + dir.file("updates/tamrix-linux-x86_64-1.6.0.zip"));
  writeProgram(dir.file("usr/bin/tamrix"), program("1.5.5", "exit 0"));
  EXPECT_EQ(LinuxUpdateService::layoutOf(dir.file("usr/bin/tamrix")), std::nullopt);
  // A version folder the link does not name is not the running install's.
  writeProgram(root + "/1.5.4/bin/tamrix", program("1.5.4", "exit 0"));
  EXPECT_EQ(LinuxUpdateService::layoutOf(root + "/1.5.4/bin/tamrix"), std::nullopt);
  EXPECT_EQ(installError(package("1.5.5", "exit 0"), "1.5.5"), "Cannot install version 1.5.5 beside 1.5.5");
}

}  // namespace linux_update_install_test
