#pragma once

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tamrix::testing {

// The outcome of a coroutine started with `startTask`, filled in when it ends; for tests that
// move a manual clock while the coroutine waits.
template <typename T>
struct PendingTask {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  bool done = false;
  std::optional<Stored> value;
  std::exception_ptr error;
};

template <typename T>
std::shared_ptr<PendingTask<T>> startTask(QCoro::Task<T> task) {
  auto outcome = std::make_shared<PendingTask<T>>();
  [](QCoro::Task<T> t, std::shared_ptr<PendingTask<T>> out) -> QCoro::Task<void> {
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
  return outcome;
}

}  // namespace tamrix::testing
