#pragma once

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

namespace tamrix {

// Where the desktop action surface goes: a card beside the control that opened it, or a panel
// against the right edge of the window. Pure, so the rules are checked without a window.

// The window less its safe-area insets, less 12 more on every side.
QRectF trailingPanelSafeRect(const QSizeF& window, const QMarginsF& safeInsets = {});

struct TrailingPanelSize {
  double width = 0;      // the card gets exactly this width
  double maxHeight = 0;  // and at most this height
};

// Width min(requested, max(280, safe width)); height min(H', max(260, factor * H')) with
// H' = max(260, safe height): a cramped window still gets a usable card.
TrailingPanelSize trailingPanelSize(const QRectF& safe, double requestedWidth, double maxHeightFactor);

// Top-left corner of a card of `child` size beside `anchor`: right of it (8 apart) when the safe
// rectangle has room, else left of it, else centred on it and kept inside; below it, or above it
// when the anchor's centre lies in the lower half; always clamped vertically into `safe`.
QPointF popoverPosition(const QRectF& safe, const QRectF& anchor, double width, double maxHeight, const QSizeF& child);

// Top-left corner of the right-edge panel: vertically centred against the right edge, inset by
// the safe insets + 12.
QPointF trailingPanelPosition(const QSizeF& window, const QMarginsF& safeInsets, const QSizeF& card);

}  // namespace tamrix
