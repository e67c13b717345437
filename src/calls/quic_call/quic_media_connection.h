#pragma once

#include "logging/leveled_logger.h"
#include "platform/quic/quic_connection_handle.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;

// The connection of a call's QUIC media and its three clones: one each for sending, reading and
// the capability queries, so the three never wait on one another. It learns the connection's
// datagram limits (a bootstrap at the start, a refresh now and then) and drops a clone that failed;
// the next operation that needs one clones it anew. A clone of a connection whose endpoint went
// away fails as disposed: that is nothing to report.
class QuicMediaConnection : public QObject {
public:
  static constexpr std::chrono::milliseconds kBootstrapFirstWait{300};
  static constexpr std::chrono::milliseconds kBootstrapRetryWait{500};
  static constexpr int kBootstrapAttempts = 16;
  static constexpr std::chrono::milliseconds kCapabilityRefreshInterval{5000};
  // How long media may wait to leave, in the send queues and in the connection: older audio is
  // dropped (oldest first), and video a whole frame at a time, oldest frame first.
  static constexpr int64_t kSendMaxAgeUs = 200'000;

  // `datagramsArrived`: the read clone's connection took datagrams in (a queued call).
  QuicMediaConnection(Clock& clock, std::function<void()> datagramsArrived, QObject* parent = nullptr);

  // Stores the connection and drops the three clones; a null handle means no connection.
  void set(QuicConnectionHandle connection);
  bool hasConnection() const { return !_connection.isNull(); }
  // The smoothed round trip in ms; 0 without a connection or once it closed.
  qint64 rttMs() const { return _connection.isNull() || _connection.isClosed() ? 0 : _connection.rttMillis(); }

  // The start's reset: nothing learnt yet.
  void resetForStart();
  void dropHandles();
  // The next refresh runs whenever it is asked for.
  void forgetRefresh() { _lastCapabilityRefreshMs.reset(); }
  // Clones what is missing; a failure drops them all.
  void ensureHandles(bool logSnapshot);
  // Learns the limits again, at most every 5 s unless `logSnapshot`.
  void refreshCapabilities(bool logSnapshot);
  // 300 ms, then up to sixteen refreshes 500 ms apart until the limits are known.
  QCoro::Task<void> bootstrap();
  bool capabilitiesLearned() const { return _maxDatagramSize >= 1 && _sendBufferSpace >= 0; }

  const QuicConnectionHandle& sendHandle() const { return _sendHandle; }
  const QuicConnectionHandle& readHandle() const { return _readHandle; }
  // A read that failed costs the read clone; a disposed one costs the other two as well.
  void dropAfterReadFailure(bool disposed);
  // A send that failed costs the send and capability clones, which are made and queried anew.
  void renewAfterSendFailure();

  int maxDatagramSize() const { return _maxDatagramSize; }
  int sendBufferSpace() const { return _sendBufferSpace; }
  int capabilityErrors() const { return _capabilityErrors; }

  static bool isDisposedError(const std::exception_ptr& error);

private:
  static QCoro::Task<void> _bootstrap(QPointer<QuicMediaConnection> self);
  void _dropCapabilityHandle();

  Clock& _clock;
  std::function<void()> _datagramsArrived;
  LeveledLogger _log{QStringLiteral("QuicMediaService")};

  QuicConnectionHandle _connection;
  QuicConnectionHandle _sendHandle;
  QuicConnectionHandle _readHandle;
  QMetaObject::Connection _readWake;
  QuicConnectionHandle _capabilityHandle;
  // Handles are told apart in the capability log by the number of the clone that made them.
  int _handleSerial = 0;
  int _connectionSerial = 0;
  int _capabilitySerial = 0;
  std::optional<int64_t> _lastCapabilityRefreshMs;
  int _maxDatagramSize = -1;
  int _sendBufferSpace = -1;
  int _capabilityErrors = 0;
};

}  // namespace tamrix
