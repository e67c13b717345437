/*
 * Runs QUIC over one UDP socket. The create functions configure and bind an endpoint, after which
 * the socket notifier drives input: errors are drained, datagrams are split and routed by
 * connection id to a connection or, on a P2P endpoint, to the STUN handler. Connections touched by
 * a wake-up get their follow-up work once at its end, and the packets they produce gather in one
 * shared batch until it is flushed. The coroutines for dialling, accepting and probing sleep on
 * wait lists and re-check the shared state after each wake. None of that state is locked, so calls
 * belong on the endpoint's own thread.
 */
#include "platform/quic/quic_endpoint.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "platform/quic/quic_self_signed_certificate.h"
#include "platform/quic/stun_message.h"

#include <QCoroFuture>
#include <QDeadlineTimer>
#include <QFuture>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QtConcurrent/QtConcurrentRun>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <ngtcp2/ngtcp2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#ifndef UDP_SEGMENT
// Linux's option number, for system headers that lack the name. The kernel may still refuse the
// option, which `_sendPending` handles at run time.
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace tamrix {
namespace {

// Short-header QUIC packets do not carry the length of their connection id, so the decoder has to
// be told it. Ids registered through `_registerCid` must have this length, or such packets will
// not find their connection.
constexpr size_t kCidLength = 18;
// A segmented send is still one UDP datagram for the kernel: at most 64 KiB minus headers.
constexpr size_t kMaxBatchBytes = 65000;

// "1.2.3.4:4433", "[::1]:4433", "localhost:4433" (resolved only for the loopback name).
std::pair<QHostAddress, quint16> parseAddress(const QString& text) {
  // The last colon splits host from port, so the colons inside an IPv6 address do no harm:
  // "[::1]:4433" splits at index 5 into "[::1]" and 4433, and the brackets go below. Text without
  // a colon, or starting with its only one, is refused.
  const int colon = text.lastIndexOf(':');
  if (colon <= 0) throw QuicException(QStringLiteral("QUIC address without port: %1").arg(text));
  QString host = text.left(colon);
  bool ok = false;
  const uint port = text.mid(colon + 1).toUInt(&ok);
  // `ok` is false for empty or non-numeric text. The range test has to come before the cast to
  // `quint16`, which would turn 65537 into 1.
  if (!ok || port == 0 || port > 65535)
    throw QuicException(QStringLiteral("QUIC address with a bad port: %1").arg(text));
  if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
  if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) host = QStringLiteral("127.0.0.1");
  QHostAddress address(host);
  if (address.isNull()) throw QuicException(QStringLiteral("QUIC address is not an IP address: %1").arg(text));
  return {address, quint16(port)};
}

}  // namespace

// Owns the GnuTLS credentials. Being a member of the endpoint, they are also freed when
// `createServer` throws halfway through.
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
  // `_connectionEstablished` builds handles from this pointer. It is weak because a strong one
  // would make the endpoint own itself and never be disposed by its owners.
  endpoint->_self = endpoint;
  endpoint->_clientConfig = std::move(config);
  // Port 0 lets the kernel choose a free port, which `_bind` then reads back.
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
    // GnuTLS takes non-const pointers, hence the data comes from the endpoint's own copy of the
    // configuration and not from a temporary.
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(cfg.certificatePem.data()),
                        unsigned(cfg.certificatePem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(cfg.privateKeyPem.data()), unsigned(cfg.privateKeyPem.size())};
    rv = gnutls_certificate_set_x509_key_mem(endpoint->_credentials->server, &cert, &key, GNUTLS_X509_FMT_PEM);
  }
  // GnuTLS signals failure with negative values, so this one test covers both the allocation and
  // the parsing of the PEM pair. Throwing drops the last owner, whose deleter disposes the
  // endpoint before any socket exists.
  if (rv < 0) {
    throw QuicException(
        QStringLiteral("QUIC server certificate rejected: %1").arg(QString::fromUtf8(gnutls_strerror(rv))));
  }
  endpoint->_bind(bindAddress, port);
  return endpoint;
}

std::shared_ptr<QuicEndpoint> QuicEndpoint::createP2P(QuicP2PConfig config, const QHostAddress& bindAddress) {
  if (!QuicLibrary::isInitialized()) throw QuicException(QStringLiteral("QUIC library is not initialized"));
  // One certificate serves both roles: it is presented to peers that dial in and, through the
  // client configuration below, to peers this endpoint dials. A single fingerprint therefore
  // identifies the endpoint in either direction.
  const auto certificate = QuicSelfSignedCertificate::generate();
  QuicServerConfig server;
  server.alpn = config.alpn;
  server.certificatePem = certificate.certificatePem;
  server.privateKeyPem = certificate.privateKeyPem;
  server.idleTimeout = config.idleTimeout;
  server.maxDatagramFrameSize = config.maxDatagramFrameSize;
  // A dialling peer must present a certificate too, since without one there would be no
  // fingerprint to check it by.
  server.requireClientCertificate = true;
  // Built as a server, so `_server` is true and `_bind` skips the error-queue option; that is why
  // it is set separately at the end. Code that depends on dialling has to test `_p2p` as well as
  // `_server`.
  auto endpoint = createServer(std::move(server), bindAddress, 0);
  endpoint->_p2p = true;
  endpoint->_fingerprint = certificate.fingerprint;
  auto& client = endpoint->_clientConfig;
  client.alpn = config.alpn;
  client.idleTimeout = config.idleTimeout;
  client.maxDatagramFrameSize = config.maxDatagramFrameSize;
  client.ownCertificatePem = certificate.certificatePem;
  client.ownPrivateKeyPem = certificate.privateKeyPem;
  client.peerCheckedByFingerprint = true;
  // A P2P endpoint dials too: it should hear an ICMP refusal as a client does.
  const bool v6 = endpoint->_localAddress.protocol() == QAbstractSocket::IPv6Protocol;
  int on = 1;
  ::setsockopt(endpoint->_fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &on, sizeof(on));
  return endpoint;
}

namespace {

// Returns the length that belongs to the family, as the socket calls expect, not the size of the
// whole storage. Ports and IPv4 addresses are converted to network order; the 16 bytes of an IPv6
// address are in that order already.
socklen_t fill(const QHostAddress& address, quint16 port, sockaddr_storage* out) {
  std::memset(out, 0, sizeof(*out));
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(port);
    Q_IPV6ADDR a = address.toIPv6Address();
    std::memcpy(&in6->sin6_addr, a.c, 16);
    return sizeof(sockaddr_in6);
  }
  auto* in = reinterpret_cast<sockaddr_in*>(out);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(address.toIPv4Address());
  return sizeof(sockaddr_in);
}

// The inverse of `fill`. Any family other than IPv6 is read as IPv4, which suits a socket opened
// for one of these two.
std::pair<QHostAddress, quint16> read(const sockaddr_storage& s) {
  if (s.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&s);
    return {QHostAddress(reinterpret_cast<const quint8*>(&in6->sin6_addr)), ntohs(in6->sin6_port)};
  }
  const auto* in = reinterpret_cast<const sockaddr_in*>(&s);
  return {QHostAddress(ntohl(in->sin_addr.s_addr)), ntohs(in->sin_port)};
}

}  // namespace

void QuicEndpoint::_bind(const QHostAddress& address, quint16 port) {
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  // Non-blocking is essential: the receive loop reads until the kernel has nothing more, and a
  // blocking socket would freeze the event loop there.
  _fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_storage sa;
  const socklen_t len = fill(address, port, &sa);
  if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    // The text is taken before `close`, which may overwrite `errno`.
    const QString why = QString::fromLocal8Bit(std::strerror(errno));
    if (_fd >= 0) ::close(_fd);
    // Reset before throwing, because the deleter runs `dispose`, which would otherwise close the
    // same descriptor number a second time.
    _fd = -1;
    throw QuicException(
        QStringLiteral("QUIC endpoint cannot bind %1:%2: %3").arg(address.toString()).arg(port).arg(why));
  }
  // Bulk transfers arrive in bursts larger than the default socket buffers.
  int buffer = 4 * 1024 * 1024;
  ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
  ::setsockopt(_fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof(buffer));
  // The results of these options are not checked, as the endpoint works without them. With no
  // coalescing, for example, a receive carries no segment size and is handled as a single
  // datagram.
  int on = 1;
  ::setsockopt(_fd, SOL_UDP, UDP_GRO, &on, sizeof(on));  // coalesced receives where the kernel offers them
  // A client learns of an ICMP "port unreachable" at once (nobody listens there) instead of
  // waiting out its handshake time-out.
  if (!_server) ::setsockopt(_fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &on, sizeof(on));
  sockaddr_storage bound;
  socklen_t boundLen = sizeof(bound);
  ::getsockname(_fd, reinterpret_cast<sockaddr*>(&bound), &boundLen);
  // Read back from the kernel so that a requested port 0 becomes the real one. The address keeps
  // its wildcard form if that is what was bound.
  std::tie(_localAddress, _localPort) = read(bound);
  _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
  QObject::connect(_notifier, &QSocketNotifier::activated, this, [this] { _onReadyRead(); });
}

quint16 QuicEndpoint::localPort() const { return _localPort; }

QHostAddress QuicEndpoint::localAddress() const { return _localAddress; }

QString QuicEndpoint::describe() const {
  if (_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  // The list can still hold connections that are closed or already deleted, so its size would
  // overstate the count.
  const auto live = std::count_if(_connections.begin(), _connections.end(),
                                  [](const QPointer<QuicConnection>& c) { return c && !c->isClosed(); });
  return QStringLiteral("QuicEndpoint(%1, %2:%3, %4 connection(s))")
      .arg(_server ? QStringLiteral("server") : QStringLiteral("client"), localAddress().toString())
      .arg(localPort())
      .arg(live);
}

void QuicEndpoint::dispose() {
  if (_disposed) return;
  // Set before anything is closed, so that a callback reaching `dispose` again returns at once.
  _disposed = true;
  // A copy is walked because closing a connection can lead to `_forget`, which erases from
  // `_connections` and would invalidate the iteration.
  auto connections = _connections;
  for (auto& c : connections) {
    if (!c) continue;
    c->close(0, QStringLiteral("endpoint disposed"));
    c->_dispose(QStringLiteral("endpoint"));
  }
  _byCid.clear();
  _accepted.clear();
  // The woken coroutines find `_disposed` set and throw. Without the wake-up they would sleep
  // until their own time limits.
  _acceptWaiters.wakeAllLater();
  _stunWaiters.wakeAllLater();
  // Disabled before the close, since the system may give the same descriptor number to another
  // file while the notifier still watches it.
  if (_notifier) _notifier->setEnabled(false);
  if (_fd >= 0) ::close(_fd);
  _fd = -1;
}

// A coroutine that takes its arguments by value: the shared pointer in its frame keeps the
// endpoint alive across every suspension, even if the caller lets go.
QCoro::Task<QuicConnectionHandle> QuicEndpoint::connect(std::shared_ptr<QuicEndpoint> endpoint, QString address,
                                                        QString serverName, std::chrono::milliseconds timeout) {
  if (!endpoint || endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  if (endpoint->_server && !endpoint->_p2p) throw QuicException(QStringLiteral("QUIC server endpoint cannot connect"));
  auto [remote, port] = parseAddress(address);
  // The socket has one address family and cannot send to the other, so a mismatch is reported here
  // and not as a time-out later.
  if (remote.protocol() != endpoint->localAddress().protocol() &&
      endpoint->localAddress().protocol() != QAbstractSocket::AnyIPProtocol) {
    throw QuicException(QStringLiteral("QUIC endpoint of another address family: %1").arg(address));
  }
  auto* connection =
      new QuicConnection(endpoint.get(), QuicConnection::Role::client, endpoint->_clientConfig.idleTimeout,
                         endpoint->_clientConfig.maxDatagramFrameSize);
  // Listed before the start, so that `dispose` and `_readErrors` can reach the connection during
  // its handshake.
  endpoint->_connections.emplace_back(connection);
  QuicConnectionHandle handle(connection, endpoint);
  QHostAddress local = endpoint->localAddress();
  if (local == QHostAddress::AnyIPv4) local = QHostAddress(QHostAddress::AnyIPv4);
  connection->_startClient(local, endpoint->localPort(), remote, port, serverName, endpoint->_clientConfig);
  connection->_afterIo();

  QDeadlineTimer deadline(timeout);
  // The connection may be deleted while this coroutine sleeps, so the raw pointer is not used
  // after this point.
  QPointer<QuicConnection> guard(connection);
  while (true) {
    if (!guard) throw QuicDisposedException(QStringLiteral("connection"));
    // The order decides the outcome: a failure wins and throws its own cause, then success, and
    // only then the deadline. A handshake that finished just as the time ran out still counts.
    guard->rethrowIfClosed();
    if (guard->isEstablished()) co_return handle;
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("connect to %1").arg(address));
    // A wake-up only says that something changed, hence the loop tests everything again.
    co_await guard->waiters().wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

void QuicEndpoint::_onReadyRead() {
  if (_disposed || _fd < 0) return;
  QPointer<QuicEndpoint> guard(this);
  // Drained first and on every wake-up: a queued error keeps the socket readable.
  if (!_server || _p2p) _readErrors();
  // Failing a refused handshake may have run outside code that disposed the endpoint.
  if (!guard || _disposed || _fd < 0) return;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  // The bound keeps a steady flood from starving the rest of the event loop. Whatever remains
  // keeps the socket readable and triggers another activation.
  for (int i = 0; i < 1024 && guard && _fd >= 0; ++i) {
    sockaddr_storage from;
    iovec iov{_rxBuffer.data(), _rxBuffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    const ssize_t n = ::recvmsg(_fd, &msg, 0);
    if (n < 0 && errno == ECONNREFUSED) continue;  // the refusal itself is read from the error queue
    if (n <= 0) break;
    // Without a segment size from the kernel the whole read is one datagram. With one, a read of
    // 3000 bytes and a segment of 1200 yields pieces of 1200, 1200 and 600.
    size_t segment = size_t(n);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof(size));
        if (size > 0) segment = size_t(size);
      }
    }
    const auto [address, port] = read(from);
    const auto* data = reinterpret_cast<const uint8_t*>(_rxBuffer.data());
    for (size_t off = 0; off < size_t(n); off += segment) {
      const size_t length = std::min(segment, size_t(n) - off);
      // Both protocols share the port, so STUN is picked out before the QUIC decoder sees the
      // bytes. Other endpoints skip the test.
      if (_p2p && StunMessage::looksLikeStun(data + off, length)) {
        _onStun(data + off, length);
      } else {
        _dispatch(address, port, data + off, length);
      }
    }
  }
  // Moved out first, because `_afterIo` may run code that adds to the list. Doing this work once
  // per drain, not once per packet, lets one answer cover many packets.
  auto touched = std::move(_touched);
  _touched.clear();
  for (auto& c : touched) {
    if (!guard) return;
    if (c) c->_afterIo();
  }
  // Flushes what the connections gathered above; packets left in the batch would wait for some
  // later send.
  if (guard) _sendPending();
}

void QuicEndpoint::_readErrors() {
  QPointer<QuicEndpoint> guard(this);
  // Bounded like the receive loop. The call with `MSG_ERRQUEUE` does not block and fails once the
  // queue is empty, which ends the method.
  for (int i = 0; i < 64 && guard && _fd >= 0; ++i) {
    sockaddr_storage to;
    char payload[64];
    iovec iov{payload, sizeof(payload)};
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    msg.msg_name = &to;
    msg.msg_namelen = sizeof(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (::recvmsg(_fd, &msg, MSG_ERRQUEUE) < 0) return;
    int error = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      const bool v4 = c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR;
      const bool v6 = c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR;
      if (!v4 && !v6) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(c), sizeof(ee));
      // Only errors reported by ICMP count; those raised by the local host leave `error` at 0 and
      // are consumed without effect.
      if (ee.ee_origin == SO_EE_ORIGIN_ICMP || ee.ee_origin == SO_EE_ORIGIN_ICMP6) error = int(ee.ee_errno);
    }
    if (error != ECONNREFUSED) continue;
    // The error names the destination of the packet it answers: a handshake to there fails now.
    const auto [address, port] = read(to);
    // Copied because `_refused` can change the list. Established connections to the same address
    // are left alone.
    auto connections = _connections;
    for (auto& c : connections) {
      if (!guard) return;
      if (c && !c->isEstablished() && c->remoteAddress() == address && c->remotePort() == port) {
        c->_refused(QStringLiteral("%1:%2").arg(address.toString()).arg(port));
      }
    }
  }
}

// Routes one datagram. The owning connection takes it if its id is registered; otherwise a server
// tries to open a new connection with it, and a pure client drops it.
void QuicEndpoint::_dispatch(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length) {
  ngtcp2_version_cid vc;
  int rv = ngtcp2_pkt_decode_version_cid(&vc, data, length, kCidLength);
  if (rv != 0) return;  // not QUIC, or a version we do not speak: dropped
  const QByteArray dcid(reinterpret_cast<const char*>(vc.dcid), int(vc.dcidlen));
  auto it = _byCid.find(dcid);
  if (it != _byCid.end() && it->second) {
    QuicConnection* c = it->second;
    c->_onPacket(from, port, data, length);
    // Listed once per drain however many packets arrive, so `_afterIo` is not repeated for the
    // same connection.
    if (std::find(_touched.begin(), _touched.end(), c) == _touched.end()) _touched.emplace_back(c);
    return;
  }
  if (_server) _accept(from, port, data, length);
}

void QuicEndpoint::_accept(const QHostAddress& from, quint16 port, const uint8_t* data, size_t length) {
  ngtcp2_pkt_hd hd;
  // Succeeds only for a packet that can open a connection, so stray packets with unknown ids
  // create nothing.
  if (ngtcp2_accept(&hd, data, length) != 0) return;
  auto* connection = new QuicConnection(this, QuicConnection::Role::server, _serverConfig.idleTimeout,
                                        _serverConfig.maxDatagramFrameSize);
  _connections.emplace_back(connection);
  try {
    connection->_startServer(_localAddress, _localPort, from, port, &hd, _credentials->server, _serverConfig.alpn,
                             _serverConfig.requireClientCertificate);
  } catch (const QuicException&) {
    // The start may have registered ids before it failed. They go together with the connection,
    // and the other connections carry on.
    _unregisterAll(connection);
    _forget(connection);
    return;
  }
  // The start used only the parsed header. The same datagram is fed in again because it also
  // carries the client's first handshake data.
  connection->_onPacket(from, port, data, length);
  _touched.emplace_back(connection);
}

void QuicEndpoint::_sendPacket(const QHostAddress& to, quint16 port, const uint8_t* data, size_t length) {
  if (_fd < 0 || _disposed) return;
  // A batch holds packets of one size to one peer; only its last packet may be shorter.
  const bool joins = _batchCount > 0 && _gso && to == _batchTo && port == _batchPort && length <= _batchSegment &&
                     _batchCount < 64 && _batch.size() + length <= kMaxBatchBytes && _batch.size() % _batchSegment == 0;
  // Example with 1200-byte packets: 54 fit, as 64800 is within the byte limit and 66000 is not.
  // With 1000-byte packets the limit of 64 packets comes first. After 1200, 1200 and 300 bytes the
  // remainder is 300, so the next packet starts a new batch.
  if (!joins) _sendPending();
  // The first packet fixes the peer and the segment size for the whole batch.
  if (_batchCount == 0) {
    _batchTo = to;
    _batchPort = port;
    _batchSegment = length;
  }
  _batch.insert(_batch.end(), data, data + length);
  ++_batchCount;
  if (!_gso) _sendPending();
}

// Sends and then empties the batch whatever the result, also when the socket is gone. Results of
// plain sends are not checked, since QUIC recovers lost packets itself and `stunProbe` repeats its
// request.
void QuicEndpoint::_sendPending() {
  if (_batchCount == 0) return;
  if (_fd >= 0 && !_disposed) {
    sockaddr_storage sa;
    const socklen_t len = fill(_batchTo, _batchPort, &sa);
    auto sendPlain = [&](const uint8_t* p, size_t n) { ::sendto(_fd, p, n, 0, reinterpret_cast<sockaddr*>(&sa), len); };
    // A single packet needs no segmentation, so it also works where the kernel lacks the option.
    if (_batchCount == 1) {
      sendPlain(_batch.data(), _batch.size());
    } else {
      iovec iov{_batch.data(), _batch.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
      msghdr msg{};
      msg.msg_name = &sa;
      msg.msg_namelen = len;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
      const uint16_t segment = uint16_t(_batchSegment);
      std::memcpy(CMSG_DATA(c), &segment, sizeof(segment));
      // A full socket buffer is not taken as missing support: that batch is dropped as ordinary
      // loss and segmentation stays on. Other errors switch it off for the life of the endpoint
      // and resend this batch in pieces.
      if (::sendmsg(_fd, &msg, 0) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // No segmentation offload here: send the packets one by one from now on.
        _gso = false;
        for (size_t off = 0; off < _batch.size(); off += _batchSegment) {
          sendPlain(_batch.data() + off, std::min(_batchSegment, _batch.size() - off));
        }
      }
    }
  }
  _batch.clear();
  _batchCount = 0;
  _batchSegment = 0;
}

void QuicEndpoint::_registerCid(const QByteArray& cid, QuicConnection* connection) {
  if (!_disposed) _byCid[cid] = connection;
}

void QuicEndpoint::_unregisterCid(const QByteArray& cid) { _byCid.erase(cid); }

void QuicEndpoint::_unregisterAll(QuicConnection* connection) {
  // Also clears entries whose connection has already been deleted, which compare as null.
  std::erase_if(_byCid, [connection](const auto& entry) { return entry.second == connection || !entry.second; });
}

void QuicEndpoint::_connectionEstablished(QuicConnection* connection) {
  // Fails once the last owner has let go and the endpoint only awaits deletion; no handle can be
  // made then.
  auto self = _self.lock();
  if (!self) return;
  if (_p2p) {
    // Held by pointer, not by handle: a handle would keep the endpoint alive from inside it.
    // Nobody is its user until `accept` hands it out; the endpoint's dispose closes it.
    _accepted.emplace_back(connection);
    _acceptWaiters.wakeAll();
    return;
  }
  QuicConnectionHandle handle(connection, self);
  Q_EMIT incomingConnection(handle);
}

QCoro::Task<QuicConnectionHandle> QuicEndpoint::accept(std::shared_ptr<QuicEndpoint> endpoint,
                                                       std::chrono::milliseconds timeout) {
  if (!endpoint || endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  if (!endpoint->_p2p) throw QuicException(QStringLiteral("QUIC accept is for P2P endpoints"));
  QDeadlineTimer deadline(timeout);
  while (true) {
    if (endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
    // Connections can close while they wait in the queue, so dead ones are skipped until a live
    // one turns up. With several callers waiting, each takes its own entry and the rest go back to
    // sleep.
    while (!endpoint->_accepted.empty()) {
      QPointer<QuicConnection> next = endpoint->_accepted.front();
      endpoint->_accepted.pop_front();
      if (next && !next->isClosed()) {
        QuicConnectionHandle handle(next, endpoint);
        co_return handle;
      }
    }
    if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("accept"));
    co_await endpoint->_acceptWaiters.wait(std::chrono::milliseconds(deadline.remainingTime()));
  }
}

namespace {

// "stun:host:port", "host:port", "host" → host text and port.
std::pair<QString, quint16> parseStunServer(const QString& text) {
  QString rest = text.trimmed();
  if (rest.startsWith(QStringLiteral("stun:"), Qt::CaseInsensitive)) rest = rest.mid(5);
  quint16 port = 3478;
  const int colon = rest.lastIndexOf(':');
  // A trailing bracket means an IPv6 address without a port: in "stun:[::1]" the last colon
  // belongs to the address, and the default port stays.
  if (colon > 0 && !rest.endsWith(']')) {
    bool ok = false;
    const uint parsed = rest.mid(colon + 1).toUInt(&ok);
    if (!ok || parsed == 0 || parsed > 65535)
      throw QuicException(QStringLiteral("STUN server with a bad port: %1").arg(text));
    port = quint16(parsed);
    rest = rest.left(colon);
  }
  if (rest.startsWith('[') && rest.endsWith(']')) rest = rest.mid(1, rest.size() - 2);
  if (rest.isEmpty()) throw QuicException(QStringLiteral("STUN server without a host: %1").arg(text));
  return {rest, port};
}

// `fromName` blocks, so it runs on a pool thread. The host is passed by value and shares nothing
// with the endpoint.
QHostInfo lookUp(QString host) { return QHostInfo::fromName(host); }

}  // namespace

QCoro::Task<QuicEndpoint::StunMapping> QuicEndpoint::stunProbe(std::shared_ptr<QuicEndpoint> endpoint, QString server,
                                                               std::chrono::milliseconds timeout) {
  if (!endpoint || endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
  if (!endpoint->_p2p) throw QuicException(QStringLiteral("STUN probes are for P2P endpoints"));
  const std::pair<QString, quint16> hostPort = parseStunServer(server);
  const QString host = hostPort.first;
  const quint16 port = hostPort.second;
  // Started before the lookup, so the time spent resolving counts against the limit.
  QDeadlineTimer deadline(timeout);
  QHostAddress address(host);
  if (address.isNull()) {
    QFuture<QHostInfo> lookup = QtConcurrent::run(lookUp, host);
    const QHostInfo info = co_await lookup;
    // The endpoint may have been disposed during the lookup, hence the second test.
    if (endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
    const QAbstractSocket::NetworkLayerProtocol family = endpoint->_localAddress.protocol();
    const auto addresses = info.addresses();
    for (const QHostAddress& candidate : addresses) {
      if (candidate.protocol() == family) {
        address = candidate;
        break;
      }
    }
    if (address.isNull()) throw QuicException(QStringLiteral("STUN server %1 did not resolve").arg(server));
  }
  const QByteArray transaction = StunMessage::newTransactionId();
  // The empty entry marks the transaction as awaited; `_onStun` ignores answers whose id has no
  // entry. It must exist before the first request goes out.
  endpoint->_stunAnswers[transaction] = std::nullopt;
  // Forgets the transaction however the probe ends; the endpoint outlives it (held above).
  struct Forget {
    QuicEndpoint* endpoint;
    QByteArray transaction;
    ~Forget() { endpoint->_stunAnswers.erase(transaction); }
  } forget{endpoint.get(), transaction};
  const QByteArray request = StunMessage::bindingRequest(transaction);
  // Retransmitted at 250 ms and doubling, as STUN over UDP does, capped so a short limit still
  // sees a few tries.
  std::chrono::milliseconds interval{250};
  while (true) {
    if (endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
    endpoint->_sendPacket(address, port, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
    // Flushed at once, otherwise the request would sit in the batch while the probe sleeps.
    endpoint->_sendPending();
    // Cut to the time left, so the last wait ends with the deadline. With 5 seconds, requests go
    // out at about 0, 250, 750, 1750, 2750, 3750 and 4750 ms.
    QDeadlineTimer resend(std::min<qint64>(interval.count(), deadline.remainingTime()));
    while (true) {
      const auto it = endpoint->_stunAnswers.find(transaction);
      if (it != endpoint->_stunAnswers.end() && it->second) {
        // Copied out because leaving the coroutine erases the entry.
        const StunMapping mapping = *it->second;
        co_return mapping;
      }
      if (endpoint->_disposed) throw QuicDisposedException(QStringLiteral("endpoint"));
      if (deadline.hasExpired()) throw QuicTimeoutException(QStringLiteral("STUN probe of %1").arg(server));
      if (resend.hasExpired()) break;
      co_await endpoint->_stunWaiters.wait(std::chrono::milliseconds(resend.remainingTime()));
    }
    interval = std::min(interval * 2, std::chrono::milliseconds(1000));
  }
}

void QuicEndpoint::sendStunBindingRequest(const QHostAddress& to, quint16 port) {
  if (_disposed || !_p2p) return;
  // The transaction id is not recorded, so `_onStun` drops any answer to it.
  const QByteArray request = StunMessage::bindingRequest(StunMessage::newTransactionId());
  _sendPacket(to, port, reinterpret_cast<const uint8_t*>(request.constData()), size_t(request.size()));
  _sendPending();
}

void QuicEndpoint::_onStun(const uint8_t* data, size_t length) {
  // Requests from peers opening their NAT, and answers nobody waits for, are dropped.
  const auto response = StunMessage::parseBindingResponse(data, length);
  if (!response) return;
  const auto it = _stunAnswers.find(response->transactionId);
  // The first answer wins; a duplicate caused by a retransmission does not change it.
  if (it == _stunAnswers.end() || it->second) return;
  it->second = StunMapping{response->address, response->port};
  // Wakes all probes, and each looks up its own transaction, so those still without an answer wait
  // on.
  _stunWaiters.wakeAll();
}

void QuicEndpoint::_forget(QuicConnection* connection) {
  auto it = std::find(_connections.begin(), _connections.end(), connection);
  // A second call for the same connection ends here, so its deletion is scheduled once.
  if (it == _connections.end()) return;
  _connections.erase(it);
  _unregisterAll(connection);
  // Deferred because the connection's own methods may still be on the call stack.
  connection->deleteLater();
}

}  // namespace tamrix
