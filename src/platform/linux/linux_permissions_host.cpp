#include "platform/linux/linux_permissions_host.h"

#include "platform/host_channel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QVariantMap>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace tamrix::platform {

namespace {

// Nothing gates a device here: one that is there is granted, one that is not is nothing to ask
// for (never a refusal).
QString presenceStatus(bool present) { return present ? QStringLiteral("granted") : QStringLiteral("unavailable"); }

// The GStreamer sources that capture from a device of this machine; every other source makes its
// own media.
bool isDeviceSource(const QString& element) {
  static const QStringList devices{QStringLiteral("pulsesrc"),     QStringLiteral("alsasrc"),
                                   QStringLiteral("pipewiresrc"),  QStringLiteral("jackaudiosrc"),
                                   QStringLiteral("osssrc"),       QStringLiteral("oss4src"),
                                   QStringLiteral("autoaudiosrc"), QStringLiteral("v4l2src"),
                                   QStringLiteral("autovideosrc"), QStringLiteral("libcamerasrc")};
  return devices.contains(element);
}

}  // namespace

// ALSA names a PCM node pcmC<card>D<device><p|c>; "c" is a capture stream.
bool LinuxPermissionsHost::hasAudioInput(const QString& devices) {
  static const QRegularExpression capture(QStringLiteral(R"(^pcmC\d+D\d+c$)"));
  const QStringList nodes = QDir(devices + QStringLiteral("/snd")).entryList(QDir::System | QDir::Files);
  return std::any_of(nodes.cbegin(), nodes.cend(), [](const QString& node) { return capture.match(node).hasMatch(); });
}

// A /dev/video node that says it captures video (metadata and output nodes share the name).
bool LinuxPermissionsHost::hasVideoInput(const QString& devices) {
  const QStringList nodes = QDir(devices).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
  for (const QString& node : nodes) {
    const int fd = ::open(QFile::encodeName(devices + QLatin1Char('/') + node).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability caps{};
    const bool queried = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!queried) continue;
    const quint32 offered = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    if (offered & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) return true;
  }
  return false;
}

bool LinuxPermissionsHost::hasNotificationService() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QString name = QStringLiteral("org.freedesktop.Notifications");
  if (bus.interface()->isServiceRegistered(name).value()) return true;
  // Many desktops leave their notification daemon to the bus, which starts it with the first
  // notification: a name the bus can activate is a service that is there.
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(name);
}

bool LinuxPermissionsHost::sourcePresent(const QString& configured, const Presence& device) {
  static const QRegularExpression firstElement(QStringLiteral(R"(^\s*([^\s!]+))"));
  const auto match = firstElement.match(configured);
  if (match.hasMatch() && !isDeviceSource(match.captured(1))) return true;
  return device();
}

LinuxPermissionsHost::LinuxPermissionsHost(HostChannel& channel, Probes probes,
                                           const QProcessEnvironment& environment) {
  const QString microphone = environment.value(QStringLiteral("TAMRIX_CALL_MICROPHONE"));
  const QString camera = environment.value(QStringLiteral("TAMRIX_CALL_CAMERA"));
  if (!probes.microphone)
    probes.microphone = [microphone] { return sourcePresent(microphone, [] { return hasAudioInput(); }); };
  if (!probes.camera) probes.camera = [camera] { return sourcePresent(camera, [] { return hasVideoInput(); }); };
  if (!probes.notifications) probes.notifications = &hasNotificationService;
  // The statuses of the names asked about; every name when `names` is empty.
  auto statuses = [probes](const QStringList& names) {
    QVariantMap out;
    auto wanted = [&](const char* name) { return names.isEmpty() || names.contains(QLatin1String(name)); };
    if (wanted("microphone")) out.insert(QStringLiteral("microphone"), presenceStatus(probes.microphone()));
    if (wanted("camera")) out.insert(QStringLiteral("camera"), presenceStatus(probes.camera()));
    if (wanted("notification")) out.insert(QStringLiteral("notification"), presenceStatus(probes.notifications()));
    return out;
  };
  const QString name = QLatin1String(kChannel);
  channel.setHandler(name, QStringLiteral("getPermissionStatuses"),
                     [statuses](QVariant) -> QCoro::Task<QVariant> { co_return statuses({}); });
  channel.setHandler(name, QStringLiteral("requestAllNecessaryPermissions"),
                     [statuses](QVariant) -> QCoro::Task<QVariant> { co_return statuses({}); });
  channel.setHandler(name, QStringLiteral("requestMediaPermissions"),
                     [statuses](QVariant arguments) -> QCoro::Task<QVariant> {
                       QStringList names{QStringLiteral("microphone")};
                       if (arguments.toMap().value(QStringLiteral("withVideo")).toBool())
                         names << QStringLiteral("camera");
                       co_return statuses(names);
                     });
}

}  // namespace tamrix::platform
