#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// What the inline previews paint alike: the dark panel they sit on inside a bubble, the small
// spinner of a preview on its way, and the outlined document icon of a file without a picture.
class PreviewPainting {
public:
  PreviewPainting() = delete;

  static constexpr double kPanelRadius = 8;

  // Black at 22 % with a 1-point border of white at 8 %, corner radius 8.
  static void paintPanel(QPainter& painter, const QRectF& box);
  // A 16 × 16 spinner of stroke 2, white at 54 %, centred in `box`.
  static void paintSmallSpinner(QPainter& painter, const QRectF& box, double phase);
  // A page with a folded corner and three text lines, fitted into `box`.
  static void paintDocumentIcon(QPainter& painter, const QRectF& box, const QColor& color);
};

}  // namespace tamrix
