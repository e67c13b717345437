#include "core/frame_scheduler.h"

#include <exception>

namespace tamrix {

FrameScheduler& FrameScheduler::instance() {
  static FrameScheduler* scheduler = new FrameScheduler();
  return *scheduler;
}

FrameScheduler::FrameScheduler() {
  _fallback.setSingleShot(true);
  connect(&_fallback, &QTimer::timeout, this, &FrameScheduler::_flush);
}

void FrameScheduler::addPostFrameCallback(std::function<void()> callback) {
  _pending.push_back(std::move(callback));
  if (!_fallback.isActive()) _fallback.start(_sourceAttached ? 100 : 16);
}

void FrameScheduler::frameRendered() {
  if (_pending.empty()) return;
  // Run after the paint event has returned, not inside it.
  QMetaObject::invokeMethod(this, &FrameScheduler::_flush, Qt::QueuedConnection);
}

void FrameScheduler::_flush() {
  _fallback.stop();
  auto batch = std::move(_pending);
  _pending.clear();
  for (auto& callback : batch) {
    try {
      callback();
    } catch (const std::exception&) {
      // A post-frame step reports its own failures; one that throws must not stop the others.
    }
  }
}

}  // namespace tamrix
