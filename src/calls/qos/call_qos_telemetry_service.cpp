/*
 * Samples a call's state through a builder callback, buffers the samples and posts them in
 * batches. A capture timer and a flush timer drive it, and both lead to _runFlush, whose flushing
 * flag admits one upload per stream. Each call's data sits in a shared Stream, so an upload
 * coroutine keeps working on its own call's buffer after stop has detached it or start has
 * installed another. Coroutines that outlast a suspension hold a QPointer to the service and test
 * it before touching members again.
 */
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

bool CallQosTelemetryService::uploading() const {
  if (_stream && _stream->flushing) return true;
  for (const std::shared_ptr<Stream>& stream : _draining)
    if (stream->flushing) return true;
  return false;
}

// The static empty deque lets a reference be returned while stopped. A reference to a live buffer
// must not be kept past stop.
const std::deque<Json>& CallQosTelemetryService::buffer() const {
  static const std::deque<Json> none;
  return _stream ? _stream->buffer : none;
}

void CallQosTelemetryService::start(const QString& callId, Builder builder) {
  // A repeated start for the same call changes nothing; the new builder is dropped and the old one
  // stays in use.
  if (_stream && _stream->callId == callId) return;
  // A collector still running for an earlier call drops what that call left.
  stop(false);
  _stream = std::make_shared<Stream>();
  _stream->callId = callId;
  _stream->builder = std::move(builder);
  // Takes the first snapshot at once, so a call shorter than one capture interval still has
  // something to upload.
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
  // Iterates over the addresses of the members so that the loop can null them. deleteLater is used
  // because this may run from within a timer's own timeout.
  for (ClockTimer** timer : {&_captureTimer, &_flushTimer}) {
    if (!*timer) continue;
    (*timer)->stop();
    (*timer)->deleteLater();
    *timer = nullptr;
  }
}

QCoro::Task<void> CallQosTelemetryService::_uploadEnded(QPointer<CallQosTelemetryService> self) {
  if (!self) co_return;
  // Ends with an upload, or with this service: gone, it never tells of the upload again.
  auto ended = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  // A child of the service, so it is destroyed along with it. That fires destroyed and releases
  // the latch, and the waiting coroutine is not left suspended for good.
  auto* waiting = new QObject(self.data());
  QObject::connect(self.data(), &CallQosTelemetryService::uploadEnded, waiting, [ended] { ended->release(); });
  QObject::connect(waiting, &QObject::destroyed, [ended] { ended->release(); });
  co_await ended->wait();
  if (self) delete waiting;
}

QCoro::Task<void> CallQosTelemetryService::stop(bool flush) {
  // The call's snapshots leave the collector now: a call started meanwhile has its own.
  std::shared_ptr<Stream> stream = std::move(_stream);
  _stream.reset();
  _stopTimers();
  if (!stream) co_return;
  QPointer<CallQosTelemetryService> self(this);
  if (flush) {
    _draining.push_back(stream);
    // The last batch goes after the one on its way, so what the call left is not lost to it.
    while (stream->flushing) {
      // uploadEnded does not say whose upload ended, so the loop tests this stream's flag again
      // after each wake-up.
      co_await _uploadEnded(self);
      if (!self) co_return;
    }
    co_await _runFlush(self, stream, QStringLiteral("stop"));
    if (!self) co_return;
    std::erase(_draining, stream);
  }
  // Drops what the single last batch did not carry: with 45 waiting, 20 are sent and 25 go here. A
  // last batch that failed is dropped as well.
  stream->buffer.clear();
  _log.info(QStringLiteral("📶 QoS snapshots collector stopped"));
}

void CallQosTelemetryService::_captureSnapshot() {
  if (!_stream || !_stream->builder) return;
  try {
    Json snapshot = _stream->builder();
    if (!snapshot.is_object()) snapshot = Json::object();
    if (!snapshot.contains("ts") || snapshot["ts"].is_null())
      snapshot["ts"] = toStd(localIsoTimestamp(_clock.nowUtc()));
    _stream->buffer.push_back(std::move(snapshot));
    while (int(_stream->buffer.size()) > kMaxBuffered) _stream->buffer.pop_front();
    // After failed uploads the buffer can stay at 20 or more, and then each capture, every 2 s,
    // tries again without waiting for the 8 s timer.
    if (int(_stream->buffer.size()) >= kBatchSize) _flush(QStringLiteral("batch_full"));
  } catch (...) {
    _log.warning(QStringLiteral("QoS snapshot capture failed"), exceptionMessage(std::current_exception(), {}));
  }
}

QCoro::Task<void> CallQosTelemetryService::_flush(QString reason) {
  return _runFlush(QPointer<CallQosTelemetryService>(this), _stream, std::move(reason));
}

QCoro::Task<void> CallQosTelemetryService::_runFlush(QPointer<CallQosTelemetryService> self,
                                                     std::shared_ptr<Stream> stream, QString reason) {
  // Without a post function nothing is sent, and the buffer simply stays at its limit of 60.
  if (!self || !stream || stream->flushing || stream->buffer.empty() || !self->_post) co_return;
  stream->flushing = true;
  const int count = std::min(int(stream->buffer.size()), kBatchSize);
  Json snapshots = Json::array();
  // Copied, not moved, so that a failed upload finds the buffer intact for the next attempt.
  for (int i = 0; i < count; ++i) snapshots.push_back(stream->buffer[size_t(i)]);
  QString failure;
  try {
    const QString path =
        QStringLiteral("/calls/%1/qos-metrics-batch").arg(ApiService::requirePathSegment(stream->callId));
    Json body = Json::object();
    body["snapshots"] = std::move(snapshots);
    co_await self->_post(path, std::move(body));
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
  }
  // Cleared before the test of self: the stream is held by this coroutine and remains valid even
  // when the service is gone.
  stream->flushing = false;
  if (!self) co_return;
  // Slots called directly from here still see the batch in buffer(), since it is removed further
  // down.
  Q_EMIT self->uploadEnded();
  // The text doubles as the result flag: empty means delivered.
  if (!failure.isEmpty()) {
    self->_log.warning(QStringLiteral("QoS snapshots flush failed count=%1 reason=%2").arg(count).arg(reason), failure);
    co_return;
  }
  for (int i = 0; i < count && !stream->buffer.empty(); ++i) stream->buffer.pop_front();
  self->_log.fine(QStringLiteral("QoS snapshots flushed count=%1 reason=%2 pending=%3")
                      .arg(count)
                      .arg(reason)
                      .arg(stream->buffer.size()));
}

}  // namespace tamrix
