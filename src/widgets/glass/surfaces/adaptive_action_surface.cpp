/*
 * Opens one surface in two forms, a desktop card or a bottom sheet, on a GlassOverlay that dims or
 * merely covers the window. The content and footer are built first, each handed a function that
 * closes the overlay with a value; the chosen form then wraps them and gives the overlay a rule
 * for placing it. The coroutine variant opens the surface the same way and waits for the overlay's
 * result.
 */
#include "widgets/glass/surfaces/adaptive_action_surface.h"

#include "design/glass_theme_host.h"
#include "layout/popover_placement.h"
#include "widgets/glass/surfaces/desktop_action_surface_card.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"

namespace tamrix {

bool isDesktopPlatform() {
#if defined(Q_OS_MACOS) || defined(Q_OS_WIN) || defined(Q_OS_LINUX)
  return true;
#else
  return false;
#endif
}

std::optional<QRect> resolveAnchorRect(const QWidget* anchor, const QWidget* window) {
  if (!anchor || !window || !anchor->isVisible() || anchor->width() <= 0 || anchor->height() <= 0) return std::nullopt;
  // mapTo needs the window to be an ancestor of the anchor, so an anchor in another window gives
  // no rectangle.
  if (!window->isAncestorOf(anchor)) return std::nullopt;
  return QRect(anchor->mapTo(window, QPoint(0, 0)), anchor->size());
}

GlassOverlay* openAdaptiveActionSurface(QWidget* window, const AdaptiveActionSurfaceOptions& options, bool desktop) {
  const bool popover = options.desktopMode == AdaptiveActionSurfaceDesktopMode::popover;
  // A popover leaves the window undimmed; the trailing panel darkens it by 22 % and the sheet by
  // 55 %.
  const QColor barrier = desktop ? (popover ? QColor(Qt::transparent) : QColor::fromRgbF(0, 0, 0, 0.22f))
                                 : QColor::fromRgbF(0, 0, 0, 0.55f);
  auto* overlay = new GlassOverlay(window, barrier);
  // The callbacks hold the overlay weakly, so a close that comes after its destruction does
  // nothing.
  QPointer<GlassOverlay> guard(overlay);
  auto close = [guard](const QVariant& value) {
    if (guard) guard->close(value);
  };
  QWidget* content = options.builder ? options.builder(close) : nullptr;
  QWidget* footer = options.bottomBar ? options.bottomBar(close) : nullptr;
  if (desktop) {
    // The anchor is taken once, when the surface opens.
    const auto anchor = resolveAnchorRect(options.anchor.data(), window);
    auto* card =
        new DesktopActionSurfaceCard(options.icon, options.title, content, footer, options.contentPadding, [guard] {
          if (guard) guard->close();
        });
    const double requested = options.desktopWidth;
    const double factor = options.maxHeightFactor;
    // Without a usable anchor a popover falls back to the trailing panel's position, though it
    // keeps the transparent barrier. This flag also guards the dereference of the anchor below.
    const bool asPopover = popover && anchor.has_value();
    // Captures copies, not the options, which are only a reference belonging to the caller.
    overlay->setCard(card, [requested, factor, anchor, asPopover](const QSize& window, QWidget* c) {
      const QRectF safe = trailingPanelSafeRect(QSizeF(window));
      const TrailingPanelSize size = trailingPanelSize(safe, requested, factor);
      // As tall as the content at the card's own width, at most the window's share.
      const double h = std::min(size.maxHeight, double(c->heightForWidth(int(size.width))));
      const QSizeF cardSize(size.width, h);
      const QPointF pos = asPopover ? popoverPosition(safe, QRectF(*anchor), size.width, size.maxHeight, cardSize)
                                    : trailingPanelPosition(QSizeF(window), {}, cardSize);
      return QRectF(pos, cardSize).toRect();
    });
    GlassOverlay::Transition t;
    t.enterMs = 250;
    t.exitMs = 200;
    t.slideFraction = 0.05;
    overlay->setTransition(t);
    const bool dark = glassStyleOf(window).dark;
    overlay->setCardShadows(18, {{withAlpha(Qt::black, dark ? 0.42 : 0.18), {-8, 12}, 28}});
  } else {
    GlassBottomSheet::Options sheet;
    sheet.icon = options.icon;
    sheet.title = options.title;
    sheet.maxSize = options.maxHeightFactor;
    sheet.minSize = options.minHeightFactor;
    sheet.initialSize = options.initialHeightFactor;
    sheet.contentPadding = options.contentPadding;
    sheet.footer = footer;
    auto* sheetWidget = new GlassBottomSheet(sheet, content);
    overlay->setCard(sheetWidget,
                     [sheetWidget](const QSize& window, QWidget*) { return sheetWidget->placement(window); });
    overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
    // The sheet only reports its new size when dragged; this applies the geometry that follows
    // from it.
    QObject::connect(sheetWidget, &GlassBottomSheet::sizeChanged, overlay, [guard, sheetWidget] {
      if (guard) sheetWidget->setGeometry(sheetWidget->placement(guard->size()));
    });
  }
  overlay->open();
  return overlay;
}

// The options are taken by value so that the coroutine owns them across its suspension.
QCoro::Task<std::optional<QVariant>> showAdaptiveActionSurface(QWidget* window, AdaptiveActionSurfaceOptions options) {
  QPointer<GlassOverlay> overlay = openAdaptiveActionSurface(window, options);
  auto answering = GlassOverlay::result(overlay);
  std::optional<QVariant> answer = co_await answering;
  co_return answer;
}

}  // namespace tamrix
