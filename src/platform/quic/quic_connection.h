#pragma once

#include "platform/quic/quic_config.h"
#include "platform/quic/quic_stream_state.h"
#include "platform/quic/quic_wait_list.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class QuicEndpoint;

// One QUIC connection (client or server side) over ngtcp2 with GnuTLS, driven by the Qt event
// loop: the endpoint feeds it the datagrams addressed to it, a timer follows the transport's
// expiry, and every change wakes the coroutines waiting on it. Application code does not hold
// it directly but through `QuicConnectionHandle` and `QuicStream`; it is closed explicitly
// (CONNECTION_CLOSE with code 0) when the last of those lets go.
class QuicConnection : public QObject {
  Q_OBJECT
public:
  enum class Role { client, server };

  ~QuicConnection() override;

  Role role() const { return _role; }
  bool isEstablished() const { return _established; }
  bool isClosed() const { return _closed; }
  const QString& serverName() const { return _serverName; }
  const QString& negotiatedAlpn() const { return _negotiatedAlpn; }
  QHostAddress remoteAddress() const { return _remoteAddress; }
  quint16 remotePort() const { return _remotePort; }

  // None while the connection is open; the text of the close (peer's CONNECTION_CLOSE code and
  // reason, idle time-out, local close) afterwards.
  std::optional<QString> closeReason() const;
  // Rethrows the typed error of the close; does nothing while open.
  void rethrowIfClosed() const;

  QuicConnectionStats stats() const;
  // "sha-256 AA:BB:…" of the certificate the peer presented; throws `QuicException` before the
  // handshake ended or when the peer showed none.
  QString peerCertificateFingerprint() const;

  // Largest payload `sendDatagram` takes now; 0 when the peer takes no datagrams (or before the
  // handshake told us).
  qsizetype maxDatagramSize() const;
  qsizetype datagramSendBufferSpace() const;
  // Queues one datagram; false when the send buffer is full (it is dropped, as datagrams may be).
  bool sendDatagram(const QByteArray& payload);
  // Datagrams that waited longer than `maxAge` by the owner's clock (`nowMs`) to leave are
  // dropped, oldest first: on a stalled path they would only arrive late. None: they wait.
  void setDatagramExpiry(std::function<int64_t()> nowMs, int64_t maxAgeMs);
  // Datagrams queued to leave and not yet written into a packet.
  qsizetype outgoingDatagramCount() const { return qsizetype(_datagramsOut.size()); }
  // Datagrams dropped by that expiry.
  uint64_t datagramsExpired() const { return _datagramsExpired; }
  std::optional<QByteArray> takeDatagram();
  // Datagrams received and not yet taken.
  qsizetype pendingDatagramCount() const { return qsizetype(_datagramsIn.size()); }
  // Datagrams that arrived while the receive queue was full, the oldest given up for them.
  uint64_t datagramsOverflowed() const { return _datagramsOverflowed; }

  // Opens a bidirectional stream; null when the handshake is not done or the peer's stream limit
  // is reached (wait and try again).
  std::shared_ptr<QuicStreamState> tryOpenBidiStream();
  // The oldest stream the peer opened that nobody accepted yet, or null.
  std::shared_ptr<QuicStreamState> takeIncomingStream();

  // `fin`: the send side ends after these bytes, in the same flush.
  void queueStreamData(const std::shared_ptr<QuicStreamState>& stream, QByteArray data, bool fin = false);
  void queueStreamFin(const std::shared_ptr<QuicStreamState>& stream);
  // The application took `bytes` from the stream: give the peer the flow-control credit back.
  void consumed(const std::shared_ptr<QuicStreamState>& stream, qsizetype bytes);
  void resetStream(const std::shared_ptr<QuicStreamState>& stream, uint64_t code);
  void streamHandleReleased(const std::shared_ptr<QuicStreamState>& stream);

  // Sends CONNECTION_CLOSE with an application error code and marks the connection closed.
  void close(uint64_t code = 0, const QString& reason = {});

  QuicWaitList& waiters() { return _waiters; }

  void addUser() { ++_users; }
  void releaseUser();

Q_SIGNALS:
  void established();
  // The peer opened a stream (server side, and client side for P2P peers).
  void incomingStream(qint64 streamId);
  void datagramReceived();
  void closed();

private:
  friend class QuicEndpoint;
  struct Native;
  struct Callbacks;

  QuicConnection(QuicEndpoint* endpoint, Role role, std::chrono::milliseconds idleTimeout,
                 uint64_t maxDatagramFrameSize);

  // Set-up by the endpoint; both throw `QuicException`.
  void _startClient(const QHostAddress& local, quint16 localPort, const QHostAddress& remote, quint16 remotePort,
                    const QString& serverName, const QuicClientConfig& config);
  void _startServer(const QHostAddress& local, quint16 localPort, const QHostAddress& remote, quint16 remotePort,
                    const void* acceptedHeader, void* serverCredentials, const QString& alpn,
                    bool requireClientCertificate);

  void _onPacket(const QHostAddress& from, quint16 fromPort, const uint8_t* data, size_t length);
  void _afterIo();
  void _flush();
  // One flush on the next turn of the event loop (at most one waits at a time); `wakeWaiters`
  // then also wakes the coroutines waiting on this connection.
  void _postFlush(bool wakeWaiters);
  void _updateTimer();
  void _onTimer();
  // Counts a congestion event when the controller started a new recovery period.
  void _noteCongestion();
  void _handleLibError(int liberr);
  void _closeFromPeer();
  // Nobody listens at the peer's port (an ICMP refusal arrived).
  void _refused(const QString& peer);
  void _markClosed(std::exception_ptr error, const QString& reasonText);
  void _scheduleWake();
  void _wakeNow();
  void _dispose(const QString& why);
  std::shared_ptr<QuicStreamState> _stream(int64_t id);
  QuicStreamState* _nextSendable();

  QuicEndpoint* _endpoint;
  Role _role;
  std::chrono::milliseconds _idleTimeout;
  uint64_t _maxDatagramFrameSize;
  std::unique_ptr<Native> _n;
  class QTimer* _timer = nullptr;

  QString _serverName;
  QString _alpn;
  QString _negotiatedAlpn;
  QHostAddress _remoteAddress;
  quint16 _remotePort = 0;

  bool _established = false;
  bool _establishedPending = false;
  bool _closed = false;
  bool _closedPending = false;
  bool _wakePosted = false;
  bool _flushPosted = false;
  std::exception_ptr _closeError;
  QString _closeReason;
  int _users = 0;

  std::map<int64_t, std::shared_ptr<QuicStreamState>> _streams;
  std::vector<int64_t> _incoming;
  std::deque<int64_t> _acceptQueue;
  std::vector<int64_t> _blocked;
  size_t _roundRobin = 0;

  std::deque<QByteArray> _datagramsOut;
  std::deque<int64_t> _datagramsOutAtMs;  // by the expiry's clock, beside each queued datagram
  qsizetype _datagramsOutBytes = 0;
  std::function<int64_t()> _datagramNowMs;
  int64_t _datagramMaxAgeMs = 0;
  uint64_t _datagramsExpired = 0;
  uint64_t _datagramsOverflowed = 0;
  void _expireDatagrams();
  void _popDatagramOut();
  std::deque<QByteArray> _datagramsIn;
  bool _datagramPending = false;
  bool _keepsAlive = false;

  uint64_t _packetsSent = 0;
  uint64_t _packetsReceived = 0;
  uint64_t _bytesSent = 0;
  uint64_t _bytesReceived = 0;
  uint64_t _congestionEvents = 0;
  uint64_t _congestionRecoveryStart = UINT64_MAX;
  uint64_t _resetStreamReceived = 0;
  uint64_t _closeSent = 0;
  uint64_t _closeReceived = 0;

  QuicWaitList _waiters;
};

}  // namespace tamrix
