#include "features/splash/http_health_probe.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace tamrix {

namespace {

bool isSocketError(QNetworkReply::NetworkError error) {
  return error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError;
}

}  // namespace

QCoro::Task<HealthProbeResult> HttpHealthProbe::probe(QString url, std::chrono::milliseconds limit) {
  // Released by the first of the head, the reply's end and the limit; the waiter goes on from
  // the event loop, not from inside the reply's own signal.
  auto state = std::make_shared<OneShotLatch<HealthProbeResult>>(LatchResumption::fromEventLoop);
  // A client per ping, closed in every case when this function ends.
  auto network = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request{QUrl(url)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(int(limit.count()) + 1000);  // a backstop of the clock's limit
  QNetworkReply* reply = network->get(request);

  ClockTimer* timer = _clock.createTimer(nullptr);
  timer->setSingleShot(true);
  QObject::connect(timer, &ClockTimer::timeout, timer, [state] {
    state->release({HealthProbeResult::Outcome::timedOut, 0, QString()});
  });
  timer->start(limit);

  auto onHead = [state, reply] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) state->release({HealthProbeResult::Outcome::answered, status.toInt(), QString()});
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, onHead);
  QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, onHead] {
    onHead();
    if (state->isReleased()) return;
    const auto error = reply->error();
    if (error == QNetworkReply::TimeoutError || error == QNetworkReply::OperationCanceledError)
      state->release({HealthProbeResult::Outcome::timedOut, 0, QString()});
    else if (isSocketError(error))
      state->release({HealthProbeResult::Outcome::networkError, 0, reply->errorString()});
    else
      state->release({HealthProbeResult::Outcome::otherError, 0, reply->errorString()});
  });

  co_await state->wait();
  timer->stop();
  timer->deleteLater();
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  reply->abort();
  reply->deleteLater();
  network.release()->deleteLater();
  co_return state->outcome();
}

}  // namespace tamrix
