#pragma once

#include "providers/fullscreen_overlay_provider.h"
#include "router/navigator_entry.h"

#include <QPointer>
#include <QString>

namespace tamrix {

// Keeps `FullscreenOverlayProvider` in step with the root navigator: a pushed "fullscreen-media"
// route shows the overlay, a popped or removed one hides it. Replacing a route changes nothing.
class FullscreenOverlayObserver : public NavigatorObserver {
public:
  static inline const QString kRouteName = QStringLiteral("fullscreen-media");

  explicit FullscreenOverlayObserver(FullscreenOverlayProvider* provider) : _provider(provider) {}

  void didPush(const NavigatorEntry& route) override;
  void didPop(const NavigatorEntry& route) override;
  void didRemove(const NavigatorEntry& route) override;

private:
  QPointer<FullscreenOverlayProvider> _provider;
};

}  // namespace tamrix
