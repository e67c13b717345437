/*
 * Runs the macOS install step against a scripted process runner, so no image is mounted and no
 * bundle is moved, copied or relaunched for real. The fixture lays out an installed bundle and an
 * image in a temporary folder; its runner handlers create the mounted files and note what was on
 * disk when a command ran. The tests start an install through installError, then compare the
 * recorded command lines, the files left behind and the exit codes.
 */
#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "services/update/macos_update_service.h"
#include "support/event_loop.h"
#include "support/fake_process_runner.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using tamrix::AppException;
using tamrix::MacosUpdateService;
using tamrix::platform::ProcessResult;
using tamrix::testing::FakeProcessRunner;
using tamrix::testing::runTask;

namespace {

void touch(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
}

// The running bundle, an image in the updates folder, and a runner whose attach fills the mount
// point the way `hdiutil` would: the bundle, and links that must not be followed.
class MacosUpdateInstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    QDir().mkpath(current + "/Contents/MacOS");
    QDir().mkpath(folder);
    QDir().mkpath(dir.file("elsewhere/Other.app"));
    touch(image);
    runner.on("hdiutil attach", [this](const QStringList& arguments) {
      // Noted while the command runs, because the mount point is gone again by the time the test
      // could look.
      leftoverAtAttach = QFile::exists(mount() + "/stale");
      // The arguments are attach, the image, -mountpoint and the folder, so index 3 is the folder
      // the service asked for.
      const QString at = arguments.at(3);
      QDir().mkpath(at + "/Tamrix.app/Contents");
      QFile::link(dir.file("elsewhere"), at + "/Applications");
      QFile::link(dir.file("elsewhere/Other.app"), at + "/Linked.app");
      return ProcessResult{0, {}};
    });
    // Nothing is moved here. Value 1 is the destination, so only the move aside updates the flag;
    // the move back ends in Tamrix.app and leaves it as it was.
    runner.on("mv", [this](const QStringList& arguments) {
      if (arguments.value(1).endsWith(".backup")) backupAtMove = QFile::exists(arguments.value(1));
      return ProcessResult{0, {}};
    });
    // One answer serves both the mounted and the installed bundle, so the two report the same
    // team.
    runner.on("codesign -dv", [](const QStringList&) {
      return ProcessResult{0, "Identifier=x\nTeamIdentifier=TEAM1\n"};
    });
    MacosUpdateService::Options options;
    options.updateDir = folder;
    options.runner = &runner;
    // Evaluated when the service asks, so a case can still change the path after the service is
    // built.
    options.executablePath = [this] { return executable; };
    options.exitProcess = [this](int code) { exits.push_back(code); };
    updater = std::make_unique<MacosUpdateService>(api, options);
  }

  QString mount() const { return folder + "/mounted_dmg"; }
  std::optional<QString> installError(const QString& file) {
    // Only an AppException becomes a message. An install that ends without one gives nullopt, and
    // other exceptions go on to the test.
    try {
      runTask(updater->installUpdate(file));
    } catch (const AppException& e) {
      return e.message();
    }
    return std::nullopt;
  }

  tamrix::testing::TempDir dir;
  const QString folder = dir.file("macos_updates");
  const QString current = dir.file("Applications/Tamrix.app");
  QString executable = current + "/Contents/MacOS/Tamrix";
  const QString image = folder + "/tamrix-macos-1.6.0.DMG";
  FakeProcessRunner runner;
  tamrix::ApiService api;
  std::unique_ptr<MacosUpdateService> updater;
  std::vector<int> exits;
  // Both flags start true, so a handler that never ran fails the test instead of passing it.
  bool leftoverAtAttach = true;
  bool backupAtMove = true;
};

TEST_F(MacosUpdateInstallTest, AnUppercaseImageInstallsWithTheseCommandsAndRelaunches) {
  QDir().mkpath(mount());
  touch(mount() + "/stale");
  QDir().mkpath(current + ".backup");
  EXPECT_EQ(installError(image), std::nullopt);
  const QString bundle = mount() + "/Tamrix.app";
  // In the last command bash takes tamrix-relaunch as $0 and the bundle as $1, so a path with
  // spaces still reaches open as one argument.
  EXPECT_EQ(runner.lines(), (QStringList{
                                "hdiutil attach " + image + " -mountpoint " + mount() + " -nobrowse -quiet",
                                "codesign --verify --deep --strict " + bundle,
                                "codesign -dv --verbose=4 " + bundle,
                                "codesign -dv --verbose=4 " + current,
                                "mv " + current + " " + current + ".backup",
                                "ditto " + bundle + " " + current,
                                "hdiutil detach " + mount() + " -quiet",
                                "/bin/bash -c sleep 1; open \"$1\" tamrix-relaunch " + current,
                            }));
  EXPECT_FALSE(leftoverAtAttach) << "a mount point left over is removed before mounting";
  EXPECT_FALSE(backupAtMove) << "a backup left over is removed before the running bundle moves";
  EXPECT_TRUE(runner.calls().back().detached);
  EXPECT_FALSE(QFile::exists(image));
  EXPECT_FALSE(QFile::exists(mount()));
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(MacosUpdateInstallTest, FailuresDetachTheImageAndLeaveTheRunningBundleAlone) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    QString error;
    bool moved;  // the running bundle was moved aside (and put back)
  };
  const Case cases[] = {
      {"not inside a bundle", [this] { executable = "/usr/bin/tamrix"; }, "Cannot determine current .app path", false},
      {"unverified bundle", [this] { runner.fail("codesign --verify", 1, "invalid signature"); },
       "Code signature check failed: invalid signature", false},
      {"copy fails", [this] { runner.fail("ditto", 1, "no space"); }, "Failed to install new .app: no space", true},
  };
  for (const Case& c : cases) {
    // The new runner has no handlers until SetUp adds them, and arrange comes last because its
    // failures would be lost with the old runner.
    runner = FakeProcessRunner();
    exits.clear();
    SetUp();
    c.arrange();
    EXPECT_EQ(installError(image), c.error) << c.name;
    const QStringList lines = runner.lines();
    // Even the case with no bundle path ends in a detach, so the image was mounted by then, and no
    // relaunch follows a failure.
    EXPECT_EQ(lines.last(), "hdiutil detach " + mount() + " -quiet") << c.name;
    QStringList moves;
    for (const QString& line : lines)
      if (line.startsWith("mv ")) moves << line;
    // Two moves are the one aside and the one back; a failure before the copy makes none.
    EXPECT_EQ(moves.size(), c.moved ? 2 : 0) << c.name;
    if (c.moved) {
      EXPECT_EQ(moves.last(), "mv " + current + ".backup " + current) << c.name;
    }
    EXPECT_FALSE(QFile::exists(mount())) << c.name;
    EXPECT_TRUE(QFile::exists(image)) << c.name;
    EXPECT_TRUE(exits.empty()) << c.name;
    // SetUp does not restore this path, so the first case's value would leak into the next ones.
    executable = current + "/Contents/MacOS/Tamrix";
  }
}

TEST_F(MacosUpdateInstallTest, OnlyDiskImagesAreTakenAndLinksInsideThemAreNotFollowed) {
  EXPECT_EQ(installError(folder + "/tamrix-macos-1.6.0.zip"),
            "Unsupported macOS update artifact: " + folder + "/tamrix-macos-1.6.0.zip");
  // The file name alone decides: the archive does not exist, and no process is started for it.
  EXPECT_TRUE(runner.calls().empty());

  QDir().mkpath(dir.file("image/Inner/Tamrix.app"));
  QFile::link(dir.file("elsewhere"), dir.file("image/Applications"));
  QFile::link(dir.file("elsewhere/Other.app"), dir.file("image/Linked.app"));
  // Both links lead to Other.app, so following either could return the wrong bundle; the real one
  // is found a folder deeper.
  EXPECT_EQ(MacosUpdateService::findAppBundle(dir.file("image")), dir.file("image/Inner/Tamrix.app"));
  // The path is cut at its last /Contents/MacOS/, so only the final y and that part before it are
  // dropped.
  EXPECT_EQ(MacosUpdateService::appPathOf("/A/B.app/Contents/MacOS/x/Contents/MacOS/y"),
            QStringLiteral("/A/B.app/Contents/MacOS/x"));
}

}  // namespace
