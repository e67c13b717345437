#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

namespace tamrix::testing {

// A session bus of the test's own: a `dbus-daemon` started for it and stopped with it, so that
// nothing on the desktop's bus is touched. `connect(name)` opens one more connection to it.
class PrivateSessionBus {
public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool isUp() const { return !_address.isEmpty(); }
  QString address() const { return _address; }
  QDBusConnection connect(const QString& name);

private:
  QProcess _daemon;
  QString _address;
  QStringList _names;
};

// The desktop's notification service as the bus offers it (`org.freedesktop.Notifications`):
// it records every `Notify` and `CloseNotification`, answers ids of its own (a `replaces_id` it
// knows keeps its id), and lets the test click a notification (the "default" action), invoke
// another of its actions, or close it.
class FakeNotificationServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  struct Notification {
    uint id = 0;
    uint replacesId = 0;
    QString appName;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
  };

  explicit FakeNotificationServer(QDBusConnection bus, QObject* parent = nullptr);
  ~FakeNotificationServer() override;
  bool isRegistered() const { return _registered; }

  const std::vector<Notification>& notifications() const { return _notifications; }
  const std::vector<uint>& closed() const { return _closed; }
  // The notifications shown now (not closed), by their latest content.
  std::vector<Notification> shown() const;

  // What `GetCapabilities` answers (by default "actions", "body", "body-images").
  void setCapabilities(QStringList capabilities) { _capabilities = std::move(capabilities); }
  int capabilityQueries() const { return _capabilityQueries; }

  // The person clicks the notification's body / dismisses it.
  void click(uint id);
  // The person picks the action `actionKey` of the notification; it closes like a click.
  void invokeAction(uint id, const QString& actionKey);
  void dismiss(uint id);

public Q_SLOTS:
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);
  QStringList GetCapabilities();

private:
  void _emitClosed(uint id, uint reason);

  QDBusConnection _bus;
  bool _registered = false;
  uint _nextId = 1;
  QStringList _capabilities{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-images")};
  int _capabilityQueries = 0;
  std::vector<Notification> _notifications;
  std::vector<uint> _closed;
  std::vector<uint> _open;
};

}  // namespace tamrix::testing
