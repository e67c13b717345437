#pragma once

#include "features/conversation/widgets/media/media_frame_painter.h"

#include <QRectF>
#include <QString>

#include <vector>

class QPainter;

namespace tamrix {

// The still part of a video circle row (the blurred hexagon shadow and, cut to the hexagon, the
// circle's still picture or its dark tile) painted once into a pixmap and drawn as a plain copy on
// every later repaint: scrolling a chat of circles would otherwise blend the shadow and rasterise
// the antialiased hexagon clip for each circle in view on each frame. A layer is kept per box
// size, pixel ratio, side (own or another's), corner radius and picture; the tile is one picture
// shared by every circle without a still. Main thread only.
class CircleStillLayer {
public:
  // Pictures kept at most, in bytes: a few screens of circles at a 2× ratio.
  static constexpr qint64 kBudgetBytes = 32ll * 1024 * 1024;

  CircleStillLayer() = delete;

  // Paints what `MediaFramePainter::paintCircle` paints with `still` as its content; `picture`
  // names what `still` draws (the same name must mean the same drawing), empty for the shadow
  // alone (a playing circle covers the still). `covered` (in the painter's coordinates) is what the
  // caller paints over at once with opaque pixels: the copy leaves it out, so a playing circle's
  // layer is not blended under its picture on every frame.
  static void paint(QPainter& painter, const QRectF& box, bool mine, double cornerRadius, const QString& picture,
                    const MediaFramePainter::Content& still, const std::vector<QRectF>& covered = {});
  // The parts of a box of `side` that its rounded hexagon (`HexagonShadow::path` at inset 0) fills
  // opaquely, in the box's coordinates: horizontal bands kept a pixel inside the antialiased edge.
  static const std::vector<QRectF>& hexagonInterior(double side, double cornerRadius);
  // Layers painted afresh so far (kept ones are drawn as they are); for tests.
  static int layersMade();
  static void clear();
};

}  // namespace tamrix
