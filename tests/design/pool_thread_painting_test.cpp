#include "design/pool_thread_painting.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

namespace tamrix::pool_thread_painting_test {
namespace {

// Many large antialiased fills at a 2x ratio: the kind of layer the raster engine would split
// into pool tasks fill by fill.
void paintRings(QPainter& p) {
  p.setPen(Qt::NoPen);
  for (int i = 12; i >= 1; --i) {
    p.setBrush(QColor(40, 180, 220, 10 + 8 * i));
    p.drawRoundedRect(QRectF(60 - 4 * i, 60 - 4 * i, 120 + 8 * i, 120 + 8 * i), 30 + 4 * i, 30 + 4 * i);
  }
  p.fillRect(QRectF(90, 90, 60, 60), QColor(120, 60, 200));
}

QImage paintedHere(const QSize& size, qreal dpr) {
  QImage image((QSizeF(size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  paintRings(p);
  return image;
}

TEST(PoolThreadPainting, PaintsTheSameImageOnThePoolAsHereAndInPlaceOnAPoolThread) {
  const QSize size(240, 240);
  const QImage expected = paintedHere(size, 2);

  const int pooledBefore = PoolThreadPainting::pooledRenderCount();
  const QImage pooled = PoolThreadPainting::render(size, 2, paintRings);
  EXPECT_EQ(PoolThreadPainting::pooledRenderCount(), pooledBefore + 1);
  EXPECT_EQ(pooled.devicePixelRatio(), 2);
  EXPECT_EQ(pooled.size(), QSize(480, 480));
  EXPECT_EQ(pooled, expected);

  // On the pool's only thread it must paint in place: a task queued there would wait for itself.
  QThreadPool& pool = *QThreadPool::globalInstance();
  const int maxThreads = pool.maxThreadCount();
  pool.setMaxThreadCount(1);
  QImage nested;
  QSemaphore done;
  pool.start([&] {
    nested = PoolThreadPainting::render(size, 2, paintRings);
    done.release();
  });
  const bool finished = done.tryAcquire(1, 5'000);
  pool.setMaxThreadCount(std::max(2, maxThreads));  // frees a stuck task so that the test ends
  if (!finished) done.acquire();
  pool.setMaxThreadCount(maxThreads);
  EXPECT_TRUE(finished);
  EXPECT_EQ(PoolThreadPainting::pooledRenderCount(), pooledBefore + 1);
  EXPECT_EQ(nested, expected);
}

TEST(PoolThreadPainting, AnEmptySizeGivesANullImage) {
  EXPECT_TRUE(PoolThreadPainting::render(QSize(0, 10), 1, paintRings).isNull());
}

}  // namespace
}  // namespace tamrix::pool_thread_painting_test
