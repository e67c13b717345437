#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// The one gateway to the desktop's notification service (`org.freedesktop.Notifications` on the
// session bus) through which every system notification of the program is shown. Our ids are the
// program's own (a chat id for message notifications); the service's ids are remembered per our id,
// so that a new notification of a chat replaces the one still shown (`replaces_id`) and `cancel`
// closes it. Clicking a notification body invokes its "default" action, which hands the payload
// back to the tap callback with no action id; any other action the service invokes hands over its
// key as the action id, so the router can tell an action from a plain tap.
class LocalNotificationsGateway : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kService = "org.freedesktop.Notifications";
  static constexpr const char* kPath = "/org/freedesktop/Notifications";
  static constexpr const char* kInterface = "org.freedesktop.Notifications";
  static constexpr int kCallTimeoutMs = 5000;

  // `actionId` is empty for a plain tap (the "default" action).
  using TapCallback = std::function<void(const QString& actionId, const QString& payload)>;

  // Without a connection the session bus is used, reached at the first notification.
  explicit LocalNotificationsGateway(std::optional<QDBusConnection> bus = std::nullopt, QObject* parent = nullptr);
  ~LocalNotificationsGateway() override;

  // Shared by every caller: the first call subscribes to the service's signals; a call with a
  // tap callback installs it (a later call with another callback replaces it).
  QCoro::Task<void> ensureInitialized(TapCallback onTap = {});
  bool isInitialized() const { return _initialized; }

  // Shows (or replaces) the notification `id`. `imagePath` is a local file shown as its image.
  // The body is plain text: a service that reads markup in bodies gets it escaped, so a message
  // can carry no markup or link into the notification.
  // `buttons` are further actions (key, label): invoking one hands its key over as the action id.
  // Throws `AppException` when the service refuses or cannot be reached.
  QCoro::Task<void> show(int id, QString title, QString body, QString payload, QString imagePath = {},
                         std::vector<std::pair<QString, QString>> buttons = {});
  // Closes the notification `id` when one is shown; never throws.
  QCoro::Task<void> cancel(int id);

  // The service's id of our notification `id`, while it is shown.
  std::optional<uint> serviceIdOf(int id) const;

Q_SIGNALS:
  // A notification was clicked (`actionId` empty) or one of its actions invoked: its payload.
  void tapped(const QString& payload, const QString& actionId);

private Q_SLOTS:
  void _onActionInvoked(uint serviceId, const QString& actionKey);
  void _onNotificationClosed(uint serviceId, uint reason);

private:
  struct Shown {
    uint serviceId = 0;
    QString payload;
  };

  QDBusConnection& _connection();
  // Whether the service reads markup in bodies ("body-markup"); asked once.
  QCoro::Task<bool> _bodyMarkup();

  std::optional<QDBusConnection> _bus;
  bool _initialized = false;
  TapCallback _onTap;
  std::map<int, Shown> _shown;
  std::optional<bool> _bodyMarkupKnown;
};

}  // namespace tamrix
