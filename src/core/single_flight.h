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
    // Callers that have not taken the outcome yet; the last one takes the value itself.
    int takers = 0;
  };

  // Holds a plain pointer: the awaiting frame keeps the state alive, and an awaiter temporary
  // that owned a reference would be destroyed twice by GCC 12's coroutine code.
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
    std::shared_ptr<State> state = *slot;
    if (state) {
      ++state->takers;
      co_await Waiter{state.get()};
    } else {
      state = std::make_shared<State>();
      state->takers = 1;
      *slot = state;
      try {
        if constexpr (std::is_void_v<T>) {
          co_await start();
          state->value = true;
        } else {
          // Awaited into a local first: assigning the awaited value straight into the optional
          // makes GCC 12 destroy a temporary twice for types with converting constructors (Json).
          Stored result = co_await start();
          state->value.emplace(std::move(result));
        }
      } catch (...) {
        state->error = std::current_exception();
      }
      if (*slot == state) slot->reset();
      state->done = true;
      auto waiters = std::move(state->waiters);
      for (auto h : waiters) h.resume();
    }
    const bool last = --state->takers == 0;
    if (state->error) std::rethrow_exception(state->error);
    // Every caller but the last gets its own copy; the last one takes the value itself, so a long
    // answer is not held once more than there are callers that still need it. A caller destroyed
    // while it waited never takes its turn, and the others then all copy.
    if constexpr (!std::is_void_v<T>) {
      Stored out = last ? std::move(*state->value) : Stored(*state->value);
      co_return out;
    }
  }

  Slot _slot;
};

}  // namespace tamrix
