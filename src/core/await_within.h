#pragma once

#include "core/clock.h"

#include <QCoroTask>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

namespace detail {

template <typename T>
struct WithinState {
  bool finished = false;
  std::optional<T> value;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;

  void finish() {
    if (finished) return;
    finished = true;
    if (auto h = waiter) {
      waiter = nullptr;
      h.resume();
    }
  }
};

// No ownership inside the awaiter (GCC 12 may destroy an awaited temporary twice).
template <typename T>
struct WithinAwaiter {
  WithinState<T>* state;
  bool await_ready() const noexcept { return state->finished; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  void await_resume() const noexcept {}
};

template <typename T>
QCoro::Task<void> runWithin(std::shared_ptr<WithinState<T>> state, std::function<QCoro::Task<T>()> start) {
  try {
    auto task = start();
    T value = co_await task;
    if (!state->finished) state->value = std::move(value);
  } catch (...) {
    if (!state->finished) state->error = std::current_exception();
  }
  state->finish();
}

}  // namespace detail

// Runs `start` and waits for it at most `limit` of `clock`'s time: its value, or none when the
// limit ran out first. Its exception is rethrown when it fails in time. Work that ran out of time
// is not cancelled; it finishes on its own and its outcome is dropped.
template <typename T>
QCoro::Task<std::optional<T>> awaitWithin(Clock& clock, std::chrono::milliseconds limit,
                                          std::function<QCoro::Task<T>()> start) {
  auto state = std::make_shared<detail::WithinState<T>>();
  ClockTimer* timer = clock.createTimer(nullptr);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, timer, [state] { state->finish(); });
  timer->start(limit);
  auto runner = detail::runWithin<T>(state, std::move(start));
  co_await detail::WithinAwaiter<T>{state.get()};
  timer->stop();
  timer->deleteLater();
  if (state->error) std::rethrow_exception(state->error);
  co_return state->value;
}

}  // namespace tamrix
