/*
 * Runs a private D-Bus daemon and, on a connection to it, plays the desktop's notification
 * service. Calls from the client arrive as exported slots and are added to a history, while a
 * separate list of open ids decides what counts as shown. The test's clicks and dismissals go back
 * to the client as D-Bus signals. The bus must be up before a server is made on it, or the server
 * stays unregistered.
 */
#include "support/fake_notification_server.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTemporaryDir>

#include <algorithm>

namespace tamrix::testing {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  _daemon.setProgram(QStringLiteral("dbus-daemon"));
  // Without forking, the daemon remains this process's child, so the destructor can stop it. It
  // prints its address to standard output, which is read below.
  _daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:tmpdir=/tmp")});
  _daemon.start();
  // The address stays empty on failure, which is what `isUp` reports.
  if (!_daemon.waitForStarted(5000)) return;
  // Output may arrive in pieces, so this waits for a whole line, at most 50 times 100 ms, or 5 s.
  for (int i = 0; i < 50 && !_daemon.canReadLine(); ++i) _daemon.waitForReadyRead(100);
  _address = QString::fromUtf8(_daemon.readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : _names) QDBusConnection::disconnectFromBus(name);
  if (_daemon.state() != QProcess::NotRunning) {
    _daemon.terminate();
    // A daemon that ignores the polite request for 3 s is killed, so none outlives the test.
    if (!_daemon.waitForFinished(3000)) {
      _daemon.kill();
      _daemon.waitForFinished(3000);
    }
  }
}

QDBusConnection PrivateSessionBus::connect(const QString& name) {
  // Remembered so that the destructor can close the connection before it stops the daemon.
  _names << name;
  return QDBusConnection::connectToBus(_address, name);
}

FakeNotificationServer::FakeNotificationServer(QDBusConnection bus, QObject* parent)
    : QObject(parent), _bus(std::move(bus)) {
  // The object is exported before the name is claimed, so whoever sees the name can already call
  // it.
  _registered = _bus.isConnected() && _bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                _bus.registerService(kService);
}

FakeNotificationServer::~FakeNotificationServer() {
  if (_registered) {
    _bus.unregisterService(kService);
    _bus.unregisterObject(kPath);
  }
}

uint FakeNotificationServer::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body, const QStringList& actions,
                                    const QVariantMap& hints, int expireTimeout) {
  (void)expireTimeout;
  // Only an id that is still open is kept. The first call gets 1; a call replacing 1 gets 1 again,
  // but once 1 is closed the same call gets a new id, 2.
  const bool replaces = replacesId != 0 && std::find(_open.begin(), _open.end(), replacesId) != _open.end();
  const uint id = replaces ? replacesId : _nextId++;
  if (!replaces) _open.push_back(id);
  // Replacements are appended too, so one id may occur several times in the history.
  _notifications.push_back(Notification{id, replacesId, appName, appIcon, summary, body, actions, hints});
  return id;
}

void FakeNotificationServer::CloseNotification(uint id) {
  // Recorded even for an id that is not open, though the signal goes out only for an open one.
  _closed.push_back(id);
  if (std::find(_open.begin(), _open.end(), id) == _open.end()) return;
  std::erase(_open, id);
  // Reason 3 marks a close the client asked for; `dismiss` sends 2 for one made by the person.
  _emitClosed(id, 3);
}

QStringList FakeNotificationServer::GetCapabilities() {
  ++_capabilityQueries;
  return _capabilities;
}

std::vector<FakeNotificationServer::Notification> FakeNotificationServer::shown() const {
  std::vector<Notification> out;
  for (uint id : _open) {
    // Searched from the newest entry back, so the latest content wins. The result keeps the order
    // in which the ids were first opened.
    for (auto it = _notifications.rbegin(); it != _notifications.rend(); ++it) {
      if (it->id == id) {
        out.push_back(*it);
        break;
      }
    }
  }
  return out;
}

void FakeNotificationServer::click(uint id) { invokeAction(id, QStringLiteral("default")); }

void FakeNotificationServer::invokeAction(uint id, const QString& actionKey) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
  signal << id << actionKey;
  // The action goes out before the close, so a client that forgets a notification on closing still
  // knows the id.
  _bus.send(signal);
  dismiss(id);
}

void FakeNotificationServer::dismiss(uint id) {
  if (std::find(_open.begin(), _open.end(), id) == _open.end()) return;
  std::erase(_open, id);
  _emitClosed(id, 2);
}

void FakeNotificationServer::_emitClosed(uint id, uint reason) {
  QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
  signal << id << reason;
  _bus.send(signal);
}

}  // namespace tamrix::testing
