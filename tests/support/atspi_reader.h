#pragma once

// A screen reader's view of this very process: a client connection of its own to the desktop's
// accessibility bus (AT-SPI), reading the program's nodes the way an assistive tool does. For the
// `AtSpi` suites, which run in `<name>.atspi` entries (tests/support/with_accessibility_bus.sh).
// Every call is answered while the event loop runs, since the program answering is this process.

#include "support/event_loop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <chrono>
#include <optional>
#include <vector>

namespace tamrix::testing::atspi {

struct Node {
  QString service;
  QString path;
};

// The desktop registry's root, under which every program with a bridge is listed.
inline const Node kRegistry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};

// AT-SPI's state numbers (the bit of the state set each sets).
enum class State { enabled = 8, focusable = 11, focused = 12, showing = 25, visible = 30 };

inline bool onAccessibilityBus() { return qEnvironmentVariableIsSet("TAMRIX_ACCESSIBILITY_BUS"); }

// A connection of its own to the accessibility bus, as a screen reader has; not connected when
// the session bus does not give the bus's address.
inline QDBusConnection connectReader(const QString& name) {
  const auto address = QDBusConnection::sessionBus().call(
      QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
  if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty())
    return QDBusConnection(QStringLiteral("tamrix-atspi-none"));
  return QDBusConnection::connectToBus(address.arguments().at(0).toString(), name);
}

inline std::optional<QDBusMessage> call(QDBusConnection& bus, const Node& node, const QString& interface,
                                        const QString& method, const QVariantList& args = {}) {
  using namespace std::chrono_literals;
  QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
  message.setArguments(args);
  QDBusPendingCallWatcher watcher(bus.asyncCall(message, 5000));
  if (!waitUntil([&] { return watcher.isFinished(); }, 6000ms)) return std::nullopt;
  const QDBusMessage reply = watcher.reply();
  if (reply.type() != QDBusMessage::ReplyMessage) return std::nullopt;
  return reply;
}

inline std::vector<Node> children(QDBusConnection& bus, const Node& node) {
  std::vector<Node> out;
  const auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetChildren");
  if (!reply || reply->arguments().isEmpty()) return out;
  const QDBusArgument list = reply->arguments().at(0).value<QDBusArgument>();
  list.beginArray();
  while (!list.atEnd()) {
    QString service;
    QDBusObjectPath path;
    list.beginStructure();
    list >> service >> path;
    list.endStructure();
    out.push_back({service, path.path()});
  }
  list.endArray();
  return out;
}

inline QString name(QDBusConnection& bus, const Node& node) {
  const auto reply = call(bus, node, "org.freedesktop.DBus.Properties", "Get",
                          {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
  if (!reply || reply->arguments().isEmpty()) return {};
  return reply->arguments().at(0).value<QDBusVariant>().variant().toString();
}

inline QString roleName(QDBusConnection& bus, const Node& node) {
  const auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetRoleName");
  return reply && !reply->arguments().isEmpty() ? reply->arguments().at(0).toString() : QString();
}

// Whether the node's state set holds `state`; false when the node does not answer.
inline bool hasState(QDBusConnection& bus, const Node& node, State state) {
  const auto reply = call(bus, node, "org.a11y.atspi.Accessible", "GetState");
  if (!reply || reply->arguments().isEmpty()) return false;
  const QDBusArgument words = reply->arguments().at(0).value<QDBusArgument>();
  std::vector<uint> bits;
  words.beginArray();
  while (!words.atEnd()) {
    uint word = 0;
    words >> word;
    bits.push_back(word);
  }
  words.endArray();
  const int n = static_cast<int>(state);
  return size_t(n / 32) < bits.size() && (bits[size_t(n / 32)] & (1u << (n % 32))) != 0;
}

// The first node under `from` (depth first) whose name is `wanted`.
inline std::optional<Node> find(QDBusConnection& bus, const Node& from, const QString& wanted, int depth = 0) {
  if (depth > 14) return std::nullopt;
  for (const Node& child : children(bus, from)) {
    if (name(bus, child) == wanted) return child;
    if (auto found = find(bus, child, wanted, depth + 1)) return found;
  }
  return std::nullopt;
}

// The node named `wanted` in any program the registry lists, once one has it.
inline std::optional<Node> findInPrograms(QDBusConnection& bus, const QString& wanted,
                                          std::chrono::milliseconds timeout) {
  std::optional<Node> found;
  waitUntil(
      [&] {
        for (const Node& app : children(bus, kRegistry))
          if ((found = find(bus, app, wanted))) return true;
        return false;
      },
      timeout);
  return found;
}

}  // namespace tamrix::testing::atspi
