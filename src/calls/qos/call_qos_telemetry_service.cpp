#include "calls/qos/call_qos_telemetry_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "services/api/api_service.h"

#include <QPointer>

#include <memory>

namespace tamrix {

CallQosTelemetryService::CallQosTelemetryService(Post post, Clock& clock, QObject* parent)
    : QObject(parent), _post(std::move(post)), _clock(clock) {}

QString CallQosTelemetryService::localIsoTimestamp(const QDateTime& utc) {
  return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

void CallQosTelemetryService::start(const QString& callId, Builder builder) {
  if (_running && _callId == callId) return;
  // A collector still running for an earlier call drops what that call left.
  stop(false);
  _callId = callId;
  _builder = std::move(builder);
  _running = true;
  _captureSnapshot();
  _captureTimer = _clock.createTimer(this);
  _captureTimer->setSingleShot(false);
  connect(_captureTimer, &ClockTimer::timeout, this, [this] { _captureSnapshot(); });
  _captureTimer->start(kCaptureInterval);
  _flushTimer = _clock.createTimer(this);
  _flushTimer->setSingleShot(false);
  connect(_flushTimer, &ClockTimer::timeout, this, [this] { _flush(QStringLiteral("timer")); });
  _flushTimer->start(kFlushInterval);
  _log.info(QStringLiteral("📶 QoS snapshots collector started callId=") + callId);
}

void CallQosTelemetryService::_stopTimers() {
  for (ClockTimer** timer : {&_captureTimer, &_flushTimer}) {
    if (!*timer) continue;
    (*timer)->stop();
    (*timer)->deleteLater();
    *timer = nullptr;
  }
}

QCoro::Task<void> CallQosTelemetryService::stop(bool flush) {
  if (!_running && !_captureTimer && !_flushTimer) co_return;
  QPointer<CallQosTelemetryService> self(this);
  _running = false;
  _stopTimers();
  if (flush) {
    // The last batch goes after the one on its way, so what the call left is not lost to it.
    if (_flushing) {
      // Ends with the upload, or with this service: gone, it never tells of the upload again.
      auto ended = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
      auto* waiting = new QObject(this);
      QObject::connect(this, &CallQosTelemetryService::uploadEnded, waiting, [ended] { ended->release(); });
      QObject::connect(waiting, &QObject::destroyed, [ended] { ended->release(); });
      co_await ended->wait();
      if (!self) co_return;
      delete waiting;
    }
    co_await _flush(QStringLiteral("stop"));
    if (!self) co_return;
  } else {
    _buffer.clear();
  }
  _callId.reset();
  _builder = nullptr;
  _log.info(QStringLiteral("📶 QoS snapshots collector stopped"));
}

void CallQosTelemetryService::_captureSnapshot() {
  if (!_running || !_builder) return;
  try {
    Json snapshot = _builder();
    if (!snapshot.is_object()) snapshot = Json::object();
    if (!snapshot.contains("ts") || snapshot["ts"].is_null())
      snapshot["ts"] = toStd(localIsoTimestamp(_clock.nowUtc()));
    _buffer.push_back(std::move(snapshot));
    while (int(_buffer.size()) > kMaxBuffered) _buffer.pop_front();
    if (int(_buffer.size()) >= kBatchSize) _flush(QStringLiteral("batch_full"));
  } catch (...) {
    _log.warning(QStringLiteral("QoS snapshot capture failed"), exceptionMessage(std::current_exception(), {}));
  }
}

QCoro::Task<void> CallQosTelemetryService::_flush(QString reason) {
  return _runFlush(QPointer<CallQosTelemetryService>(this), std::move(reason));
}

QCoro::Task<void> CallQosTelemetryService::_runFlush(QPointer<CallQosTelemetryService> self, QString reason) {
  if (!self || self->_flushing || self->_buffer.empty() || !self->_callId || !self->_post) co_return;
  self->_flushing = true;
  const int count = std::min(int(self->_buffer.size()), kBatchSize);
  Json snapshots = Json::array();
  for (int i = 0; i < count; ++i) snapshots.push_back(self->_buffer[size_t(i)]);
  QString failure;
  try {
    const QString path =
        QStringLiteral("/calls/%1/qos-metrics-batch").arg(ApiService::requirePathSegment(*self->_callId));
    Json body = Json::object();
    body["snapshots"] = std::move(snapshots);
    co_await self->_post(path, std::move(body));
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
  }
  if (!self) co_return;
  self->_flushing = false;
  Q_EMIT self->uploadEnded();
  if (!failure.isEmpty()) {
    self->_log.warning(QStringLiteral("QoS snapshots flush failed count=%1 reason=%2").arg(count).arg(reason), failure);
    co_return;
  }
  for (int i = 0; i < count && !self->_buffer.empty(); ++i) self->_buffer.pop_front();
  self->_log.fine(QStringLiteral("QoS snapshots flushed count=%1 reason=%2 pending=%3")
                      .arg(count)
                      .arg(reason)
                      .arg(self->_buffer.size()));
}

}  // namespace tamrix
