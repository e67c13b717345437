/*
 * Registers one handler that broadcasts the badge count as a session bus signal; a signal has no
 * reply, so the answer true means it was handed to the bus, not that a dock showed it.
 */
#include "platform/linux/linux_launcher_badge_host.h"

#include "platform/host_channel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <algorithm>

namespace tamrix::platform {

LinuxLauncherBadgeHost::LinuxLauncherBadgeHost(HostChannel& channel, QString appUri) {
  const QString name = QLatin1String(kChannel);
  channel.setHandler(name, QStringLiteral("setBadge"), [appUri, name](QVariant arguments) -> QCoro::Task<QVariant> {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
      throw HostChannelNotSupportedException(HostChannel::fullName(name), QStringLiteral("setBadge"));
    // A missing count reads as 0 and a negative one is raised to it, so -3 also hides the badge
    // through "count-visible".
    const qint64 count = std::max<qint64>(0, arguments.toMap().value(QStringLiteral("count")).toLongLong());
    QDBusMessage signal =
        QDBusMessage::createSignal(QLatin1String(kObjectPath), QLatin1String(kInterface), QStringLiteral("Update"));
    // The count stays a qint64 so that it travels as a 64-bit D-Bus integer.
    QVariantMap properties{{QStringLiteral("count"), QVariant::fromValue(count)},
                           {QStringLiteral("count-visible"), count > 0}};
    signal << appUri << properties;
    if (!bus.send(signal)) throw HostChannelException(QStringLiteral("DBUS"), bus.lastError().message());
    co_return QVariant(true);
  });
}

}  // namespace tamrix::platform
