#pragma once

#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>

typedef struct _GstPromise GstPromise;
typedef struct _GstStructure GstStructure;

namespace tamrix {

// A GstPromise awaited on the Qt main thread: webrtcbin answers on its own thread, the answer is
// copied there and the waiting coroutine resumes from the event loop. A promise without answer in
// time resumes it with `timedOut`.
class GstPromiseWait {
public:
  struct State;
  explicit GstPromiseWait(std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));
  ~GstPromiseWait();
  GstPromiseWait(const GstPromiseWait&) = delete;
  GstPromiseWait& operator=(const GstPromiseWait&) = delete;

  // The promise to hand to webrtcbin (the signal takes its own reference when it needs one).
  GstPromise* promise() const { return _promise; }

  struct Awaiter {
    State* state;
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle) noexcept;
    void await_resume() const noexcept {}
  };
  Awaiter wait() const { return Awaiter{_state.get()}; }

  bool timedOut() const;
  // The answer (owned by this object), or null.
  const GstStructure* reply() const;
  // The text of an "error" field of the answer, empty when there is none.
  QString errorText() const;

private:
  std::shared_ptr<State> _state;
  GstPromise* _promise = nullptr;
};

}  // namespace tamrix
