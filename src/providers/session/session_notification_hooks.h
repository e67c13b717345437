#pragma once

#include <QCoroTask>

namespace tamrix {

// What the session tells the notification service when it starts and ends.
class SessionNotificationHooks {
public:
  virtual ~SessionNotificationHooks() = default;

  // Registers this session's push token (and, with `scheduleBackgroundFullSync`, the other saved
  // accounts' in the background). Never throws.
  virtual QCoro::Task<void> refreshTokenAndSendToServer(bool syncAllActiveAccounts,
                                                        bool scheduleBackgroundFullSync) = 0;
  // Refreshes the network policy and reconnects the notification channels with the current token.
  virtual QCoro::Task<void> onAuthReady() = 0;
  // Tells the server to drop this device's push token; failures are logged, not thrown.
  virtual QCoro::Task<void> unregisterCurrentSessionDeviceToken() = 0;
};

}  // namespace tamrix
