#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <optional>
#include <type_traits>
#include <utility>

namespace tamrix {

// How a waiter of a latch goes on once the latch is released.
enum class LatchResumption {
  // Inside the call that releases it (a timer's timeout, a task's end).
  direct,
  // From the event loop, so that the waiter may close the reply or timer whose signal released
  // it; directly when there is no application object.
  fromEventLoop,
};

namespace detail {

inline void resumeLatchWaiter(std::coroutine_handle<> handle, LatchResumption resumption) {
  if (resumption == LatchResumption::fromEventLoop) {
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app, [handle] { handle.resume(); }, Qt::QueuedConnection);
      return;
    }
  }
  handle.resume();
}

}  // namespace detail

// Opens once, for one waiter: the first release wins and carries the outcome (`T`; none for
// `void`); later releases do nothing. A wait that starts after the release does not suspend.
template <typename T = void>
class OneShotLatch {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

public:
  // Holds a plain pointer: the waiting frame keeps the latch alive, and an awaiter temporary
  // that owned it would be destroyed twice by GCC 12's coroutine code.
  struct Awaiter {
    OneShotLatch* latch;
    bool await_ready() const noexcept { return latch->_value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { latch->_waiter = h; }
    void await_resume() const noexcept {}
  };

  explicit OneShotLatch(LatchResumption resumption = LatchResumption::direct) : _resumption(resumption) {}
  OneShotLatch(const OneShotLatch&) = delete;
  OneShotLatch& operator=(const OneShotLatch&) = delete;

  // True when this call released it.
  template <typename U = T, typename = std::enable_if_t<std::is_void_v<U>>>
  bool release() {
    return _open(true);
  }
  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  bool release(U outcome) {
    return _open(std::move(outcome));
  }

  bool isReleased() const { return _value.has_value(); }
  // The outcome of the release that won; only once released.
  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  const U& outcome() const {
    return *_value;
  }

  Awaiter wait() { return Awaiter{this}; }

private:
  bool _open(Stored outcome) {
    if (_value) return false;
    _value.emplace(std::move(outcome));
    if (auto h = std::exchange(_waiter, nullptr)) detail::resumeLatchWaiter(h, _resumption);
    return true;
  }

  LatchResumption _resumption;
  std::optional<Stored> _value;
  std::coroutine_handle<> _waiter;
};

}  // namespace tamrix
