// The sound server's default output, asked of a real PulseAudio server that the test starts in a
// folder of its own with two silent outputs: its description as the server gives it, none without a
// server, and a server that comes up after a first question is seen at the next one (Qt's
// multimedia layer never sees it again). Skipped where no `pulseaudio` is installed.
#include "platform/linux/linux_sound_server.h"

#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace linux_sound_server_test {

using namespace std::chrono_literals;
using tamrix::platform::LinuxSoundServer;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

class LinuxSoundServerTest : public ::testing::Test {
protected:
  void SetUp() override {
    program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
    if (program.isEmpty()) GTEST_SKIP() << "no pulseaudio here to serve as the sound server";
    socket = dir.file(QStringLiteral("native"));
    // The program's own questions go to this server alone.
    _oldServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
  }

  void TearDown() override {
    if (server.state() != QProcess::NotRunning) {
      server.kill();
      server.waitForFinished(5000);
    }
    if (_oldServer.isNull())
      qunsetenv("PULSE_SERVER");
    else
      qputenv("PULSE_SERVER", _oldServer);
  }

  // A server with two silent outputs, the first its default; true once it takes connections.
  bool startServer() {
    QFile config(dir.file(QStringLiteral("server.pa")));
    if (!config.open(QIODevice::WriteOnly)) return false;
    // The socket last: once it is there, so are the outputs.
    config.write(
        "load-module module-null-sink sink_name=desk "
        "sink_properties='device.description=\"Встроенное аудио Аналоговый стерео\"'\n"
        "load-module module-null-sink sink_name=hdmi sink_properties='device.description=\"HDMI\"'\n"
        "set-default-sink desk\n");
    config.write(("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n").toUtf8());
    config.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(program,
                 {QStringLiteral("-n"), QStringLiteral("-F"), config.fileName(), QStringLiteral("--daemonize=no"),
                  QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                  QStringLiteral("--use-pid-file=no"), QStringLiteral("--disable-shm=yes")});
    return server.waitForStarted(10000) && waitUntil([&] { return QFile::exists(socket); }, 20s);
  }

  tamrix::testing::TempDir dir;
  QString program;
  QString socket;
  QProcess server;

private:
  QByteArray _oldServer;
};

TEST_F(LinuxSoundServerTest, TheDefaultOutputIsNamedAsTheServerNamesItAndNoneWithoutAServer) {
  EXPECT_EQ(LinuxSoundServer::readDefaultOutput(), QString()) << "no server yet";
  ASSERT_TRUE(startServer());
  EXPECT_EQ(LinuxSoundServer::readDefaultOutput(), QStringLiteral("Встроенное аудио Аналоговый стерео"));
}

TEST_F(LinuxSoundServerTest, AServerThatComesUpAfterAFirstQuestionIsSeenAtTheNext) {
  LinuxSoundServer sound;
  QSignalSpy changed(&sound, &LinuxSoundServer::changed);
  EXPECT_FALSE(sound.defaultOutput().has_value()) << "not asked yet";
  runTask(sound.refresh(), 20s);
  ASSERT_TRUE(sound.defaultOutput().has_value());
  EXPECT_EQ(*sound.defaultOutput(), QString()) << "asked, and no server answered";
  EXPECT_EQ(changed.count(), 1);

  ASSERT_TRUE(startServer());
  runTask(sound.refresh(), 20s);
  EXPECT_EQ(sound.defaultOutput(), std::optional<QString>(QStringLiteral("Встроенное аудио Аналоговый стерео")));
  EXPECT_EQ(changed.count(), 2);
  runTask(sound.refresh(), 20s);
  EXPECT_EQ(changed.count(), 2) << "the same answer is no change";
}

}  // namespace

}  // namespace linux_sound_server_test
