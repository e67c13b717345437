/*
 * Asks the session bus, with blocking calls, whether a service name can be reached and whether the
 * Secret Service replies; a failure on the way comes back as false.
 */
#include "app_shell/session_bus_probe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace tamrix {

bool SessionBusProbe::hasService(const QString& name) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(name);
  // An invalid reply is not final: it falls through to the activatable names, just as a name
  // without an owner does.
  if (registered.isValid() && registered.value()) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(name);
}

bool SessionBusProbe::secretServiceAnswers(std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !hasService(QLatin1String(kSecretService))) return false;
  QDBusMessage request =
      QDBusMessage::createMethodCall(QLatin1String(kSecretService), QStringLiteral("/org/freedesktop/secrets"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  request << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
  const QDBusMessage reply = bus.call(request, QDBus::Block, static_cast<int>(timeout.count()));
  // Only the kind of reply counts: an empty collection list passes, while an error or a timeout
  // arrives as an error message and fails.
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace tamrix
