#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tamrix {

// One operation shared by concurrent callers: the first caller starts it, callers that arrive
// while it runs wait for the same outcome (value or exception), and the next call after it
// ended starts a new one. Owners may be destroyed while it runs: the shared state outlives them.
template <typename T>
class SingleFlight {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

  struct State {
    bool done = false;
    std::optional<Stored> value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };

  // Holds no ownership: GCC 12 may destroy an awaited temporary twice, so the awaiter is kept
  // trivially destructible and the caller's `running` keeps the state alive.
  struct Waiter {
    State* state;
    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    void await_resume() const noexcept {}
  };

  using Slot = std::shared_ptr<std::shared_ptr<State>>;

public:
  SingleFlight() : _slot(std::make_shared<std::shared_ptr<State>>()) {}
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  bool inFlight() const { return static_cast<bool>(*_slot); }

  // Forget the running operation: its callers still get its outcome, the next call starts anew.
  void reset() { _slot->reset(); }

  QCoro::Task<T> run(std::function<QCoro::Task<T>()> start) { return runIn(_slot, std::move(start)); }

private:
  static QCoro::Task<T> runIn(Slot slot, std::function<QCoro::Task<T>()> start) {
    // Declared outside the `if`: GCC 12 does not keep a variable declared in a condition alive
    // across a suspension, and this one holds the shared outcome for the waiting caller.
    std::shared_ptr<State> running = *slot;
    if (running) {
      co_await Waiter{running.get()};
      if (running->error) std::rethrow_exception(running->error);
      if constexpr (!std::is_void_v<T>)
        // A copy each: handing out the shared value itself would let QCoro move it away from
        // the callers that come after.
        co_return Stored(*running->value);
      else
        co_return;
    }
    auto state = std::make_shared<State>();
    *slot = state;
    try {
      if constexpr (std::is_void_v<T>) {
        co_await start();
        state->value = true;
      } else {
        state->value = co_await start();
      }
    } catch (...) {
      state->error = std::current_exception();
    }
    if (*slot == state) slot->reset();
    state->done = true;
    auto waiters = std::move(state->waiters);
    for (auto h : waiters) h.resume();
    if (state->error) std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) co_return Stored(*state->value);
  }

  Slot _slot;
};

}  // namespace tamrix
