#pragma once

#include <QPointer>

#include <coroutine>

class QNetworkReply;

namespace tamrix {

// Awaits a reply's `finished` and resumes inside that signal, not on a later turn of the event
// loop. When the service aborts its replies on the way down, the waiting request then ends while
// the reply and the service still exist, instead of staying suspended once the network manager
// has deleted the reply.
class ReplyFinished {
public:
  explicit ReplyFinished(QNetworkReply* reply) : _reply(reply) {}

  bool await_ready() const noexcept;
  void await_suspend(std::coroutine_handle<> waiting);
  void await_resume() const noexcept {}

private:
  QPointer<QNetworkReply> _reply;
};

}  // namespace tamrix
