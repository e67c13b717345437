/*
 * Turns a GStreamer promise into something a coroutine can await. The answer and the timeout both
 * arrive through the application's event loop and meet in `State::finish`, where the first one
 * wins and resumes the coroutine. `State` has no lock, so the object must be used on that same
 * thread. The callbacks hold it only weakly and do nothing once the object is gone.
 */
#include "calls/webrtc/gst_promise_wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gst/gst.h>

namespace tamrix {

struct GstPromiseWait::State {
  std::coroutine_handle<> handle;
  GstStructure* reply = nullptr;
  bool done = false;
  bool timedOut = false;

  ~State() {
    if (reply) gst_structure_free(reply);
  }
  void finish(GstStructure* answer, bool timeout) {
    // The loser of the race ends here; a late answer is freed because nobody else owns the copy.
    if (done) {
      if (answer) gst_structure_free(answer);
      return;
    }
    done = true;
    reply = answer;
    timedOut = timeout;
    if (handle) {
      auto h = handle;
      // Cleared before resuming, since the coroutine may run on and destroy the `GstPromiseWait`;
      // the caller's locked pointer keeps this state alive until `finish` returns.
      handle = nullptr;
      h.resume();
    }
  }
};

namespace {

void changed(GstPromise* promise, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<GstPromiseWait::State>*>(data);
  const GstStructure* answer = gst_promise_get_reply(promise);
  GstStructure* copy = answer ? gst_structure_copy(answer) : nullptr;
  std::weak_ptr<GstPromiseWait::State> target = *weak;
  // Always through the event loop: the answer may come on webrtcbin's thread, or at once inside
  // the signal emission, before the coroutine suspended.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [target, copy] {
        if (auto state = target.lock()) {
          state->finish(copy, false);
        } else if (copy) {
          gst_structure_free(copy);
        }
      },
      Qt::QueuedConnection);
}

void release(gpointer data) { delete static_cast<std::weak_ptr<GstPromiseWait::State>*>(data); }

}  // namespace

GstPromiseWait::GstPromiseWait(std::chrono::milliseconds timeout) : _state(std::make_shared<State>()) {
  // The promise owns this heap-allocated weak pointer and frees it through `release`.
  _promise = gst_promise_new_with_change_func(changed, new std::weak_ptr<State>(_state), release);
  std::weak_ptr<State> target = _state;
  QTimer::singleShot(timeout, QCoreApplication::instance(), [target] {
    if (auto state = target.lock()) state->finish(nullptr, true);
  });
}

GstPromiseWait::~GstPromiseWait() {
  if (_promise) {
    gst_promise_interrupt(_promise);
    gst_promise_unref(_promise);
  }
}

bool GstPromiseWait::Awaiter::await_ready() const noexcept { return state->done; }
// There is room for one handle, so only one coroutine may wait at a time.
void GstPromiseWait::Awaiter::await_suspend(std::coroutine_handle<> handle) noexcept { state->handle = handle; }

bool GstPromiseWait::timedOut() const { return _state->timedOut; }
const GstStructure* GstPromiseWait::reply() const { return _state->reply; }

QString GstPromiseWait::errorText() const {
  if (_state->timedOut) return QStringLiteral("no answer from webrtcbin in time");
  // Empty also when there was no reply at all; `reply()` tells the two apart.
  if (!_state->reply) return {};
  GError* error = nullptr;
  if (gst_structure_has_field(_state->reply, "error") &&
      gst_structure_get(_state->reply, "error", G_TYPE_ERROR, &error, nullptr) && error) {
    QString text = QString::fromUtf8(error->message);
    g_error_free(error);
    return text;
  }
  return {};
}

}  // namespace tamrix
