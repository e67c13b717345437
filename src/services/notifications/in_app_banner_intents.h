#pragma once

#include <QString>

#include <functional>

namespace tamrix {

class InAppNotificationService;

// What a banner's taps mean for the banner service: the banner view only says which banner and
// which action; this runs the action (its handler, else its link: a web address in the browser,
// any other link as a route of the application) and dismisses the banner.
class InAppBannerIntents {
public:
  explicit InAppBannerIntents(InAppNotificationService& service) : _service(service) {}

  void setRouteOpener(std::function<void(const QString&)> openRoute) { _openRoute = std::move(openRoute); }

  void dismiss(const QString& id);
  // Runs action `index` of the active banner `id`, then dismisses it; a banner that left already
  // or an index out of range does nothing.
  void runAction(const QString& id, int index);

private:
  InAppNotificationService& _service;
  std::function<void(const QString&)> _openRoute;
};

}  // namespace tamrix
