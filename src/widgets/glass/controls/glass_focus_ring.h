#pragma once

#include "design/design_tokens.h"

#include <QRectF>

class QPainter;
class QWidget;

namespace tamrix {

// The focus ring every control of the kit paints over itself while it holds keyboard focus:
// `FocusRingTokens` in the accent of the theme's colour tokens, following the control's rounded
// shape. Controls reach focus by Tab (or when a dialog opens on them), never by a click, so the
// ring shows exactly where the keyboard is.
class GlassFocusRing {
public:
  // Whether `widget` holds the keyboard focus now.
  static bool isShown(const QWidget* widget);
  // Paints the ring along `shape` (a rounded rectangle of `radius`) in `colors`' accent, with the
  // contrast line in white on dark themes and black on light ones.
  static void paint(QPainter& painter, const QRectF& shape, double radius, const ColorTokens& colors, bool dark);
  // The same in the glass style of `widget`, only while it holds focus.
  static void paintFor(QPainter& painter, const QWidget* widget, const QRectF& shape, double radius);
};

}  // namespace tamrix
