#pragma once

#include <QImage>
#include <QSize>

#include <functional>

class QPainter;

namespace tamrix {

// Paints an offscreen image in one piece of work on the toolkit's own thread pool.
//
// Qt's raster engine hands every fill of more than about a hundred rows to the global thread pool
// in tasks of 64 rows and waits for them, unless the painting already runs on a thread of that
// pool. A layer of a few dozen such fills (a glow of concentric rings, say) then costs hundreds of
// thread wake-ups for a few milliseconds of actual drawing. Painted here, the whole layer goes to
// the pool once and every fill inside it runs straight through.
//
// The caller waits for the image, so `paint` may read the caller's state. It must draw only into
// the painter it is given: no widgets, no pixmaps (images are fine), nothing tied to the GUI
// thread. Called on a thread of the pool itself, it paints in place.
class PoolThreadPainting {
public:
  // An image of `logicalSize` at `dpr`, transparent before `paint` draws into it (antialiased).
  static QImage render(const QSize& logicalSize, qreal dpr, const std::function<void(QPainter&)>& paint);

  // How many images were painted on a pool thread; for tests.
  static int pooledRenderCount();
};

}  // namespace tamrix
