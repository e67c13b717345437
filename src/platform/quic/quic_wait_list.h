#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <vector>

namespace tamrix {

// Coroutines of one connection that wait for "something changed" (data, acknowledgements, a
// close) or their deadline. The connection wakes them after it finished processing I/O, never
// from inside a transport callback, so a woken coroutine may call back into the connection.
class QuicWaitList {
  struct Waiter {
    std::coroutine_handle<> handle;
    const void* tag = nullptr;  // what the waiter waits for, when one may wake it alone
    bool timedOut = false;
    // The deadline, stopped when the waiter is woken: a connection waits many times per request,
    // and deadlines left armed would pile up in the thread's timer list (each insertion walks it)
    // and fire long after for nothing.
    QPointer<QTimer> deadline;
    // Set while the deadline's own timeout runs, which may be where the waiter goes.
    bool inDeadline = false;
    Waiter() = default;
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() {
      if (!deadline) return;
      // Inside the timer's own timeout the event loop deletes it; otherwise it goes now, without
      // an event posted for it (a woken waiter, the common end, is one per read or write).
      if (inDeadline)
        deadline->deleteLater();
      else
        delete deadline.data();
    }
    void fire(bool byTimer) {
      if (!handle) return;
      if (deadline) deadline->stop();
      timedOut = byTimer;
      auto h = handle;
      handle = nullptr;
      h.resume();
    }
  };

public:
  // Trivially destructible on purpose: GCC 12 may destroy an awaited temporary twice, so the
  // waiter is owned by the list (until woken) and by its timer, never by the awaiter.
  struct Awaiter {
    QuicWaitList* list;
    std::chrono::milliseconds timeout;
    const void* tag = nullptr;
    Waiter* waiter = nullptr;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
      auto owned = std::make_shared<Waiter>();
      owned->handle = h;
      owned->tag = tag;
      waiter = owned.get();
      if (list->_waiters.size() > 64) std::erase_if(list->_waiters, [](const auto& w) { return !w->handle; });
      list->_waiters.push_back(owned);
      std::weak_ptr<Waiter> weak = owned;
      owned->deadline = new QTimer(&list->_deadlines);
      owned->deadline->setSingleShot(true);
      owned->deadline->setTimerType(Qt::PreciseTimer);
      QObject::connect(owned->deadline, &QTimer::timeout, [weak] {
        if (auto w = weak.lock()) {
          w->inDeadline = true;
          w->fire(true);
        }
      });
      owned->deadline->start(std::max(timeout, std::chrono::milliseconds(0)));
    }
    // False when the deadline passed before a wake. Runs inside `fire`, while the waiter is alive.
    bool await_resume() const noexcept { return !waiter->timedOut; }
  };

  QuicWaitList() = default;
  QuicWaitList(const QuicWaitList&) = delete;
  QuicWaitList& operator=(const QuicWaitList&) = delete;

  // `tag` names what the waiter waits for (a stream's read), so that `wake(tag)` can end its wait
  // alone; a tagged waiter is woken by `wakeAll` as well.
  Awaiter wait(std::chrono::milliseconds timeout, const void* tag = nullptr) { return Awaiter{this, timeout, tag}; }
  bool empty() const { return _waiters.empty(); }
  // Deadlines still running (for diagnostics and tests): one per waiter not yet woken.
  int armedDeadlines() const {
    int n = 0;
    for (const QTimer* t : _deadlines.findChildren<QTimer*>(Qt::FindDirectChildrenOnly)) n += t->isActive() ? 1 : 0;
    return n;
  }

  // Deadline timers that exist at all, running or stopped.
  int deadlineTimers() const { return int(_deadlines.findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size()); }

  // Resumes every waiter now (the caller is outside any transport callback).
  void wakeAll() {
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto& w : waiters) w->fire(false);
  }

  // Resumes now only the waiters that waited under `tag`, leaving the others waiting.
  void wake(const void* tag) {
    std::vector<std::shared_ptr<Waiter>> woken;
    std::erase_if(_waiters, [&](const std::shared_ptr<Waiter>& w) {
      if (!w->handle || w->tag != tag) return false;
      woken.push_back(w);
      return true;
    });
    for (auto& w : woken) w->fire(false);
  }

  // Hands the waiters to the event loop; used while the owner is being destroyed.
  void wakeAllLater() {
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto& w : waiters) {
      QTimer::singleShot(0, [w] { w->fire(false); });
    }
  }

private:
  std::vector<std::shared_ptr<Waiter>> _waiters;
  QObject _deadlines;  // parent of the deadline timers: they go with the list
};

}  // namespace tamrix
