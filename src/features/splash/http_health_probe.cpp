#include "features/splash/http_health_probe.h"

#include "core/clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <coroutine>
#include <memory>

namespace tamrix {

namespace {

struct ProbeState {
  bool finished = false;
  HealthProbeResult result;
  std::coroutine_handle<> waiter;

  void finish(HealthProbeResult r) {
    if (finished) return;
    finished = true;
    result = std::move(r);
    if (auto h = waiter) {
      waiter = nullptr;
      // Resumed from the event loop, not from inside the reply's own signal.
      QTimer::singleShot(0, [h] { h.resume(); });
    }
  }
};

// Owns nothing (GCC 12 may destroy an awaited temporary twice).
struct ProbeAwaiter {
  ProbeState* state;
  bool await_ready() const noexcept { return state->finished; }
  void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
  void await_resume() const noexcept {}
};

bool isSocketError(QNetworkReply::NetworkError error) {
  return error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError;
}

}  // namespace

QCoro::Task<HealthProbeResult> HttpHealthProbe::probe(QString url, std::chrono::milliseconds limit) {
  auto state = std::make_shared<ProbeState>();
  // A client per ping, closed in every case when this function ends.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(int(limit.count()) + 1000);  // a backstop of the clock's limit
  QNetworkReply* reply = network->get(request);

  ClockTimer* timer = _clock.createTimer(nullptr);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, timer, [state] {
    state->finish({HealthProbeResult::Outcome::timedOut, 0, QString()});
  });
  timer->start(limit);

  auto onHead = [state, reply] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) state->finish({HealthProbeResult::Outcome::answered, status.toInt(), QString()});
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, onHead);
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, onHead] {
    onHead();
    if (state->finished) return;
    const auto error = reply->error();
    if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
      state->finish({HealthProbeResult::Outcome::timedOut, 0, QString()});
    else if (isSocketError(error))
      state->finish({HealthProbeResult::Outcome::networkError, 0, reply->errorString()});
    else
      state->finish({HealthProbeResult::Outcome::otherError, 0, reply->errorString()});
  });

  co_await ProbeAwaiter{state.get()};
  timer->stop();
  timer->deleteLater();
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  reply->abort();
  reply->deleteLater();
  network.release()->deleteLater();
  co_return state->result;
}

}  // namespace tamrix
