#pragma once

#include "core/clock.h"
#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace tamrix {

namespace platform {
class Preferences;
}
class ActiveAccountGate;
class ApiService;
class DeliveryReceiptSender;
class LastPushInfo;
class LocalNotificationsGateway;
class TokenManager;
class UnreadCountService;

// A chat message announced on the event stream, after the account gate: the delivery receipt to the
// server, the last-push record, then the unread counters (which raise the chat's grouped system
// notification themselves) or, for an event that names no chat, a system notification of its own.
class MessageNotifications : public QObject {
  Q_OBJECT
public:
  struct Parts {
    platform::Preferences* prefs = nullptr;
    Clock& clock;
    TokenManager* tokens = nullptr;
    UnreadCountService* unreadCounts = nullptr;
    LocalNotificationsGateway* notifications = nullptr;
    ActiveAccountGate& accountGate;
    LastPushInfo& lastPush;
  };
  struct Ports {
    // Whether the server's runtime policy lets this client show system notifications now.
    std::function<bool()> systemNotificationsAllowed;
  };

  MessageNotifications(Parts parts, Ports ports, QObject* parent = nullptr);
  ~MessageNotifications() override;

  // The receipts go to this REST client's server.
  void setApiService(ApiService* api);

  // A "chat_message" event of the stream, as the stream decoded it; started without waiting.
  QCoro::Task<void> onNewMessage(Json event);

private:
  static QCoro::Task<void> _onNewMessage(QPointer<MessageNotifications> self, Json event);
  QCoro::Task<void> _showLocalNotificationFromData(Json event);

  platform::Preferences* _prefs;
  Clock& _clock;
  QPointer<UnreadCountService> _unreadCounts;
  QPointer<LocalNotificationsGateway> _notifications;
  ActiveAccountGate& _accountGate;
  LastPushInfo& _lastPush;
  Ports _ports;
  // Last: destroyed first, while what a receipt it ends goes on to is still there.
  std::unique_ptr<DeliveryReceiptSender> _receipts;
};

}  // namespace tamrix
