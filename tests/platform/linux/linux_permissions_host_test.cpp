// The Linux permissions host: statuses from device presence and the notification service, for
// the names each request asks about; what is not there is unavailable, never refused.
#include "platform/linux/linux_permissions_host.h"

#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using tamrix::platform::LinuxPermissionsHost;
using tamrix::testing::runTask;

namespace {

TEST(LinuxPermissionsHost, StatusesFollowTheDevicesAndTheNotificationService) {
  struct Case {
    bool microphone, camera, notifications;
    QVariantMap all;
  };
  const Case cases[] = {
      {true, true, true, {{"microphone", "granted"}, {"camera", "granted"}, {"notification", "granted"}}},
      {false, true, false, {{"microphone", "unavailable"}, {"camera", "granted"}, {"notification", "unavailable"}}},
      {true, false, true, {{"microphone", "granted"}, {"camera", "unavailable"}, {"notification", "granted"}}},
  };
  for (const Case& c : cases) {
    tamrix::platform::HostChannel channel;
    LinuxPermissionsHost host(
        channel, {[&] { return c.microphone; }, [&] { return c.camera; }, [&] { return c.notifications; }});
    EXPECT_EQ(runTask(channel.invoke("macos_permissions", "getPermissionStatuses")).toMap(), c.all);
    EXPECT_EQ(runTask(channel.invoke("macos_permissions", "requestAllNecessaryPermissions")).toMap(), c.all);
    const QVariantMap audio =
        runTask(channel.invoke("macos_permissions", "requestMediaPermissions", QVariantMap{{"withVideo", false}}))
            .toMap();
    EXPECT_EQ(audio, (QVariantMap{{"microphone", c.all.value("microphone")}}));
    const QVariantMap video =
        runTask(channel.invoke("macos_permissions", "requestMediaPermissions", QVariantMap{{"withVideo", true}}))
            .toMap();
    EXPECT_EQ(video, (QVariantMap{{"microphone", c.all.value("microphone")}, {"camera", c.all.value("camera")}}));
    // No privacy pane to open here.
    EXPECT_FALSE(channel.hasHandler("macos_permissions", "openSystemSettings"));
  }
}

// A call configured with a source that reads no device (a test signal, a file) can capture on a
// machine without that device; a device source, configured or the default, needs the device.
TEST(LinuxPermissionsHost, AConfiguredSourceThatReadsNoDeviceCountsAsPresent) {
  struct Case {
    const char* configured;
    bool device;  // whether the machine has the device
    bool present;
  };
  const Case cases[] = {
      {"", false, false},
      {"   ", true, true},
      {"audiotestsrc is-live=true wave=sine", false, true},
      {"videotestsrc is-live=true pattern=ball", false, true},
      {"  filesrc location=/tmp/voice.ogg ! oggdemux ! opusdec", false, true},
      {"pulsesrc device=alsa_input.usb", false, false},
      {"pulsesrc", true, true},
      {"v4l2src device=/dev/video2 ! videoconvert", false, false},
      {"alsasrc!audioconvert", false, false},
      {"pipewiresrc", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinuxPermissionsHost::sourcePresent(c.configured, [&] { return c.device; }), c.present)
        << '"' << c.configured << "\" with the device " << (c.device ? "there" : "missing");
  }
  // The host reads the sources from the environment the call code reads them from: test sources
  // are granted on any machine, with or without devices.
  QProcessEnvironment environment;
  environment.insert("TAMRIX_CALL_MICROPHONE", "audiotestsrc is-live=true");
  environment.insert("TAMRIX_CALL_CAMERA", "videotestsrc is-live=true");
  tamrix::platform::HostChannel channel;
  LinuxPermissionsHost host(channel, {{}, {}, [] { return false; }}, environment);
  EXPECT_EQ(
      runTask(channel.invoke("macos_permissions", "requestMediaPermissions", QVariantMap{{"withVideo", true}})).toMap(),
      (QVariantMap{{"microphone", "granted"}, {"camera", "granted"}}));
}

// Presence is read from the device nodes: an ALSA capture node counts and a playback node does
// not; a video node that answers no capture query is no camera. Probing the real /dev loads no
// GStreamer plugin into the process (the multimedia devices would load every one).
TEST(LinuxPermissionsHost, DevicesAreReadFromTheirNodesWithoutLoadingMediaPlugins) {
  tamrix::testing::TempDir dev;
  ASSERT_TRUE(QDir(dev.path()).mkpath("snd"));
  const auto touch = [&](const QString& name) {
    QFile file(dev.path() + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  touch("snd/pcmC0D0p");
  touch("snd/controlC0");
  touch("video0");
  EXPECT_FALSE(LinuxPermissionsHost::hasAudioInput(dev.path()));
  EXPECT_FALSE(LinuxPermissionsHost::hasVideoInput(dev.path()));
  touch("snd/pcmC1D3c");
  EXPECT_TRUE(LinuxPermissionsHost::hasAudioInput(dev.path()));

  LinuxPermissionsHost::hasAudioInput();
  LinuxPermissionsHost::hasVideoInput();
  // The call code links GStreamer's core library, which costs nothing until used; what the probes
  // must never do is load its plugins or the multimedia backend that scans them all.
  QFile maps("/proc/self/maps");
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  const QByteArray mapped = maps.readAll();
  EXPECT_FALSE(mapped.contains("/gstreamer-1.0/")) << "a GStreamer plugin was loaded";
  EXPECT_FALSE(mapped.contains("/plugins/multimedia/")) << "the multimedia backend was loaded";
}

// On the private session bus of its entry: the notification status follows whether a program
// holds the desktop's notification service name, as it comes and goes.
TEST(SessionBusPermissions, TheNotificationStatusFollowsTheNotificationService) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "runs in the session bus entry of this program";
  const QString name = QStringLiteral("org.freedesktop.Notifications");
  tamrix::platform::HostChannel channel;
  LinuxPermissionsHost host(channel, {[] { return true; }, [] { return true; }, {}});
  const auto notification = [&] {
    return runTask(channel.invoke("macos_permissions", "getPermissionStatuses")).toMap().value("notification");
  };
  EXPECT_FALSE(LinuxPermissionsHost::hasNotificationService());
  EXPECT_EQ(notification(), "unavailable");
  ASSERT_TRUE(bus.registerService(name));
  EXPECT_TRUE(LinuxPermissionsHost::hasNotificationService());
  EXPECT_EQ(notification(), "granted");
  ASSERT_TRUE(bus.unregisterService(name));
  EXPECT_EQ(notification(), "unavailable");
}

// A notification daemon the bus starts on demand: its service file alone, nobody holding the name,
// reads as a notification service that is there; without the file it is gone again. The bus of
// the entry reads service files from $XDG_RUNTIME_DIR/dbus-1/services (the test's own
// $XDG_DATA_HOME is not the bus's), rescanned on ReloadConfig.
TEST(SessionBusPermissions, ANotificationServiceTheBusStartsOnDemandIsThere) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  ASSERT_TRUE(bus.isConnected()) << "runs in the session bus entry of this program";
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  ASSERT_FALSE(runtime.isEmpty());
  const auto reload = [&] {
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                       "org.freedesktop.DBus", "ReloadConfig"));
    return reply.type() == QDBusMessage::ReplyMessage;
  };
  tamrix::platform::HostChannel channel;
  LinuxPermissionsHost host(channel, {[] { return true; }, [] { return true; }, {}});
  const auto notification = [&] {
    return runTask(channel.invoke("macos_permissions", "getPermissionStatuses")).toMap().value("notification");
  };
  ASSERT_FALSE(LinuxPermissionsHost::hasNotificationService()) << "the machine's bus starts one by itself";
  ASSERT_TRUE(QDir().mkpath(runtime + "/dbus-1/services"));
  QFile file(runtime + "/dbus-1/services/org.freedesktop.Notifications.service");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Never started here: the check asks the bus what it could start, it starts nothing.
  file.write("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n");
  file.close();
  ASSERT_TRUE(reload());
  EXPECT_TRUE(LinuxPermissionsHost::hasNotificationService());
  EXPECT_EQ(notification(), "granted");
  EXPECT_FALSE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value());
  ASSERT_TRUE(file.remove());
  ASSERT_TRUE(reload());
  EXPECT_EQ(notification(), "unavailable");
}

}  // namespace
