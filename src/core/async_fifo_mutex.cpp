#include "core/async_fifo_mutex.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace tamrix {

void AsyncFifoMutex::unlock() {
  if (_queue.empty()) {
    _held = false;
    return;
  }
  // The lock stays held: it belongs to the next waiter from here on.
  auto next = _queue.front();
  _queue.pop_front();
  QObject* context = _hasContext ? _context.data() : QCoreApplication::instance();
  if (!context) return;
  QMetaObject::invokeMethod(
      context, [next] { next.resume(); }, Qt::QueuedConnection);
}

}  // namespace tamrix
