#pragma once

#include "services/notifications/in_app_notification_payload.h"

#include <functional>

namespace tamrix {

class InAppNotificationService;

// The prepared banners.
class InAppNotifications {
public:
  InAppNotifications() = delete;

  // The banner of missing notification permission: warning, standard priority, 24 h cooldown;
  // "Открыть" runs `openSystemSettings` (the application's page of the system settings), "Позже"
  // only closes it.
  static InAppNotificationPayload permissionMissingPayload(std::function<void()> openSystemSettings);
  // Queues it; the result of the enqueue.
  static bool permissionMissing(InAppNotificationService& service, std::function<void()> openSystemSettings);
};

}  // namespace tamrix
