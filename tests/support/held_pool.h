#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>

namespace tamrix::testing {

// Every worker of a thread pool held until `release()` (or the holder's end), so work queued on the
// pool meanwhile waits in its queue: the test decides when a background decode may run.
class HeldPool {
public:
  explicit HeldPool(QThreadPool& pool) : _pool(pool), _workers(pool.maxThreadCount()) {
    for (int i = 0; i < _workers; ++i)
      _pool.start([this] {
        ++_held;
        _release.acquire();
      });
  }
  HeldPool(const HeldPool&) = delete;
  HeldPool& operator=(const HeldPool&) = delete;
  ~HeldPool() {
    release();
    _pool.waitForDone(5000);
  }

  // Whether every worker is held yet; wait for it before queuing the work to hold back.
  bool allHeld() const { return _held.load() == _workers; }
  void release() {
    if (_released) return;
    _released = true;
    _release.release(_workers);
  }

private:
  QThreadPool& _pool;
  const int _workers;
  QSemaphore _release;
  std::atomic<int> _held = 0;
  bool _released = false;
};

}  // namespace tamrix::testing
