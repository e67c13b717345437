/*
 * Suspends a coroutine until a network reply finishes, without waiting when the reply is gone or
 * has already finished.
 */
#include "core/reply_finished.h"

#include <QNetworkReply>

namespace tamrix {

bool ReplyFinished::await_ready() const noexcept { return !_reply || _reply->isFinished(); }

void ReplyFinished::await_suspend(std::coroutine_handle<> waiting) {
  QObject::connect(
      _reply.data(), &QNetworkReply::finished, _reply.data(), [waiting] { waiting.resume(); },
      Qt::SingleShotConnection);
}

}  // namespace tamrix
