#pragma once

#include <QCoroTask>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace tamrix::testing {

using namespace std::chrono_literals;

// Runs the event loop until `condition` holds; false when `timeout` passes first.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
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

// Runs a coroutine to its end on the event loop and gives back its value (rethrowing its
// exception). Fails the test, and throws, when it does not finish within `timeout`.
struct TaskTimeout : std::exception {
  const char* what() const noexcept override { return "task did not finish in time"; }
};

template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = 10000ms) {
  bool done = false;
  std::exception_ptr error;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> value;
  auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        value = true;
      } else {
        value = co_await std::move(t);
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
  };
  auto driver = runner(std::move(task));
  if (!waitUntil([&] { return done; }, timeout)) {
    ADD_FAILURE() << "coroutine did not finish within " << timeout.count() << " ms";
    throw TaskTimeout();
  }
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>) return std::move(*value);
}

}  // namespace tamrix::testing
