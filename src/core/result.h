/*
 * Carries an operation's outcome in one variant, whose active alternative alone tells success from
 * failure.
 */
#pragma once

#include "core/errors/failure.h"

#include <cassert>
#include <utility>
#include <variant>

namespace tamrix {

struct Unit {
  bool operator==(const Unit&) const = default;
};

// Either a value or a `Failure`; never both, never neither.
template <typename T>
class Result {
public:
  // Both constructors are implicit, so a function can return a plain value or a Failure directly.
  Result(T value) : _state(std::move(value)) {}
  Result(Failure failure) : _state(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(_state); }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    // Where NDEBUG removes the assert, std::get still throws std::bad_variant_access on the wrong
    // alternative.
    assert(ok());
    return std::get<T>(_state);
  }
  T& value() & {
    assert(ok());
    return std::get<T>(_state);
  }
  T&& value() && {
    assert(ok());
    return std::get<T>(std::move(_state));
  }
  const Failure& failure() const {
    assert(!ok());
    return std::get<Failure>(_state);
  }

  template <typename F>
  auto fold(F&& onFailure, auto&& onValue) const {
    // Just one callback runs, but their return types must convert to a common one.
    return ok() ? onValue(value()) : onFailure(failure());
  }

  bool operator==(const Result&) const = default;

private:
  std::variant<T, Failure> _state;
};

using VoidResult = Result<Unit>;

}  // namespace tamrix
