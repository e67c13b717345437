// The small Linux hosts: lifecycle, clipboard files, share intent and the launcher badge.
#include "platform/host_channel.h"
#include "platform/linux/linux_clipboard_host.h"
#include "platform/linux/linux_launcher_badge_host.h"
#include "platform/linux/linux_lifecycle_host.h"
#include "platform/linux/linux_share_intent_host.h"
#include "services/host/native_dock_badge_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QWindow>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using tamrix::platform::HostChannel;
using tamrix::testing::runTask;

namespace {

// Exercises four small hosts through a HostChannel: a test builds the channel, constructs the host
// on it, invokes a method by channel and method name, and checks what runTask returns or throws.
// The window and clipboard hosts get callbacks over local variables, so changing a local between
// two calls changes what the host sees. The badge test runs the other way: a service call goes in
// and the resulting D-Bus signal is caught by a listener on a second connection. The mode helper
// answers 0 when stat fails, so comparing with an exact mode also catches a missing file.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(LinuxLifecycleHost, MovingToTheBackgroundMinimisesTheWindow) {
  HostChannel channel;
  bool has = true;
  int minimised = 0;
  // The callback's answer says whether there was a window to minimise; the host turns false into a
  // HostChannelException for the caller.
  tamrix::platform::LinuxLifecycleHost host(channel, [&] {
    ++minimised;
    return has;
  });
  EXPECT_NO_THROW(runTask(channel.invoke("lifecycle", "moveToBackground")));
  has = false;
  EXPECT_THROW(runTask(channel.invoke("lifecycle", "moveToBackground")), tamrix::platform::HostChannelException);
  // Both calls count, so the second one did reach the callback: the exception came from its false
  // answer and not from a missing handler.
  EXPECT_EQ(minimised, 2);

  // The real minimiser needs a window that is already shown, and the state change may arrive only
  // through the event loop, hence the wait.
  QWindow window;
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(tamrix::platform::LinuxLifecycleHost::minimizeActiveWindow());
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return window.windowStates().testFlag(Qt::WindowMinimized); }, 2000ms));
}

TEST(LinuxClipboardHost, LocalFilesAndPrivateCopies) {
  tamrix::testing::TempDir dir;
  QFile source(dir.file("run me.sh"));
  ASSERT_TRUE(source.open(QIODevice::WriteOnly));
  source.write("#!/bin/sh\necho hi\n");
  source.close();
  // The source ends up with mode 0701, so the 0600 expected of the copy shows that neither execute
  // bit is carried over.
  ASSERT_TRUE(QFile::setPermissions(source.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner | QFileDevice::ExeOther));
  // A web link sits between two local files to show that it is dropped and the order kept. Nothing
  // writes a.png here, so listing a path does not depend on the file being there.
  QList<QUrl> clipboard{QUrl::fromLocalFile(dir.file("a.png")), QUrl("https://example.invalid/x"),
                        QUrl::fromLocalFile(source.fileName())};
  HostChannel channel;
  tamrix::platform::LinuxClipboardHost host(channel, dir.file("private"), [&] { return clipboard; });
  EXPECT_EQ(runTask(channel.invoke("desktop_clipboard", "readClipboardFiles")).toStringList(),
            (QStringList{dir.file("a.png"), source.fileName()}));
  // The host's callback holds this list by reference, so the assignment is what the next read
  // sees. With no local file left the answer is an invalid QVariant, not an empty list.
  clipboard = {QUrl("https://example.invalid/only-web")};
  EXPECT_FALSE(runTask(channel.invoke("desktop_clipboard", "readClipboardFiles")).isValid());

  const QString copy = runTask(channel.invoke("desktop_clipboard", "copyFileToTemp", source.fileName())).toString();
  ASSERT_FALSE(copy.isEmpty());
  // Only the folder, the prefix and the original name at the end are fixed; what stands between
  // them is left open.
  EXPECT_TRUE(copy.startsWith(dir.file("private") + "/tamrix_"));
  EXPECT_TRUE(copy.endsWith("_run me.sh"));
  EXPECT_EQ(modeOf(copy), 0600u);  // never executable
  QFile read(copy);
  ASSERT_TRUE(read.open(QIODevice::ReadOnly));
  EXPECT_EQ(read.readAll(), "#!/bin/sh\necho hi\n");
  // A missing file, a folder and an empty path each give an invalid answer rather than an
  // exception.
  for (const QString& bad : {dir.file("missing.bin"), dir.path(), QString()})
    EXPECT_FALSE(runTask(channel.invoke("desktop_clipboard", "copyFileToTemp", bad)).isValid()) << bad.toStdString();
}

TEST(LinuxShareIntentHost, ClearingIsAccepted) {
  HostChannel channel;
  tamrix::platform::LinuxShareIntentHost host(channel);
  EXPECT_EQ(runTask(channel.invoke("share_intent", "clearSharePayload")), QVariant(true));
}

// Collects the raw arguments of each update in order of arrival: argument 0 is the application
// URI, argument 1 the property map. The slot takes the whole QDBusMessage, so it needs no matching
// parameter types. Q_OBJECT inside a .cpp file is why the .moc file is included at the end.
class BadgeListener : public QObject {
  Q_OBJECT
public:
  QList<QVariantList> updates;
public Q_SLOTS:
  void onUpdate(const QDBusMessage& message) { updates << message.arguments(); }
};

// On the private session bus of its entry, as a dock listening for launcher entries hears it.
TEST(SessionBusLauncherBadge, TheCountGoesOutAsALauncherEntryUpdate) {
  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "runs in the session bus entry of this program";
  // The dock listens on a connection of its own, as another process does; listening on the
  // program's own connection, the two signals once reached the listener in reverse order.
  QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock"));
  ASSERT_TRUE(bus.isConnected());
  BadgeListener listener;
  // The empty service name matches any sender, because the host's side signals from another
  // connection whose unique name is not known here.
  ASSERT_TRUE(bus.connect(QString(), tamrix::platform::LinuxLauncherBadgeHost::kObjectPath,
                          tamrix::platform::LinuxLauncherBadgeHost::kInterface, "Update", &listener,
                          SLOT(onUpdate(QDBusMessage))));
  HostChannel channel;
  tamrix::platform::LinuxLauncherBadgeHost host(channel, "application://tamrix-test.desktop");
  tamrix::NativeDockBadgeService badge(channel, tamrix::Clock::system());
  // A negative count goes out as 0 and hidden, and 7 as 7 and visible, so two signals are
  // expected.
  runTask(badge.setBadge(-3));
  runTask(badge.setBadge(7));
  // Signals arrive asynchronously. The assertion must stop the test on a shortfall, since the
  // lines below index both updates.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return listener.updates.size() == 2; }));
  EXPECT_EQ(badge.lastSent(), 7);
  EXPECT_EQ(listener.updates[0].value(0).toString(), "application://tamrix-test.desktop");
  // A map nested in a D-Bus argument arrives wrapped in a QDBusArgument, which qdbus_cast unpacks.
  const auto properties = [&](int i) { return qdbus_cast<QVariantMap>(listener.updates[i].value(1)); };
  EXPECT_EQ(properties(0).value("count").toLongLong(), 0);
  EXPECT_EQ(properties(0).value("count-visible").toBool(), false);
  EXPECT_EQ(properties(1).value("count").toLongLong(), 7);
  EXPECT_EQ(properties(1).value("count-visible").toBool(), true);
}

}  // namespace

#include "linux_desktop_hosts_test.moc"
