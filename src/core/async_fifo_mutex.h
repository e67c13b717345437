#pragma once

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>

namespace tamrix {

// A first-in-first-out lock for coroutines on one thread. The lock passes straight from the
// holder to the next waiter, which goes on from the event loop: a long queue of holders that
// finish without waiting does not nest on the stack.
//
//   co_await mutex.lock();
//   AsyncFifoMutex::Guard guard(mutex);  // gives the lock back however the scope ends
class AsyncFifoMutex {
public:
  // Holds a plain pointer (GCC 12 may destroy an awaited temporary twice); taking a free lock
  // does not suspend.
  struct Lock {
    AsyncFifoMutex* mutex;
    bool await_ready() noexcept {
      if (mutex->_held) return false;
      mutex->_held = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) { mutex->_queue.push_back(h); }
    void await_resume() const noexcept {}
  };

  // Adopts a lock taken with `co_await lock()` and gives it back on destruction.
  class Guard {
  public:
    explicit Guard(AsyncFifoMutex& mutex) : _mutex(&mutex) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { _mutex->unlock(); }

  private:
    AsyncFifoMutex* _mutex;
  };

  // Waiters go on through `context`'s thread and only while it lives (the application when
  // none): a queue that outlives its owner is dropped with it, not resumed into freed state.
  explicit AsyncFifoMutex(QObject* context = nullptr) : _context(context), _hasContext(context != nullptr) {}
  AsyncFifoMutex(const AsyncFifoMutex&) = delete;
  AsyncFifoMutex& operator=(const AsyncFifoMutex&) = delete;

  Lock lock() { return Lock{this}; }
  void unlock();

  bool isLocked() const { return _held; }
  int waiting() const { return int(_queue.size()); }

private:
  QPointer<QObject> _context;
  bool _hasContext;
  bool _held = false;
  std::deque<std::coroutine_handle<>> _queue;
};

}  // namespace tamrix
