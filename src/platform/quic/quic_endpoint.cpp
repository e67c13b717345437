#include "platform/quic/quic_endpoint.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"

#include <QDeadlineTimer>
#include <QUdpSocket>
#include <QVariant>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>

#include <algorithm>

namespace tamrix {
namespace {

constexpr size_t kCidLength = 18;

// "1.2.3.4:4433", "[::1]:4433", "localhost:4433" (resolved only for the loopback name).
std::pair<QHostAddress, quint16> parseAddress(const QString& text) {
  const int colon = text.lastIndexOf(':');
  if (colon <= 0) throw QuicException(QStringLiteral("QUIC address without port: %1").arg(text));
  QString host = text.left(colon);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535)
    throw QuicException(QStringLiteral("QUIC address with a bad port: %1").arg(text));
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) host = QStringLiteral("127.0.0.1");
  QHostAddress address(host);
  if (address.isNull()) throw QuicException(QStringLiteral("QUIC address is not an IP address: %1").arg(text));
  return {address, quint16(port)};
}

}  // namespace

struct QuicEndpoint::Credentials {
  gnutls_certificate_credentials_t server = nullptr;
  ~Credentials() {
    if (server) gnutls_certificate_free_credentials(server);
  }
};

QuicEndpoint::QuicEndpoint(bool server) : _server(server), _rxBuffer(65536) {}

QuicEndpoint::~QuicEndpoint() { dispose(); }

namespace {

std::shared_ptr<QuicEndpoint> adopt(QuicEndpoint* endpoint) {
  // The last owner disposes the endpoint; deletion waits for the event loop, because the owner
  // may let go inside a callback of this very endpoint.
  return std::shared_ptr<QuicEndpoint>(endpoint, [](QuicEndpoint* e) {
    e->dispose();
    e->deleteLater();
  });
}

}  // namespace

std::shared_ptr<QuicEndpoint> QuicEndpoint::createClient(QuicClientConfig config, const QHostAddress& bindAddress) {
  if (!QuicLibrary::isInitialized()) throw QuicException(QStringLiteral("QUIC library is not initialized"));
  auto endpoint = adopt(new QuicEndpoint(false));
  endpoint->_self = endpoint;
  endpoint->_clientConfig = std::move(config);
  endpoint->_bind(bindAddress, 0);
  return endpoint;
}

std::shared_ptr<QuicEndpoint> QuicEndpoint::createServer(QuicServerConfig config, const QHostAddress& bindAddress,
                                                         quint16 port) {
  if (!QuicLibrary::isInitialized()) throw QuicException(QStringLiteral("QUIC library is not initialized"));
  auto endpoint = adopt(new QuicEndpoint(true));
  endpoint->_self = endpoint;
  endpoint->_serverConfig = std::move(config);
  endpoint->_credentials = std::make_unique<Credentials>();
  auto& cfg = endpoint->_serverConfig;
  int rv = gnutls_certificate_allocate_credentials(&endpoint->_credentials->server);
  if (rv == 0) {
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(cfg.certificatePem.data()),
                        unsigned(cfg.certificatePem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(cfg.privateKeyPem.data()), unsigned(cfg.privateKeyPem.size())};
    rv = gnutls_certificate_set_x509_key_mem(endpoint->_credentials->server, &cert, &key, GNUTLS_X509_FMT_PEM);
  }
  if (rv < 0) {
    throw QuicException(
        QStringLiteral("QUIC server certificate rejected: %1").arg(QString::fromUtf8(gnutls_strerror(rv))));
  }
  endpoint->_bind(bindAddress, port);
  return endpoint;
}

void QuicEndpoint::_bind(const QHostAddress& address, quint16 port) {
  _socket = new QUdpSocket(this);
  if (!_socket->bind(address, port)) {
    throw QuicException(QStringLiteral("QUIC endpoint cannot bind %1:%2: %3")
                            .arg(address.toString())
                            .arg(port)
                            .arg(_socket->errorString()));
  }
  // Bulk transfers arrive in bursts larger than the default socket buffers.
  _socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
  _socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, QVariant(4 * 1024 * 1024));
  QObject::connect(_socket, &QUdpSocket::readyRead, this, [this] { _onReadyRead(); });
}

quint16 QuicEndpoint::localPort() const { return _socket ? _socket->localPort() : 0; }

QHostAddress QuicEndpoint::localAddress() const { return _socket ? _socket->localAddress() : QHostAddress(); }

QString QuicEndpoint::describe() const {
  if (_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  const auto live = std::count_if(_connections.begin(), _connections.end(),
                                  [](const QPointer<QuicConnection>& c) { return c && !c->isClosed(); });
  return QStringLiteral("QuicEndpoint(%1, %2:%3, %4 connection(s))")
      .arg(_server ? QStringLiteral("server") : QStringLiteral("client"), localAddress().toString())
      .arg(localPort())
      .arg(live);
}

void QuicEndpoint::dispose() {
  if (_disposed) return;
  _disposed = true;
  auto connections = _connections;
  for (auto& c : connections) {
    if (!c) continue;
    c->close(0, QStringLiteral("endpoint disposed"));
    c->_dispose(QStringLiteral("endpoint"));
  }
  _byCid.clear();
  if (_socket) _socket->close();
}

QCoro::Task<QuicConnectionHandle> QuicEndpoint::connect(std::shared_ptr<QuicEndpoint> endpoint, QString address,
                                                        QString serverName, std::chrono::milliseconds timeout) {
  if (!endpoint || endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  if (endpoint->_server) throw QuicException(QStringLiteral("QUIC server endpoint cannot connect"));
  auto [remote, port] = parseAddress(address);
  if (remote.protocol() != endpoint->localAddress().protocol() &&
      endpoint->localAddress().protocol() != QAbstractSocket::AnyIPProtocol) {
    throw QuicException(QStringLiteral("QUIC endpoint of another address family: %1").arg(address));
  }
  auto* connection =
      new QuicConnection(endpoint.get(), QuicConnection::Role::client, endpoint->_clientConfig.idleTimeout,
                         endpoint->_clientConfig.maxDatagramFrameSize);
  endpoint->_connections.emplace_back(connection);
  QuicConnectionHandle handle(connection, endpoint);
  QHostAddress local = endpoint->localAddress();
  if (local == QHostAddress::AnyIPv4) local = QHostAddress(QHostAddress::AnyIPv4);
  connection->_startClient(local, endpoint->localPort(), remote, port, serverName, endpoint->_clientConfig);
  connection->_afterIo();

  QDeadlineTimer deadline(timeout);
  QPointer<QuicConnection> guard(connection);
  while (true) {
    if (!guard) throw QuicDisposedException(QStringLiteral("connection"));
    guard->rethrowIfClosed();
    if (guard->isEstablished()) co_return handle;
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("connect to %1").arg(address));
    co_await guard->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

void QuicEndpoint::_onReadyRead() {
  if (_disposed || !_socket) return;
  QPointer<QuicEndpoint> guard(this);
  QHostAddress from;
  quint16 port = 0;
  for (int i = 0; i < 1024 && _socket->hasPendingDatagrams(); ++i) {
    const qint64 n = _socket->readDatagram(_rxBuffer.data(), qint64(_rxBuffer.size()), &from, &port);
    if (n <= 0) break;
    _dispatch(from, port, reinterpret_cast<const uint8_t*>(_rxBuffer.data()), size_t(n));
  }
  auto touched = std::move(_touched);
  _touched.clear();
  for (auto& c : touched) {
    if (!guard) return;
    if (c) c->_afterIo();
  }
  // More may have arrived meanwhile; readyRead fires only once per batch.
  if (guard && _socket && _socket->hasPendingDatagrams()) {
    QMetaObject::invokeMethod(
        this, [this] { _onReadyRead(); }, Qt::QueuedConnection);
  }
}

void QuicEndpoint::_dispatch(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, length, kCidLength);
  if (rv != 0) return;  // not QUIC, or a version we do not speak: dropped
  const QByteArray dcid(reinterpret_cast<const char*>(vc.dcid), int(vc.dcidlen));
  auto it = _byCid.find(dcid);
  if (it != _byCid.end() && it->second) {
    QuicConnection* c = it->second;
    c->_onPacket(from, port, data, length);
    if (std::find(_touched.begin(), _touched.end(), c) == _touched.end()) _touched.emplace_back(c);
    return;
  }
  if (_server) _accept(from, port, data, length);
}

void QuicEndpoint::_accept(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length) {
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, length) != 0) return;
  auto* connection = new QuicConnection(this, QuicConnection::Role::server, _serverConfig.idleTimeout,
                                        _serverConfig.maxDatagramFrameSize);
  _connections.emplace_back(connection);
  try {
    connection->_startServer(_socket->localAddress(), _socket->localPort(), from, port, &hd, _credentials->server,
                             _serverConfig.alpn);
  } catch (const QuicException&) {
    _unregisterAll(connection);
    _forget(connection);
    return;
  }
  connection->_onPacket(from, port, data, length);
  _touched.emplace_back(connection);
}

void QuicEndpoint::_sendPacket(const QHostAddress& to, quint16 port, const uint8_t* data, size_t length) {
  if (!_socket || _disposed) return;
  _socket->writeDatagram(reinterpret_cast<const char*>(data), qint64(length), to, port);
}

void QuicEndpoint::_registerCid(const QByteArray& cid, QuicConnection* connection) {
  if (!_disposed) _byCid[cid] = connection;
}

void QuicEndpoint::_unregisterCid(const QByteArray& cid) { _byCid.erase(cid); }

void QuicEndpoint::_unregisterAll(QuicConnection* connection) {
  std::erase_if(_byCid, [connection](const auto& entry) { return entry.second == connection || !entry.second; });
}

void QuicEndpoint::_connectionEstablished(QuicConnection* connection) {
  auto self = _self.lock();
  if (!self) return;
  QuicConnectionHandle handle(connection, self);
  Q_EMIT incomingConnection(handle);
}

void QuicEndpoint::_forget(QuicConnection* connection) {
  auto it = std::find(_connections.begin(), _connections.end(), connection);
  if (it == _connections.end()) return;
  _connections.erase(it);
  _unregisterAll(connection);
  connection->deleteLater();
}

}  // namespace tamrix
