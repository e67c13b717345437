#include "design/pool_thread_painting.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

namespace tamrix {

namespace {

std::atomic<int> pooledRenders{0};

void paintInto(QImage& image, const std::function<void(QPainter&)>& paint) {
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  paint(painter);
}

}  // namespace

QImage PoolThreadPainting::render(const QSize& logicalSize, qreal dpr, const std::function<void(QPainter&)>& paint) {
  QImage image((QSizeF(logicalSize) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) return image;
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QThreadPool* pool = QThreadPool::globalInstance();
  if (pool->contains(QThread::currentThread())) {
    paintInto(image, paint);
    return image;
  }
  // Queued like the engine's own tasks would be: a pool busy with other work holds up any
  // painting on this thread alike.
  QSemaphore done;
  pool->start([&image, &paint, &done] {
    paintInto(image, paint);
    done.release();
  });
  done.acquire();
  ++pooledRenders;
  return image;
}

int PoolThreadPainting::pooledRenderCount() { return pooledRenders.load(); }

}  // namespace tamrix
