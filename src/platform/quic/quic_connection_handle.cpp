/*
 * Gives application code a counted hold on a connection and coroutines that wait on it. Calls
 * reach the connection through `connection()`, which throws once the endpoint is disposed or the
 * connection object is gone. Opening, accepting and reading a datagram share one loop: try, throw
 * if closed or out of time, sleep on the connection's wait list, try again. A wake is only a hint,
 * as another waiter may have taken what arrived.
 */
#include "platform/quic/quic_connection_handle.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"

#include <QDeadlineTimer>

namespace tamrix {

// One entry in the connection's user count, released when the last `shared_ptr` to it goes. The
// endpoint is held too, and as a member it outlives the destructor's body, so `releaseUser` can
// still send its close through it.
struct QuicConnectionHandle::User {
  // The connection is a QObject child of its endpoint and can be deleted before this object; the
  // pointer then reads null and the release is skipped.
  QPointer<QuicConnection> connection;
  std::shared_ptr<QuicEndpoint> endpoint;

  User(QuicConnection* c, std::shared_ptr<QuicEndpoint> e) : connection(c), endpoint(std::move(e)) {
    if (connection) connection->addUser();
  }
  ~User() {
    if (connection) connection->releaseUser();
  }
};

QuicConnectionHandle::QuicConnectionHandle(QuicConnection* connection, std::shared_ptr<QuicEndpoint> endpoint)
    : _user(std::make_shared<User>(connection, std::move(endpoint))) {}

// Makes a `User` of its own, so the clone counts separately: the connection stays open until both
// are gone. Throws when the connection is no longer there.
QuicConnectionHandle QuicConnectionHandle::clone() const { return QuicConnectionHandle(connection(), _user->endpoint); }

// A closed connection that still exists passes here; callers check for the close themselves. The
// raw pointer must not be kept across a `co_await`, as the connection may be deleted meanwhile,
// which is why the loops below fetch it on each pass.
QuicConnection* QuicConnectionHandle::connection() const {
  if (!_user || !_user->connection || !_user->endpoint || _user->endpoint->isDisposed()) {
    throw QuicDisposedException(QStringLiteral("connection"));
  }
  return _user->connection;
}

std::shared_ptr<QuicEndpoint> QuicConnectionHandle::endpoint() const {
  // Called only for its throw, so that a disposed endpoint is not handed out.
  connection();
  return _user->endpoint;
}

QCoro::Task<QuicStream> QuicConnectionHandle::openBidirectionalStream(std::chrono::milliseconds timeout) const {
  // The coroutine gets a copy of the handle in its own frame, so the caller's handle may go away
  // while it waits and the connection keeps its user.
  return _open(*this, timeout);
}

QCoro::Task<QuicStream> QuicConnectionHandle::acceptStream(std::chrono::milliseconds timeout) const {
  return _accept(*this, timeout);
}

QCoro::Task<QuicStream> QuicConnectionHandle::_open(QuicConnectionHandle self, std::chrono::milliseconds timeout) {
  // The deadline covers all passes together: with 5000 ms given and a wake after 1200 ms, the next
  // wait lasts at most 3800 ms.
  QDeadlineTimer deadline(timeout);
  while (true) {
    // No check for a close is needed in this loop, because `tryOpenBidiStream` rethrows it.
    QuicConnection* c = self.connection();
    // Declared outside the condition: GCC 12 mishandles condition variables in coroutines.
    std::shared_ptr<QuicStreamState> state = c->tryOpenBidiStream();
    if (state) {
      QuicStream stream(self, std::move(state));
      co_return stream;
    }
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("stream open"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

QCoro::Task<QuicStream> QuicConnectionHandle::_accept(QuicConnectionHandle self, std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (true) {
    QuicConnection* c = self.connection();
    // Taken before the check for a close, so streams that the peer opened before the connection
    // ended are still handed out.
    std::shared_ptr<QuicStreamState> state = c->takeIncomingStream();
    if (state) {
      QuicStream stream(self, std::move(state));
      co_return stream;
    }
    c->rethrowIfClosed();
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("stream accept"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

bool QuicConnectionHandle::sendDatagram(const QByteArray& payload) const { return connection()->sendDatagram(payload); }

QCoro::Task<QByteArray> QuicConnectionHandle::readDatagram(std::chrono::milliseconds timeout) const {
  return _readDatagram(*this, timeout);
}

QCoro::Task<QByteArray> QuicConnectionHandle::_readDatagram(QuicConnectionHandle self,
                                                            std::chrono::milliseconds timeout) {
  QDeadlineTimer deadline(timeout);
  while (true) {
    QuicConnection* c = self.connection();
    // The same order as in `_accept`: datagrams already received are delivered first, and only an
    // empty queue lets the close show.
    std::optional<QByteArray> datagram = c->takeDatagram();
    if (datagram) {
      QByteArray payload = *datagram;
      co_return payload;
    }
    c->rethrowIfClosed();
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("datagram read"));
    co_await c->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

qsizetype QuicConnectionHandle::maxDatagramSize() const { return connection()->maxDatagramSize(); }
qsizetype QuicConnectionHandle::datagramSendBufferSpace() const { return connection()->datagramSendBufferSpace(); }
void QuicConnectionHandle::setDatagramExpiry(std::function<int64_t()> nowMs, int64_t maxAgeMs) const {
  connection()->setDatagramExpiry(std::move(nowMs), maxAgeMs);
}
QuicConnectionStats QuicConnectionHandle::stats() const { return connection()->stats(); }
QString QuicConnectionHandle::peerCertificateFingerprint() const { return connection()->peerCertificateFingerprint(); }
// Rounds to the nearest millisecond, a tie going to the even one: 1500 µs gives 2, and so does
// 2500 µs. A round trip under half a millisecond gives 0.
qint64 QuicConnectionHandle::rttMillis() const {
  return std::chrono::round<std::chrono::milliseconds>(connection()->stats().smoothedRtt).count();
}
std::optional<QString> QuicConnectionHandle::closeReason() const { return connection()->closeReason(); }
// Tells of a close only while the connection object exists; after that it throws
// `QuicDisposedException` instead of returning true.
bool QuicConnectionHandle::isClosed() const { return connection()->isClosed(); }
QString QuicConnectionHandle::serverName() const { return connection()->serverName(); }
QString QuicConnectionHandle::negotiatedAlpn() const { return connection()->negotiatedAlpn(); }
QHostAddress QuicConnectionHandle::remoteAddress() const { return connection()->remoteAddress(); }
quint16 QuicConnectionHandle::remotePort() const { return connection()->remotePort(); }
// Ends the connection for all its users, clones included, not just for this handle.
void QuicConnectionHandle::close(uint64_t code, const QString& reason) const { connection()->close(code, reason); }

}  // namespace tamrix
