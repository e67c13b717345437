/*
 * Answers permission questions by checking what is present instead of asking the person. The
 * constructor fills each empty probe with the matching check of this class, then copies the probes
 * into a lambda that the three handlers share and that builds a map from name to status. The
 * probes run anew for each question, so no status is stored.
 */
#include "platform/linux_permissions_host.h"

#include "platform/host_channel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QAudioDevice>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QVariantMap>

namespace tamrix::platform {

namespace {

// Nothing gates a device here: one that is there is granted, one that is not is nothing to ask
// for (never a refusal).
QString presenceStatus(bool present) { return present ? QStringLiteral("granted") : QStringLiteral("unavailable"); }

}  // namespace

bool LinuxPermissionsHost::hasAudioInput() { return !QMediaDevices::audioInputs().isEmpty(); }
bool LinuxPermissionsHost::hasVideoInput() { return !QMediaDevices::videoInputs().isEmpty(); }

bool LinuxPermissionsHost::hasNotificationService() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // Counts the service only while its name has an owner on the bus; a failed bus call reads as
  // false.
  return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
}

LinuxPermissionsHost::LinuxPermissionsHost(HostChannel& channel, Probes probes) {
  // The defaults must be set before the lambda below copies `probes`: a std::function left empty
  // throws when called.
  if (!probes.microphone) probes.microphone = &hasAudioInput;
  if (!probes.camera) probes.camera = &hasVideoInput;
  if (!probes.notifications) probes.notifications = &hasNotificationService;
  // The statuses of the names asked about; every name when `names` is empty.
  auto statuses = [probes](const QStringList& names) {
    QVariantMap out;
    auto wanted = [&](const char* name) { return names.isEmpty() || names.contains(QLatin1String(name)); };
    // A probe runs only for a wanted name, so a media request does not ask the session bus.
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
                       // Never empty, which would mean every name; without `withVideo` the answer
                       // holds the microphone alone.
                       QStringList names{QStringLiteral("microphone")};
                       if (arguments.toMap().value(QStringLiteral("withVideo")).toBool())
                         names << QStringLiteral("camera");
                       co_return statuses(names);
                     });
}

}  // namespace tamrix::platform
