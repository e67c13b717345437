#pragma once

#include "providers/fullscreen_overlay_provider.h"
#include "providers/session/router_auth_state.h"
#include "router/call_route_guard.h"
#include "router/fullscreen_overlay_observer.h"
#include "router/router.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

// Owns the one router of a window. The root object builds it with the session state, the window's
// initial location and the full-screen overlay state; the router itself is built on first read of
// `router()` and kept. The call route's guard reads the call service through `callState`.
class AppRouter : public QObject {
  Q_OBJECT
public:
  AppRouter(RouterAuthState& auth, const QString& initialLocation, FullscreenOverlayProvider* overlay = nullptr,
            CallRouteStateLookup callState = {}, QObject* parent = nullptr);
  ~AppRouter() override;

  Router& router();
  const QString& initialLocation() const { return _initialLocation; }
  RouterAuthState& auth() const { return _auth; }
  FullscreenOverlayProvider* overlay() const { return _overlay; }

private:
  RouterAuthState& _auth;
  QString _initialLocation;
  QPointer<FullscreenOverlayProvider> _overlay;
  CallRouteStateLookup _callState;
  std::unique_ptr<FullscreenOverlayObserver> _overlayObserver;
  std::unique_ptr<Router> _router;
};

}  // namespace tamrix
