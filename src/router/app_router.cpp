/*
 * Builds the window's router on first use and, when there is an overlay provider, attaches an
 * observer for it.
 */
#include "router/app_router.h"

namespace tamrix {

AppRouter::AppRouter(RouterAuthState& auth, const QString& initialLocation, FullscreenOverlayProvider* overlay,
                     CallRouteStateLookup callState, QObject* parent)
    : QObject(parent),
      _auth(auth),
      _initialLocation(initialLocation),
      _overlay(overlay),
      _callState(std::move(callState)) {}

// The observer is detached while both objects still live; if `router()` was never called there is
// nothing to detach.
AppRouter::~AppRouter() {
  if (_router && _overlayObserver) _router->removeObserver(_overlayObserver.get());
}

Router& AppRouter::router() {
  if (!_router) {
    _router = std::make_unique<Router>(_auth, _initialLocation, _callState);
    if (_overlay) {
      _overlayObserver = std::make_unique<FullscreenOverlayObserver>(_overlay);
      _router->addObserver(_overlayObserver.get());
    }
  }
  return *_router;
}

}  // namespace tamrix
