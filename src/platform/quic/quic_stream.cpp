/*
 * Gives coroutines a blocking-style view of one stream whose buffers live in a shared
 * `QuicStreamState`. Writes queue bytes on the connection and reads take them out of `recv`; both
 * then loop: look at the state, and if nothing is decided, sleep on the connection's wait list.
 * Wake-ups say only that something may have changed, so each round checks everything again. The
 * order of those checks decides which outcome wins when several hold at once.
 */
#include "platform/quic/quic_stream.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_exception.h"

#include <QDeadlineTimer>

namespace tamrix {
namespace {

// How much of a stream may be queued but unacknowledged before `writeAll` waits.
constexpr uint64_t kSendWindow = 4 * 1024 * 1024;

}  // namespace

// Shared by the copies of one `QuicStream`, so `handles` counts holds, not copies. It keeps the
// connection handle and the stream state alive together.
struct QuicStream::Hold {
  QuicConnectionHandle connection;
  std::shared_ptr<QuicStreamState> state;

  Hold(QuicConnectionHandle c, std::shared_ptr<QuicStreamState> s) : connection(std::move(c)), state(std::move(s)) {
    ++state->handles;
  }
  ~Hold() {
    // Another hold on the same state may remain; the connection hears of the release only from the
    // last one.
    if (--state->handles > 0) return;
    try {
      connection.connection()->streamHandleReleased(state);
    } catch (const QuicException&) {
      // The connection is gone already; nothing left to tell the peer.
    }
  }
};

QuicStream::QuicStream(const QuicConnectionHandle& connection, std::shared_ptr<QuicStreamState> state)
    : _hold(std::make_shared<Hold>(connection, std::move(state))) {}

int64_t QuicStream::id() const { return _hold ? _hold->state->id : -1; }
uint64_t QuicStream::bytesQueued() const { return _hold ? _hold->state->writeOffset : 0; }
uint64_t QuicStream::bytesAcknowledged() const { return _hold ? _hold->state->ackedOffset : 0; }

// The public calls are plain functions that pass a copy of the stream into a static coroutine. The
// coroutine frame thus owns a hold, and the caller's `QuicStream` may go away while the wait is
// still running.
QCoro::Task<void> QuicStream::writeAll(QByteArray data, std::chrono::milliseconds timeout) const {
  return _writeAll(*this, std::move(data), timeout);
}

QCoro::Task<void> QuicStream::finish(std::chrono::milliseconds timeout) const { return _finish(*this, timeout); }

QCoro::Task<void> QuicStream::writeAllAndFinish(QByteArray data, std::chrono::milliseconds timeout) const {
  return _writeAllAndFinish(*this, std::move(data), timeout);
}

QCoro::Task<std::optional<QByteArray>> QuicStream::read(qsizetype maxBytes, std::chrono::milliseconds timeout) const {
  return _read(*this, maxBytes, timeout);
}

void QuicStream::reset(uint64_t code) const {
  if (!_hold) throw QuicDisposedException(QStringLiteral("stream"));
  _hold->connection.connection()->resetStream(_hold->state, code);
}

void QuicStream::abandonRead() const {
  if (!_hold) return;
  // Held here: the woken read may let go of the other copies before `wake` returns.
  const std::shared_ptr<QuicStreamState> state = _hold->state;
  // Set before the wake, because the read resumes inside `wake` and looks at this flag first.
  state->readAbandoned = true;
  QuicConnection* c = nullptr;
  try {
    c = _hold->connection.connection();
  } catch (const QuicDisposedException&) {
    // The connection is closed with its endpoint; its close wakes the read, which finds the flag.
    return;
  }
  // Reads wait under the state's address as their tag, so a write or finish waiting on the same
  // connection sleeps on.
  c->waiters().wake(state.get());
}

QCoro::Task<void> QuicStream::_writeAll(QuicStream self, QByteArray data, std::chrono::milliseconds timeout) {
  if (!self._hold) throw QuicDisposedException(QStringLiteral("stream"));
  auto state = self._hold->state;
  // One deadline for the whole call: each later wait gets only the time that is left.
  QDeadlineTimer deadline(timeout);
  self._hold->connection.connection()->queueStreamData(state, std::move(data));
  while (true) {
    // Fetched anew each round, since the connection may have gone during the wait; `connection()`
    // then throws instead of leaving a stale pointer.
    QuicConnection* c = self._hold->connection.connection();
    c->rethrowIfClosed();
    if (state->sendShut) throw QuicStreamClosedException(QStringLiteral("stopped by peer"), state->stopSendingCode);
    // With 5 MiB queued and nothing acknowledged, this waits until 1 MiB is acknowledged. A
    // timeout ends only the wait; the bytes stay queued.
    if (state->unacknowledged() <= kSendWindow || state->closed) co_return;
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("stream write"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

QCoro::Task<void> QuicStream::_finish(QuicStream self, std::chrono::milliseconds timeout) {
  if (!self._hold) throw QuicDisposedException(QStringLiteral("stream"));
  auto state = self._hold->state;
  QDeadlineTimer deadline(timeout);
  self._hold->connection.connection()->queueStreamFin(state);
  while (true) {
    QuicConnection* c = self._hold->connection.connection();
    // Tested before the connection's error, so a FIN that went out counts as success even if the
    // connection closed afterwards. It means sent, not acknowledged.
    if (state->finSent || state->closed) co_return;
    c->rethrowIfClosed();
    if (state->sendShut) throw QuicStreamClosedException(QStringLiteral("stopped by peer"), state->stopSendingCode);
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("stream finish"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

QCoro::Task<void> QuicStream::_writeAllAndFinish(QuicStream self, QByteArray data, std::chrono::milliseconds timeout) {
  if (!self._hold) throw QuicDisposedException(QStringLiteral("stream"));
  self._hold->connection.connection()->queueStreamData(self._hold->state, std::move(data), true);
  // The FIN is queued already: what is left is the wait until it went out.
  auto finish = _finish(self, timeout);
  co_await finish;
}

QCoro::Task<std::optional<QByteArray>> QuicStream::_read(QuicStream self, qsizetype maxBytes,
                                                         std::chrono::milliseconds timeout) {
  if (!self._hold) throw QuicDisposedException(QStringLiteral("stream"));
  auto state = self._hold->state;
  QDeadlineTimer deadline(timeout);
  while (true) {
    // Comes before `connection()`, so an abandoned read reports the abandonment even when the
    // connection is already disposed.
    if (state->readAbandoned) throw QuicStreamClosedException(QStringLiteral("read abandoned"));
    QuicConnection* c = self._hold->connection.connection();
    // A reset wins over bytes still buffered, which are then not delivered. The test is for
    // presence, so a reset with code 0 counts too.
    if (state->resetCode) throw QuicStreamClosedException(QStringLiteral("reset by peer"), state->resetCode);
    if (state->readable() > 0) {
      // With 10000 bytes in `recv`, `recvPos` at 4000 and `maxBytes` 8192, this takes 6000 and
      // empties the buffer.
      const qsizetype n = std::min(maxBytes, state->readable());
      // A deep copy, so that the buffer stays unshared and keeps its capacity for the next bytes:
      // emptying it with `clear()` would give the memory back and make every refill fault in new pages.
      QByteArray piece(state->recv.constData() + state->recvPos, n);
      state->recvPos += n;
      if (state->recvPos == state->recv.size()) {
        state->recv.resize(0);
        state->recvPos = 0;
      } else if (state->recvPos > 1024 * 1024) {
        // A reader that never quite catches up does not reach the emptying branch, so the bytes
        // already read are dropped here once they exceed 1 MiB.
        state->recv.remove(0, state->recvPos);
        state->recvPos = 0;
      }
      c->consumed(state, n);
      co_return piece;
    }
    // Reached only with the buffer drained, so the end is reported after the last byte. It
    // precedes the close checks: a stream that arrived whole ends normally even if the connection
    // closed since.
    if (state->recvFin) co_return std::nullopt;
    c->rethrowIfClosed();
    if (state->closed) throw QuicStreamClosedException(QStringLiteral("closed before its end"));
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("stream read"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()), state.get());
  }
}

}  // namespace tamrix
