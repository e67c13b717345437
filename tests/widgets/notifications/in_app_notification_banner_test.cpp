// The banner as a screen reader meets it: over the desktop's accessibility bus (AT-SPI), read by
// a client connection of its own, the way an assistive tool reads any program. Runs in the
// `<name>.atspi` entry (tests/support/with_accessibility_bus.sh); elsewhere it is skipped.
#include "widgets/notifications/in_app_notification_banner.h"

#include "services/notifications/in_app_notification_factories.h"
#include "support/atspi_reader.h"
#include "support/event_loop.h"

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

namespace atspi = tamrix::testing::atspi;

TEST(AtSpi, BannerButtonsReachScreenReadersAndLaterActsAsAClick) {
  if (!qEnvironmentVariableIsSet("TAMRIX_ACCESSIBILITY_BUS"))
    GTEST_SKIP() << "needs the accessibility bus: run through tests/support/with_accessibility_bus.sh";

  QWidget window;
  window.resize(480, 200);
  auto* column = new QVBoxLayout(&window);
  auto* banner = new InAppNotificationBanner(InAppNotifications::permissionMissingPayload([] {}));
  column->addWidget(banner);
  std::vector<int> actions;
  int dismissed = 0;
  QObject::connect(banner, &InAppNotificationBanner::actionRequested,
                   [&](const QString&, int index) { actions.push_back(index); });
  QObject::connect(banner, &InAppNotificationBanner::dismissRequested, [&] { ++dismissed; });
  window.show();
  ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }, 10000ms)) << "the AT-SPI bridge did not come up";

  const auto address = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage);
  QDBusConnection bus = QDBusConnection::connectToBus(address.arguments().at(0).toString(), "tamrix-atspi-reader");
  ASSERT_TRUE(bus.isConnected());

  // The desktop's registry lists this program once its bridge has registered.
  const atspi::Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
  std::optional<atspi::Node> later;
  ASSERT_TRUE(waitUntil(
      [&] {
        for (const atspi::Node& app : atspi::children(bus, registry)) {
          if ((later = atspi::find(bus, app, QStringLiteral("Позже")))) return true;
        }
        return false;
      },
      15000ms))
      << "no node named Позже on the accessibility bus";
  EXPECT_EQ(atspi::roleName(bus, *later), QStringLiteral("push button"));

  // Its parent is the banner, with the close mark and both actions in visual order.
  const auto parentReply = atspi::call(bus, *later, "org.freedesktop.DBus.Properties", "Get",
                                       {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Parent")});
  ASSERT_TRUE(parentReply);
  const QDBusArgument parentArg = parentReply->arguments().at(0).value<QDBusVariant>().variant().value<QDBusArgument>();
  QString parentService;
  QDBusObjectPath parentPath;
  parentArg.beginStructure();
  parentArg >> parentService >> parentPath;
  parentArg.endStructure();
  const atspi::Node bannerNode{parentService, parentPath.path()};
  EXPECT_TRUE(atspi::name(bus, bannerNode).startsWith(QStringLiteral("Уведомления выключены. ")));
  QStringList names;
  QStringList roles;
  for (const atspi::Node& child : atspi::children(bus, bannerNode)) {
    names << atspi::name(bus, child);
    roles << atspi::roleName(bus, child);
  }
  EXPECT_EQ(names, (QStringList{"Закрыть", "Позже", "Открыть"}));
  EXPECT_EQ(roles, (QStringList{"push button", "push button", "push button"}));

  // Its one action, invoked the way a screen reader does, asks for "Позже" exactly as a tap.
  const auto done = atspi::call(bus, *later, "org.a11y.atspi.Action", "DoAction", {0});
  ASSERT_TRUE(done);
  ASSERT_TRUE(waitUntil([&] { return !actions.empty(); }, 5000ms));
  EXPECT_EQ(actions, std::vector<int>{1});
  EXPECT_EQ(dismissed, 0);
}

}  // namespace
