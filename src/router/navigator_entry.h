#pragma once

#include "core/json.h"
#include "router/page_spec.h"

#include <QString>

#include <memory>

namespace tamrix {

// One route on the window's navigator stack: a routed page (a location of the route table) or a
// route that a viewer pushes over the window without a location of its own.
struct NavigatorEntry {
  QString key;   // unique within the stack; the page key for routed pages
  QString name;  // the route's name ("fullscreen-media" for media viewers); empty for routed pages
  bool pageless = false;
  QString location;         // the full location the page was built for, query included
  QString matchedLocation;  // the path that matched, without query
  Json extra;
  // The conversation this route was opened for from inside the program, as it was asked for: its
  // page reads it as it is, and the location only says what the history shows. None for locations
  // that came as text (deep links, notifications, window arguments), whose page reads the location.
  std::shared_ptr<const ChatOpenRequest> chat;
  PageSpec page;
};

// Told about every change of the navigator stack, synchronously, as it happens.
class NavigatorObserver {
public:
  virtual ~NavigatorObserver() = default;
  virtual void didPush(const NavigatorEntry& route) { (void)route; }
  virtual void didPop(const NavigatorEntry& route) { (void)route; }
  virtual void didRemove(const NavigatorEntry& route) { (void)route; }
  virtual void didReplace(const NavigatorEntry& newRoute, const NavigatorEntry& oldRoute) {
    (void)newRoute;
    (void)oldRoute;
  }
};

}  // namespace tamrix
