/*
 * Builds a ready-made banner payload and passes it to the banner service.
 */
#include "services/notifications/in_app_notification_factories.h"

#include "services/notifications/in_app_notification_service.h"

namespace tamrix {

using namespace std::chrono_literals;

InAppNotificationPayload InAppNotifications::permissionMissingPayload(std::function<void()> openSystemSettings) {
  InAppNotificationPayload p;
  // The fixed id ties repeats together: the service refuses a second copy while one is active and
  // keeps the dismissal record under it.
  p.id = QStringLiteral("permission_missing:notification");
  p.type = InAppNotificationType::warning;
  p.priority = InAppNotificationPriority::standard;
  p.title = QStringLiteral("Уведомления выключены");
  p.message = QStringLiteral("Звонки и сообщения могут не доходить, когда приложение свёрнуто. Включить в настройках?");
  p.icon = BannerIcons::notificationsOffOutlined;
  p.dismissible = true;
  // Counted from the dismissal, not from the showing. Both buttons start it, since running an
  // action ends in an ordinary dismissal.
  p.cooldown = std::chrono::milliseconds(24h);
  InAppNotificationAction open;
  open.id = QStringLiteral("open_settings");
  open.label = QStringLiteral("Открыть");
  open.isPrimary = true;
  open.onPressed = std::move(openSystemSettings);
  InAppNotificationAction later;
  // With neither a handler nor a link, a tap goes straight to the dismissal.
  later.id = QStringLiteral("later");
  later.label = QStringLiteral("Позже");
  p.actions = {std::move(open), std::move(later)};
  return p;
}

bool InAppNotifications::permissionMissing(InAppNotificationService& service,
                                           std::function<void()> openSystemSettings) {
  // False when the banner is already active, was dismissed a moment ago or is still in its
  // cooldown.
  return service.enqueue(permissionMissingPayload(std::move(openSystemSettings)));
}

}  // namespace tamrix
