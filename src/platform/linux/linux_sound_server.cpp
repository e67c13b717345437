/*
 * Asks the PulseAudio server for the description of its default output and keeps the last answer.
 * The refresh runs the reader on a worker thread and stores the result when it is back. The
 * default reader drives a private main loop through a chain of callbacks: onState asks for the
 * server's details, onServer for the sink they name, and onSink takes the description. A dead end
 * or the deadline quits that loop.
 */
#include "platform/linux/linux_sound_server.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <cstring>

namespace tamrix::platform {

namespace {

// One question: the server's default output, then that output's description.
struct Question {
  pa_mainloop_api* api = nullptr;
  QString description;
};

void quit(Question* question) { question->api->quit(question->api, 0); }

void onSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* question = static_cast<Question*>(data);
  if (info && info->description) question->description = QString::fromUtf8(info->description).trimmed();
  // The callback comes with the sink first and then once more with `eol` set: positive at the end
  // of the list, negative on an error.
  if (eol != 0) quit(question);
}

void onServer(pa_context* context, const pa_server_info* info, void* data) {
  auto* question = static_cast<Question*>(data);
  if (!info || !info->default_sink_name || std::strlen(info->default_sink_name) == 0) return quit(question);
  pa_operation* operation = pa_context_get_sink_info_by_name(context, info->default_sink_name, onSink, question);
  if (!operation) return quit(question);
  pa_operation_unref(operation);
}

void onState(pa_context* context, void* data) {
  auto* question = static_cast<Question*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (pa_operation* operation = pa_context_get_server_info(context, onServer, question))
        pa_operation_unref(operation);
      else
        quit(question);
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      quit(question);
      break;
    default:
      break;
  }
}

void onDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  quit(static_cast<Question*>(data));
}

}  // namespace

QString LinuxSoundServer::readDefaultOutput(std::chrono::milliseconds bound) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {};
  Question question;
  question.api = pa_mainloop_get_api(loop);
  pa_context* context = pa_context_new(question.api, "Tamrix");
  pa_time_event* deadline = nullptr;
  if (context) {
    pa_context_set_state_callback(context, onState, &question);
    // No server is started for the question: one that is not there answers none.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      // Connecting goes on inside the loop, so the deadline covers it too: a bound of 2000 ms
      // becomes 2000000 µs from now.
      struct timeval at {};
      pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(bound.count()) * PA_USEC_PER_MSEC);
      deadline = question.api->time_new(question.api, &at, onDeadline, &question);
      int result = 0;
      pa_mainloop_run(loop, &result);
    }
    // Disconnecting changes the state, so onState is detached first.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  // The timer belongs to the loop and must be freed before it.
  if (deadline) question.api->time_free(deadline);
  pa_mainloop_free(loop);
  return question.description;
}

LinuxSoundServer::LinuxSoundServer(std::function<QString()> reader, QObject* parent)
    : QObject(parent), _reader(std::move(reader)) {
  if (!_reader) _reader = [] { return readDefaultOutput(); };
}

QCoro::Task<void> LinuxSoundServer::refresh() {
  if (_asking) co_return;
  _asking = true;
  QPointer<LinuxSoundServer> self(this);
  // The worker gets a copy, since this object may be gone while it runs.
  const std::function<QString()> reader = _reader;
  QFuture<QString> asking = QtConcurrent::run([reader] { return reader(); });
  const QString output = co_await asking;
  // No member may be touched after the wait until this check has passed.
  if (!self) co_return;
  // Cleared before the signal, so a slot may ask again at once.
  _asking = false;
  // Before the first answer `_output` holds nothing, so even an empty answer counts as a change
  // then.
  if (_output == output) co_return;
  _output = output;
  Q_EMIT changed();
}

}  // namespace tamrix::platform
