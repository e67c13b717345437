/*
 * Keeps a call's QUIC connection with its send, read and capability clones, and learns how large a
 * datagram may be and how much send buffer is free. ensureHandles makes the clones that are
 * missing, refreshCapabilities calls it and then queries the limits, and bootstrap repeats the
 * refresh until both are known. A limit of -1 means not learned. When an operation fails, the
 * clones involved are released, and losing the capability clone this way also clears the refresh
 * time, so the next refresh is not held back by the interval.
 */
#include "calls/quic_call/quic_media_connection.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"

#include <limits>

namespace tamrix {

namespace {

QString connectionBoolText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

QString connectionErrorText(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// Capability warnings: the first five, then every twentieth.
bool capabilityWarningDue(int count) { return count <= 5 || count % 20 == 0; }

}  // namespace

QuicMediaConnection::QuicMediaConnection(Clock& clock, std::function<void()> datagramsArrived, QObject* parent)
    : QObject(parent), _clock(clock), _datagramsArrived(std::move(datagramsArrived)) {}

// The type is tested first; any other exception still counts as disposed if its message contains
// that name. The pointer must not be null, since rethrowing a null one is undefined.
bool QuicMediaConnection::isDisposedError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const QuicDisposedException&) {
    return true;
  } catch (...) {
  }
  return connectionErrorText(error).contains(QLatin1String("QuicDisposedError"));
}

void QuicMediaConnection::set(QuicConnectionHandle connection) {
  _connection = std::move(connection);
  // One counter numbers connections and capability clones. The first connection gets 1, its
  // capability clone 2, and a clone made after a failure 3, so the log then shows capHandle=#3
  // connHandle=#1. The limits learned earlier stay until resetForStart or a refresh.
  _connectionSerial = _connection.isNull() ? 0 : ++_handleSerial;
  dropHandles();
  _lastCapabilityRefreshMs.reset();
}

void QuicMediaConnection::resetForStart() {
  _maxDatagramSize = -1;
  // The start value is -1 and not 0, because 0 is a valid answer here: a full buffer still counts
  // as learned.
  _sendBufferSpace = -1;
  _capabilityErrors = 0;
  _lastCapabilityRefreshMs.reset();
}

void QuicMediaConnection::dropHandles() {
  _sendHandle.release();
  _readHandle.release();
  // Without this the old connection would go on waking the reader after its clone was given up.
  QObject::disconnect(_readWake);
  _dropCapabilityHandle();
}

void QuicMediaConnection::_dropCapabilityHandle() {
  _capabilityHandle.release();
  _capabilitySerial = 0;
}

void QuicMediaConnection::dropAfterReadFailure(bool disposed) {
  // The wake connection stays for now; ensureHandles disconnects it before wiring the new read
  // clone, so wakes do not pile up.
  _readHandle.release();
  if (!disposed) return;
  _sendHandle.release();
  _dropCapabilityHandle();
  _lastCapabilityRefreshMs.reset();
}

void QuicMediaConnection::renewAfterSendFailure() {
  // The read clone is kept, so a failed send does not interrupt reading.
  _sendHandle.release();
  _dropCapabilityHandle();
  _lastCapabilityRefreshMs.reset();
  // Clones the dropped handles anew and learns the limits again.
  refreshCapabilities(true);
}

void QuicMediaConnection::ensureHandles(bool logSnapshot) {
  if (_connection.isNull()) return;
  // With all three clones present this costs only the checks, so it can be called before each
  // operation.
  if (!_sendHandle.isNull() && !_readHandle.isNull() && !_capabilityHandle.isNull()) return;
  try {
    if (_sendHandle.isNull()) {
      _sendHandle = _connection.clone();
      // A stalled path must not turn into late audio: what waited in the connection longer than
      // the media may wait is dropped there, by this call's clock.
      QPointer<QuicMediaConnection> self(this);
      // The age limit is 200000 / 1000 = 200 ms, the unit of monotonicMs. The clone may outlive
      // this object, hence the QPointer; once it is null the lambda gives a time far in the past,
      // halved so that subtracting from it has room before int64 overflows.
      _sendHandle.setDatagramExpiry(
          [self]() -> int64_t { return self ? self->_clock.monotonicMs() : std::numeric_limits<int64_t>::min() / 2; },
          kSendMaxAgeUs / 1000);
    }
    if (_readHandle.isNull()) {
      _readHandle = _connection.clone();
      // A frame is read as its datagrams arrive, not at the next poll, which only picks up what
      // one pass left over: waiting for the tick held every video frame up to 8 ms. Only once the
      // read loop runs: what comes while the start still sets up playback waits for it.
      QObject::disconnect(_readWake);
      if (QuicConnection* connection = _readHandle.connection())
        _readWake = connect(
            connection, &QuicConnection::datagramReceived, this,
            [this] {
              if (_datagramsArrived) _datagramsArrived();
            },
            Qt::QueuedConnection);
    }
    if (_capabilityHandle.isNull()) {
      _capabilityHandle = _connection.clone();
      // A new number for each clone lets the log show that the capability handle was replaced.
      _capabilitySerial = ++_handleSerial;
    }
    if (logSnapshot) _log.info(QStringLiteral("Prepared dedicated QUIC datagram handles"));
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (!isDisposedError(failure)) {
      _log.warning(QStringLiteral("QUIC _ensureDatagramHandles failed: %1 (send=%2 read=%3 cap=%4)")
                       .arg(connectionErrorText(failure), connectionBoolText(!_sendHandle.isNull()),
                            connectionBoolText(!_readHandle.isNull()),
                            connectionBoolText(!_capabilityHandle.isNull())));
    }
    // Comes after the warning, which reports the clones that existed when the failure struck.
    // Clones that did succeed are dropped as well, so the next call starts from none.
    dropHandles();
    _lastCapabilityRefreshMs.reset();
  }
}

void QuicMediaConnection::refreshCapabilities(bool logSnapshot) {
  if (_connection.isNull()) return;
  const int64_t now = _clock.monotonicMs();
  // After a refresh at 10000 ms a plain call at 14999 returns here and one at 15000 goes on. With
  // logSnapshot the interval is ignored.
  if (!logSnapshot && _lastCapabilityRefreshMs && now - *_lastCapabilityRefreshMs < kCapabilityRefreshInterval.count())
    return;
  // Set before the queries and cleared again in the failure path, so only a refresh that did not
  // throw holds back the next one.
  _lastCapabilityRefreshMs = now;
  try {
    ensureHandles(false);
    // ensureHandles swallows its own failures, so a missing clone is turned into an exception here
    // and handled like a failed query.
    if (_capabilityHandle.isNull()) throw QuicException(QStringLiteral("QUIC capability handle is not ready"));
    // Our transport answers 0 while datagrams are not usable yet (handshake, or a peer that takes
    // none): that is "not learned".
    const qsizetype size = _capabilityHandle.maxDatagramSize();
    _maxDatagramSize = size > 0 ? int(size) : -1;
    _sendBufferSpace = int(_capabilityHandle.datagramSendBufferSpace());
    // The clone gave no usable size, so the original connection is asked as well. If that has none
    // either, the size stays -1 without counting as an error.
    if (_maxDatagramSize < 1) {
      const qsizetype again = _connection.maxDatagramSize();
      if (again > 0) {
        _maxDatagramSize = int(again);
        _log.info(QStringLiteral("Datagram size recovered via original handle: %1").arg(_maxDatagramSize));
      }
    }
    if (logSnapshot) {
      _log.info(QStringLiteral("Datagram capabilities: maxDatagramSize=%1 sendBufferSpace=%2 capHandle=#%3 "
                               "connHandle=#%4")
                    .arg(_maxDatagramSize)
                    .arg(_sendBufferSpace)
                    .arg(_capabilitySerial)
                    .arg(_connectionSerial));
    }
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    ++_capabilityErrors;
    _dropCapabilityHandle();
    _lastCapabilityRefreshMs.reset();
    // A disposed endpoint makes the other two clones useless too. It is counted, but no warning is
    // written.
    if (isDisposedError(failure)) {
      _sendHandle.release();
      _readHandle.release();
      return;
    }
    // Failures of the quiet periodic refresh are counted but not logged; the count still decides
    // which later warnings are due.
    if (logSnapshot && capabilityWarningDue(_capabilityErrors)) {
      _log.warning(
          QStringLiteral("Datagram capability refresh failed: %1 (errors=%2, conn=%3, capConn=%4)")
              .arg(connectionErrorText(failure))
              .arg(_capabilityErrors)
              .arg(connectionBoolText(!_connection.isNull()), connectionBoolText(!_capabilityHandle.isNull())));
    }
  }
}

QCoro::Task<void> QuicMediaConnection::bootstrap() { return _bootstrap(QPointer<QuicMediaConnection>(this)); }

// Attempt n comes 300 + (n - 1) * 500 ms after the start, so the sixteenth runs at about 7800 ms.
// The object may be destroyed during a wait, so self is checked after each one.
QCoro::Task<void> QuicMediaConnection::_bootstrap(QPointer<QuicMediaConnection> self) {
  Clock& clock = self->_clock;
  co_await clock.sleep(kBootstrapFirstWait);
  if (!self) co_return;
  for (int attempt = 1; attempt <= kBootstrapAttempts; ++attempt) {
    // Without a connection this returns at once and the loop keeps waiting, so a connection set in
    // the meantime is picked up by a later attempt.
    self->refreshCapabilities(true);
    if (self->_maxDatagramSize > 0 && self->_sendBufferSpace >= 0) {
      self->_log.info(QStringLiteral("Datagram bootstrap OK at attempt %1/%2 (max=%3 buffer=%4)")
                          .arg(attempt)
                          .arg(kBootstrapAttempts)
                          .arg(self->_maxDatagramSize)
                          .arg(self->_sendBufferSpace));
      co_return;
    }
    // Leaves before another wait that no attempt would follow.
    if (attempt == kBootstrapAttempts) break;
    co_await clock.sleep(kBootstrapRetryWait);
    if (!self) co_return;
  }
  self->_log.warning(
      QStringLiteral("Datagram capabilities not ready after bootstrap (max=%1 buffer=%2 errors=%3 "
                     "conn=%4 capConn=%5)")
          .arg(self->_maxDatagramSize)
          .arg(self->_sendBufferSpace)
          .arg(self->_capabilityErrors)
          .arg(connectionBoolText(!self->_connection.isNull()), connectionBoolText(!self->_capabilityHandle.isNull())));
}

}  // namespace tamrix
