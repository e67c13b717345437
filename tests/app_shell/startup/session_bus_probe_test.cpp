/*
 * Checks SessionBusProbe against a missing session bus and against a real secret service whose
 * default collection is taken away and given back. The session bus connection is shared by the
 * whole process, so the two tests need processes of their own.
 */
#include "app_shell/startup/session_bus_probe.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <gtest/gtest.h>

using tamrix::SessionBusProbe;

namespace {

QDBusMessage setDefaultAlias(const QString& collection) {
  QDBusMessage request = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                        "org.freedesktop.Secret.Service", "SetAlias");
  // The path is wrapped in QDBusObjectPath so that it travels as a D-Bus object path; a plain
  // QString would give the call another signature.
  request << QStringLiteral("default") << QVariant::fromValue(QDBusObjectPath(collection));
  return QDBusConnection::sessionBus().call(request, QDBus::Block, 10'000);
}

TEST(SessionBusProbeNoBus, NoSessionBusMeansNoSecretService) {
  // The first use of the session bus in this process reads the address.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrix-test-no-bus");
  EXPECT_FALSE(SessionBusProbe::hasService(SessionBusProbe::kSecretService));
  EXPECT_FALSE(SessionBusProbe::secretServiceUsable());
}

// Runs in a private session bus with an unlocked keyring (tests/support/with_secret_service.sh).
TEST(SecretService, UsableOnlyWithADefaultCollection) {
  // Stops before the alias is touched, so a run outside the private session leaves that keyring's
  // default collection alone.
  ASSERT_TRUE(qEnvironmentVariableIsSet("TAMRIX_SECRET_SERVICE_SESSION")) << "run through with_secret_service.sh";
  ASSERT_TRUE(SessionBusProbe::secretServiceUsable());
  // A service that answers but names no default collection cannot keep items.
  const QDBusMessage readAlias = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                     "org.freedesktop.Secret.Service", "ReadAlias")
      << QStringLiteral("default"));
  ASSERT_EQ(readAlias.type(), QDBusMessage::ReplyMessage);
  // Kept so that the alias can be restored below. In the Secret Service interface the path "/"
  // means no collection.
  const QString collection = qvariant_cast<QDBusObjectPath>(readAlias.arguments().value(0)).path();
  ASSERT_EQ(setDefaultAlias("/").type(), QDBusMessage::ReplyMessage);
  // EXPECT lets the test go on to restore the alias even when this check fails.
  EXPECT_FALSE(SessionBusProbe::secretServiceUsable());
  ASSERT_EQ(setDefaultAlias(collection).type(), QDBusMessage::ReplyMessage);
  EXPECT_TRUE(SessionBusProbe::secretServiceUsable());
}

}  // namespace
