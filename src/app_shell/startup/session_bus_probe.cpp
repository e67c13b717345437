/*
 * Checks over the session bus, with blocking calls, that a service name can be reached and that
 * the Secret Service has a default collection. The second check builds on the first and applies
 * its timeout only to its own request.
 */
#include "app_shell/startup/session_bus_probe.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace tamrix {

bool SessionBusProbe::hasService(const QString& name) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(name);
  if (registered.isValid() && registered.value()) return true;
  const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(name);
}

bool SessionBusProbe::secretServiceUsable(std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !hasService(QLatin1String(kSecretService))) return false;
  QDBusMessage request =
      QDBusMessage::createMethodCall(QLatin1String(kSecretService), QStringLiteral("/org/freedesktop/secrets"),
                                     QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("ReadAlias"));
  request << QStringLiteral("default");
  const QDBusMessage reply = bus.call(request, QDBus::Block, static_cast<int>(timeout.count()));
  // An error or a timeout comes back as a message of another type; the test for no arguments keeps
  // `constFirst` from reading an empty list.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // "/" is the service's answer for an alias that names no collection.
  const QString collection = qvariant_cast<QDBusObjectPath>(reply.arguments().constFirst()).path();
  // An argument that is not an object path casts to one with an empty path and fails here too.
  return !collection.isEmpty() && collection != QLatin1String("/");
}

}  // namespace tamrix
