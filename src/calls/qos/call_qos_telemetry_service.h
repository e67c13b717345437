#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// The snapshot stream of a connected call: a snapshot every 2 s, at most 60 kept, uploaded in
// batches of up to 20 every 8 s, as soon as 20 wait, and once more when the call ends. A failed
// upload keeps its snapshots for the next one; one upload of a call runs at a time. One collector
// serves every call of the service: a call that ended keeps its own snapshots until its last
// upload is done, whichever call the collector runs for meanwhile.
class CallQosTelemetryService : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kCaptureInterval{2000};
  static constexpr std::chrono::milliseconds kFlushInterval{8000};
  static constexpr int kMaxBuffered = 60;
  static constexpr int kBatchSize = 20;

  // POST of `{"snapshots": [...]}` to the batch endpoint (8 s, retried on time-out, no re-auth).
  using Post = std::function<QCoro::Task<Json>(QString path, Json body)>;
  using Builder = std::function<Json()>;

  CallQosTelemetryService(Post post, Clock& clock, QObject* parent = nullptr);

  void start(const QString& callId, Builder builder);
  // Uploads what is buffered (one batch) when `flush`, else drops it.
  QCoro::Task<void> stop(bool flush = true);
  bool running() const { return _stream != nullptr; }
  // The running call's snapshots waiting for an upload.
  int buffered() const { return _stream ? int(_stream->buffer.size()) : 0; }
  // A batch upload is on its way, of the running call or of one that ended.
  bool uploading() const;
  const std::deque<Json>& buffer() const;

  // The capture time as the server reads it: local time, fractional seconds, no zone.
  static QString localIsoTimestamp(const QDateTime& utc);

Q_SIGNALS:
  // A batch upload ended, delivered or not.
  void uploadEnded();

private:
  // One call's snapshots and its upload in flight.
  struct Stream {
    QString callId;
    Builder builder;
    std::deque<Json> buffer;
    bool flushing = false;
  };

  void _captureSnapshot();
  QCoro::Task<void> _flush(QString reason);
  static QCoro::Task<void> _runFlush(QPointer<CallQosTelemetryService> self, std::shared_ptr<Stream> stream,
                                     QString reason);
  static QCoro::Task<void> _uploadEnded(QPointer<CallQosTelemetryService> self);
  void _stopTimers();

  Post _post;
  Clock& _clock;
  std::shared_ptr<Stream> _stream;                 // the running call's; none while stopped
  std::vector<std::shared_ptr<Stream>> _draining;  // ended calls whose last upload is under way
  ClockTimer* _captureTimer = nullptr;
  ClockTimer* _flushTimer = nullptr;
  LeveledLogger _log{QStringLiteral("CallQosTelemetryService")};
};

}  // namespace tamrix
