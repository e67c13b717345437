#pragma once

#include "router/page_spec.h"

class QWidget;

namespace tamrix {

class Router;
class ServiceGraph;

// The device screens over the window's services: the new-device and old-device link pages, the
// devices page of `/devices` and its embedded form in the settings split view.
class DevicePages {
public:
  DevicePages() = delete;

  // The page of `page` when it is one of the three device screens, else null.
  static QWidget* create(ServiceGraph& graph, Router& router, const PageSpec& page, QWidget* parent);
  // The split view's `my_devices` pane.
  static QWidget* embeddedDevices(ServiceGraph& graph, Router& router, QWidget* parent);
};

}  // namespace tamrix
