#pragma once

#include "support/time_scale.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace tamrix::testing {

using namespace std::chrono_literals;

// Runs the event loop until `condition` holds; false when `timeout` passes first.
// The default bounds stretch with the build (`scaled`): they are there to end a test that hangs, and
// the sanitized build runs the same work several times slower.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = scaled(5000ms)) {
  QDeadlineTimer deadline(timeout);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!condition()) QThread::usleep(200);
  }
  return true;
}

// Runs the event loop for `duration` (to let queued work and timers of the real clock pass), and
// at least once: on a loaded machine the deadline may have passed before the first turn. Only for
// checking that something does not happen; to wait for something, wait for its state.
inline void spinFor(std::chrono::milliseconds duration) {
  QDeadlineTimer deadline(duration);
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (deadline.hasExpired()) break;
    QThread::usleep(200);
  } while (!deadline.hasExpired());
}

// Runs the event loop until every call queued to this thread before this one has run: calls queued
// to a thread's loop run in the order they were queued, so a queued call that was on its way has
// come (or never was) once this returns true. False when `timeout` passes first.
inline bool waitForQueuedCalls(std::chrono::milliseconds timeout = scaled(5000ms)) {
  auto ran = std::make_shared<bool>(false);
  QMetaObject::invokeMethod(QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
  return waitUntil([&ran] { return *ran; }, timeout);
}

// Runs a coroutine to its end on the event loop and gives back its value (rethrowing its
// exception). Fails the test, and throws, when it does not finish within `timeout`.
struct TaskTimeout : std::exception {
  const char* what() const noexcept override { return "task did not finish in time"; }
};

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = scaled(10000ms)) {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  // Shared with the coroutine, which may still finish after a time-out has ended this call.
  struct Outcome {
    bool done = false;
    std::exception_ptr error;
    std::optional<Stored> value;
  };
  auto outcome = std::make_shared<Outcome>();
  auto driver = [](QCoro::Task<T> t, std::shared_ptr<Outcome> out) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        out->value = true;
      } else {
        out->value = co_await std::move(t);
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome);
  if (!waitUntil([&] { return outcome->done; }, timeout)) {
    ADD_FAILURE() << "coroutine did not finish within " << timeout.count() << " ms";
    throw TaskTimeout();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
}

}  // namespace tamrix::testing
