/*
 * Turns stack callbacks for `kRouteName` entries into visibility calls on the provider; the
 * QPointer check makes each callback do nothing once the provider is destroyed.
 */
#include "router/fullscreen_overlay_observer.h"

namespace tamrix {

void FullscreenOverlayObserver::didPush(const NavigatorEntry& route) {
  if (_provider && route.name == kRouteName) _provider->setVisible(true);
}

void FullscreenOverlayObserver::didPop(const NavigatorEntry& route) {
  if (_provider && route.name == kRouteName) _provider->setVisible(false);
}

void FullscreenOverlayObserver::didRemove(const NavigatorEntry& route) {
  if (_provider && route.name == kRouteName) _provider->setVisible(false);
}

}  // namespace tamrix
