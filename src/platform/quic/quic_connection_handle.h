#pragma once

#include "platform/quic/quic_config.h"
#include "platform/quic/quic_stream.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QMetaType>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class QuicConnection;
class QuicEndpoint;

// A user's hold on a QUIC connection. Copies share one hold; `clone` makes another user of the
// same connection. When the last user lets go (destroyed or `release`), the connection is
// closed with CONNECTION_CLOSE code 0. A handle keeps its endpoint alive. Every operation on a
// released handle, or on a connection whose endpoint was disposed, throws `QuicDisposedException`.
class QuicConnectionHandle {
public:
  QuicConnectionHandle() = default;

  bool isNull() const { return !_user; }
  QuicConnectionHandle clone() const;
  void release() { _user.reset(); }

  // Opens a bidirectional stream, waiting at most `timeout` for the handshake and for stream
  // credit. Throws the connection's close error when it is closed.
  QCoro::Task<QuicStream> openBidirectionalStream(std::chrono::milliseconds timeout) const;
  // Waits for the next stream the peer opens.
  QCoro::Task<QuicStream> acceptStream(std::chrono::milliseconds timeout) const;

  bool sendDatagram(const QByteArray& payload) const;
  // The next datagram of the peer; throws the close error once closed, a time-out at `timeout`.
  QCoro::Task<QByteArray> readDatagram(std::chrono::milliseconds timeout) const;
  qsizetype maxDatagramSize() const;
  qsizetype datagramSendBufferSpace() const;
  // See `QuicConnection::setDatagramExpiry`.
  void setDatagramExpiry(std::function<int64_t()> nowMs, int64_t maxAgeMs) const;

  QuicConnectionStats stats() const;
  QString peerCertificateFingerprint() const;
  // The smoothed round-trip time, rounded to whole milliseconds.
  qint64 rttMillis() const;
  std::optional<QString> closeReason() const;
  bool isClosed() const;
  QString serverName() const;
  QString negotiatedAlpn() const;
  QHostAddress remoteAddress() const;
  quint16 remotePort() const;

  // Closes the connection for every user with an application error code.
  void close(uint64_t code = 0, const QString& reason = {}) const;

  // The connection, or throws `QuicDisposedException`.
  QuicConnection* connection() const;
  std::shared_ptr<QuicEndpoint> endpoint() const;

private:
  friend class QuicEndpoint;
  friend class QuicStream;
  struct User;
  QuicConnectionHandle(QuicConnection* connection, std::shared_ptr<QuicEndpoint> endpoint);

  static QCoro::Task<QuicStream> _open(QuicConnectionHandle self, std::chrono::milliseconds timeout);
  static QCoro::Task<QuicStream> _accept(QuicConnectionHandle self, std::chrono::milliseconds timeout);
  static QCoro::Task<QByteArray> _readDatagram(QuicConnectionHandle self, std::chrono::milliseconds timeout);

  std::shared_ptr<User> _user;
};

}  // namespace tamrix

Q_DECLARE_METATYPE(tamrix::QuicConnectionHandle)
