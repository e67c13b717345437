#pragma once

#include "design/glass_icons.h"

#include <QCoroTask>
#include <QMargins>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class GlassOverlay;

enum class AdaptiveActionSurfaceDesktopMode { trailingPanel, popover };

// Builds the surface's content; `close(value)` closes the surface with that value.
using ActionSurfaceBuilder = std::function<QWidget*(std::function<void(const QVariant&)> close)>;

struct AdaptiveActionSurfaceOptions {
  ActionSurfaceBuilder builder;
  double desktopWidth = 380;
  GlassIcon icon = GlassIcon::none;
  double maxHeightFactor = 0.8;
  QString title;
  QPointer<QWidget> anchor;  // the control that opened the surface, for the popover
  std::function<QWidget*(std::function<void(const QVariant&)> close)> bottomBar;
  QMargins contentPadding;
  AdaptiveActionSurfaceDesktopMode desktopMode = AdaptiveActionSurfaceDesktopMode::trailingPanel;
  double initialHeightFactor = 0.62;
  double minHeightFactor = 0.35;
};

// Whether surfaces open as desktop cards (macOS, Windows, Linux) rather than bottom sheets.
bool isDesktopPlatform();

// The anchor's rectangle in `window` coordinates; none when it isn't shown and laid out.
std::optional<QRect> resolveAnchorRect(const QWidget* anchor, const QWidget* window);

// Opens the surface over `window`: a card at the right edge (or beside the anchor in popover
// mode) on desktop platforms, a bottom sheet elsewhere.
GlassOverlay* openAdaptiveActionSurface(QWidget* window, const AdaptiveActionSurfaceOptions& options,
                                        bool desktop = isDesktopPlatform());
// Completes with the value the content closed it with, or none when dismissed.
QCoro::Task<std::optional<QVariant>> showAdaptiveActionSurface(QWidget* window, AdaptiveActionSurfaceOptions options);

}  // namespace tamrix
