#pragma once

#include "platform/quic/quic_config.h"
#include "platform/quic/quic_connection_handle.h"
#include "platform/quic/quic_library.h"
#include "platform/quic/quic_wait_list.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace tamrix {

class QuicConnection;

// A UDP socket that carries QUIC connections: a client endpoint makes connections to servers, a
// server endpoint accepts them (the loopback service; P2P peers use both roles on one socket).
// Datagrams are routed to connections by their destination connection id. Endpoints are held
// through `std::shared_ptr`; the last owner letting go disposes it (every connection is closed)
// and the object is deleted on the event loop.
class QuicEndpoint : public QObject {
  Q_OBJECT
public:
  // Both throw `QuicException` (library not initialised, bind failure, bad certificate).
  static std::shared_ptr<QuicEndpoint> createClient(QuicClientConfig config = QuicLibrary::clientDefaults(),
                                                    const QHostAddress& bindAddress = QHostAddress::AnyIPv4);
  static std::shared_ptr<QuicEndpoint> createServer(QuicServerConfig config, const QHostAddress& bindAddress,
                                                    quint16 port = 0);
  // A P2P endpoint: dials and accepts on one socket with a self-signed certificate of its own,
  // and asks STUN servers for its reflexive address over that same socket. Peers are checked by
  // certificate fingerprint, not by name.
  static std::shared_ptr<QuicEndpoint> createP2P(QuicP2PConfig config = {},
                                                 const QHostAddress& bindAddress = QHostAddress::AnyIPv4);

  // The address a STUN server saw this endpoint's socket come from.
  struct StunMapping {
    QHostAddress address;
    quint16 port = 0;
  };

  // Connects to `address` ("1.2.3.4:4433", "[::1]:4433") with TLS 1.3, verifying the server's
  // certificate for `serverName`. Throws `QuicTimeoutException` when the handshake does not end
  // within `timeout`, `QuicTlsException` when it fails, `QuicDisposedException` after `dispose`.
  static QCoro::Task<QuicConnectionHandle> connect(std::shared_ptr<QuicEndpoint> endpoint, QString address,
                                                   QString serverName, std::chrono::milliseconds timeout);

  // P2P: the next connection a peer dialled in, once its handshake ended. Throws
  // `QuicTimeoutException` at `timeout`, `QuicDisposedException` after `dispose`.
  static QCoro::Task<QuicConnectionHandle> accept(std::shared_ptr<QuicEndpoint> endpoint,
                                                  std::chrono::milliseconds timeout);
  // P2P: a STUN Binding request to `server` ("stun:host:port", "host:port"; port 3478 when
  // left out), retransmitted until the answer or `timeout` (`QuicTimeoutException`).
  static QCoro::Task<StunMapping> stunProbe(std::shared_ptr<QuicEndpoint> endpoint, QString server,
                                            std::chrono::milliseconds timeout);

  ~QuicEndpoint() override;

  bool isP2P() const { return _p2p; }
  // P2P: "sha-256 AA:BB:…" of the own certificate; empty on other endpoints.
  const QString& certificateFingerprint() const { return _fingerprint; }
  // P2P: one Binding request towards a peer's address, so a NAT in front of this socket lets
  // that peer's packets in; the peer's endpoint drops it.
  void sendStunBindingRequest(const QHostAddress& to, quint16 port);

  quint16 localPort() const;
  QHostAddress localAddress() const;
  bool isDisposed() const { return _disposed; }
  // "QuicEndpoint(client, 0.0.0.0:50123, 1 connection)"; throws `QuicDisposedException` once disposed.
  QString describe() const;
  // Closes every connection and the socket; later use fails as disposed.
  void dispose();

Q_SIGNALS:
  // Server side: a handshake completed. Keep the handle to keep the connection. P2P endpoints
  // queue their incoming connections for `accept` instead.
  void incomingConnection(tamrix::QuicConnectionHandle connection);

private:
  friend class QuicConnection;
  struct Credentials;

  QuicEndpoint(bool server);
  void _bind(const QHostAddress& address, quint16 port);
  void _onReadyRead();
  // Drains the socket's error queue (client side): an ICMP refusal ends the handshakes to its peer.
  void _readErrors();
  void _dispatch(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length);
  void _accept(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length);
  void _onStun(const uint8_t* data, size_t length);

  // Called by connections.
  // Packets to one peer are gathered and go out together (one segmented send where the kernel
  // offers it); `_sendPending` sends what was gathered.
  void _sendPacket(const QHostAddress& to, quint16 port, const uint8_t* data, size_t length);
  void _sendPending();
  void _registerCid(const QByteArray& cid, QuicConnection* connection);
  void _unregisterCid(const QByteArray& cid);
  void _unregisterAll(QuicConnection* connection);
  void _connectionEstablished(QuicConnection* connection);
  void _forget(QuicConnection* connection);

  bool _server;
  bool _p2p = false;
  bool _disposed = false;
  QString _fingerprint;
  std::deque<QPointer<QuicConnection>> _accepted;
  QuicWaitList _acceptWaiters;
  // Transaction id → the answer, none while it is awaited.
  std::map<QByteArray, std::optional<StunMapping>> _stunAnswers;
  QuicWaitList _stunWaiters;
  int _fd = -1;
  QSocketNotifier* _notifier = nullptr;
  QHostAddress _localAddress;
  quint16 _localPort = 0;
  bool _gso = true;
  std::vector<uint8_t> _batch;
  size_t _batchSegment = 0;
  int _batchCount = 0;
  QHostAddress _batchTo;
  quint16 _batchPort = 0;
  std::weak_ptr<QuicEndpoint> _self;
  QuicClientConfig _clientConfig;
  QuicServerConfig _serverConfig;
  std::unique_ptr<Credentials> _credentials;
  std::map<QByteArray, QPointer<QuicConnection>> _byCid;
  std::vector<QPointer<QuicConnection>> _connections;
  std::vector<QPointer<QuicConnection>> _touched;
  std::vector<char> _rxBuffer;
};

}  // namespace tamrix
