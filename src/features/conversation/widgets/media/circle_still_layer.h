#pragma once

#include "features/conversation/widgets/media/media_frame_painter.h"

#include <QRectF>
#include <QString>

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
  // alone (a playing circle covers the still).
  static void paint(QPainter& painter, const QRectF& box, bool mine, double cornerRadius, const QString& picture,
                    const MediaFramePainter::Content& still);
  // Layers painted afresh so far (kept ones are drawn as they are); for tests.
  static int layersMade();
  static void clear();
};

}  // namespace tamrix
