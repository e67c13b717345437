#include "core/background_pool.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace tamrix {

QThreadPool& backgroundPool() {
  static QThreadPool* pool = [] {
    auto* p = new QThreadPool();
    p->setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 2, 4));
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *pool;
}

void limitToolkitThreadPool() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

}  // namespace tamrix
