#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// The built program starts, routes to the splash check, shows its main window offscreen, runs the
// check against the loopback service and exits cleanly when asked to stop.
TEST(Smoke, ProgramOpensItsWindowOnTheSplashAndExitsCleanly) {
  const QString binary = qEnvironmentVariable("TAMRIX_BIN_DIR") + "/tamrix";
  QProcess process;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // A home of its own, so the run neither reads nor leaves data in the real one.
  tamrix::testing::TempDir home;
  env.insert("HOME", home.path());
  env.insert("XDG_DATA_HOME", home.path() + "/.local/share");
  env.insert("XDG_CONFIG_HOME", home.path() + "/.config");
  env.insert("XDG_CACHE_HOME", home.path() + "/.cache");
  // Its server is the loopback service, so the run never reaches a real one.
  tamrix::testing::FakeService service;
  tamrix::testing::installDevRoutes(service);
  ASSERT_TRUE(service.start());
  env.insert("TAMRIX_SERVER_URL", service.baseUrl());
  process.setProcessEnvironment(env);
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(binary, {});
  ASSERT_TRUE(process.waitForStarted(10000)) << binary.toStdString();
  QByteArray output;
  // Reads the program's output until `text` appears (false when it ends or 30 s pass first).
  auto waitForOutput = [&](const QByteArray& text) {
    tamrix::testing::waitUntil(
        [&] {
          process.waitForReadyRead(50);
          output += process.readAll();
          return output.contains(text) || process.state() == QProcess::NotRunning;
        },
        std::chrono::milliseconds(30000));
    return output.contains(text);
  };
  ASSERT_TRUE(waitForOutput("main window shown")) << output.toStdString();
  EXPECT_TRUE(output.contains("tamrix: first route /splash\n")) << output.toStdString();
  EXPECT_TRUE(output.contains("🚀 STARTUP: hive_init")) << output.toStdString();
  // A new installation: the splash check finds no keys and no saved account and leaves for sign-in.
  EXPECT_TRUE(waitForOutput("🧭 ROUTE: /login")) << output.toStdString();
  // The start maps neither the video and voice codecs' libraries nor the web engine: they come
  // with the program's modules, the first time a video, a voice message or a mini app needs them.
  QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  for (const char* library : {"libavcodec", "libavformat", "libavfilter", "libswscale", "libQt6WebEngineCore",
                              "libtamrix_video_codecs", "libtamrix_voice_codec", "libtamrix_web_view"})
    EXPECT_FALSE(mapped.contains(library)) << library;
  ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
  ASSERT_TRUE(process.waitForFinished(15000));
  output += process.readAll();
  EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process.exitCode(), 0);
  EXPECT_TRUE(output.contains("exited cleanly")) << output.toStdString();
}

}  // namespace
