#pragma once

#include "core/clock.h"
#include "core/one_shot_latch.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

namespace detail {

template <typename T>
struct WithinState {
  // Released by the work's end or by the limit, whichever comes first.
  OneShotLatch<> latch;
  std::optional<T> value;
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<void> runWithin(std::shared_ptr<WithinState<T>> state, std::function<QCoro::Task<T>()> start) {
  try {
    auto task = start();
    T value = co_await task;
    if (!state->latch.isReleased()) state->value = std::move(value);
  } catch (...) {
    if (!state->latch.isReleased()) state->error = std::current_exception();
  }
  state->latch.release();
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
  QObject::connect(timer, &ClockTimer::timeout, timer, [state] { state->latch.release(); });
  timer->start(limit);
  auto runner = detail::runWithin<T>(state, std::move(start));
  co_await state->latch.wait();
  timer->stop();
  timer->deleteLater();
  if (state->error) std::rethrow_exception(state->error);
  co_return state->value;
}

}  // namespace tamrix
