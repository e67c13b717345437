#pragma once

#include "design/theme/message_bubble_style.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <optional>

class QPainter;
class QRectF;

namespace tamrix {

// The finished look of a bubble's background: gradient or fill, the 1 px border, the four corner
// radii and the shadow. One per combination of theme, side, flat effects, bubble style and radius,
// built once and shared by every bubble of the process.
struct BubbleDecoration {
  struct Gradient {
    QColor from;
    QColor to;
    // From the top-right corner to the bottom-left one; else top-left to bottom-right.
    bool fromTopRight = false;
  };
  struct Shadow {
    QColor color;
    QPointF offset;
    double blur = 0;
  };
  std::optional<Gradient> gradient;
  std::optional<QColor> fill;
  QColor border;
  double topLeft = 0;
  double topRight = 0;
  double bottomLeft = 0;
  double bottomRight = 0;
  std::optional<Shadow> shadow;

  // Paints the decoration behind `box`. On whole device pixels under a whole scale it is laid from
  // slices drawn once per look, around the box rounded to whole pixels; else as `paintAsPaths`.
  void paint(QPainter& painter, const QRectF& box) const;
  // The decoration drawn from its outlines: three shadow passes, the body and the border.
  void paintAsPaths(QPainter& painter, const QRectF& box) const;
};

class MessageBubbleDecoration {
public:
  // "true_false_false_1_10.0": dark, own, flat, the style's index and r = 20 × the corner factor.
  static QString key(bool dark, bool own, bool flat, MessageBubbleStyle style, double cornerFactor);
  // From the process-wide cache, built on the first use of its key; entries are never dropped.
  static const BubbleDecoration& of(bool dark, bool own, bool flat, MessageBubbleStyle style, double cornerFactor);
  static int cachedCount();

private:
  static BubbleDecoration _build(bool dark, bool own, bool flat, MessageBubbleStyle style, double r);
};

}  // namespace tamrix
