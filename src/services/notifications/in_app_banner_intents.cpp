/*
 * Turns taps on a banner into a handler call or an opened link, and then has the banner service
 * drop the banner. Failures of a handler or link are logged and do not keep the banner on screen.
 */
#include "services/notifications/in_app_banner_intents.h"

#include "logging/logger.h"
#include "services/notifications/in_app_notification_service.h"

#include <QDesktopServices>
#include <QUrl>

#include <algorithm>
#include <stdexcept>

namespace tamrix {

void InAppBannerIntents::dismiss(const QString& id) { _service.dismiss(id, false); }

void InAppBannerIntents::runAction(const QString& id, int index) {
  const auto& active = _service.active();
  // Found by id, because the position in the list shifts as banners arrive and leave.
  const auto it = std::find_if(active.begin(), active.end(), [&](const auto& p) { return p.id == id; });
  if (it == active.end() || index < 0 || index >= static_cast<int>(it->actions.size())) return;
  // A copy: the handler may change the service's list.
  const InAppNotificationAction action = it->actions[index];
  AppLogger::instance().d(QStringLiteral("📢 banner action: %1 → %2").arg(id, action.id));
  // A handler takes precedence: when one is set, the action's link is not opened.
  if (action.onPressed) {
    try {
      action.onPressed();
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("📢 action handler error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
      AppLogger::instance().w(QStringLiteral("📢 action handler error: unknown"));
    }
  } else if (action.deepLink && !action.deepLink->isEmpty()) {
    const QString link = *action.deepLink;
    try {
      if (link.startsWith(QLatin1String("http://")) || link.startsWith(QLatin1String("https://"))) {
        // Thrown so that a refused link is logged by the catch below.
        if (!QDesktopServices::openUrl(QUrl(link))) throw std::runtime_error("could not open the link");
      } else if (_openRoute) {
        // Without a route opener the link is skipped, and the banner still closes.
        _openRoute(link);
      }
    } catch (const std::exception& e) {
      AppLogger::instance().w(QStringLiteral("📢 deep link error: ") + QString::fromUtf8(e.what()));
    }
  }
  // Does nothing if the handler has already dismissed the banner.
  dismiss(id);
}

}  // namespace tamrix
