/*
 * Drives one QUIC connection through ngtcp2, with GnuTLS doing the handshake. `_startClient` or
 * `_startServer` builds the transport object and the TLS session inside `_n` and registers
 * connection ids with the endpoint, so that arriving packets can be matched to this connection.
 * After that `_onPacket` feeds received packets in, and `_flush` turns queued stream bytes and
 * datagrams into packets for the endpoint to send. During those calls ngtcp2 calls back into
 * `Callbacks`, which update the stream table, queues and flags that the flush loop also works on.
 * Fatal results from reading or writing end in `_handleLibError`, which closes the connection with
 * a typed exception.
 */
#include "platform/quic/quic_connection_native.h"

#include "platform/quic/quic_connection.h"
#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_self_signed_certificate.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <netinet/in.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

// The ngtcp2 and GnuTLS side of `QuicConnection`: the transport's callbacks, the TLS session and
// its set-up, packets in and out, and the translation of local library errors into typed closes.

namespace tamrix {

using namespace quic_native;

namespace {

// Priority string for QUIC: TLS 1.3 only, no middlebox compatibility mode.
constexpr const char* kPriority =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:+AES-128-CCM:-GROUP-ALL:+GROUP-SECP256R1:+GROUP-X25519:+GROUP-SECP384R1:"
    "+GROUP-SECP521R1";

void randomBytes(uint8_t* dest, size_t length) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, length); }

// Returns the length that belongs to the chosen family, which ngtcp2 needs beside the pointer. An
// address that is not IPv6 takes the IPv4 branch, so a null `QHostAddress` becomes the IPv4
// wildcard. Qt gives IPv4 addresses in host order, hence `htonl`, while the IPv6 bytes are already
// in network order and are copied as they are.
socklen_t toSockaddr(const QHostAddress& address, quint16 port, ngtcp2_sockaddr_union* out) {
  std::memset(out, 0, sizeof(*out));
  if (address.protocol() == QAbstractSocket::IPv6Protocol) {
    out->in6.sin6_family = AF_INET6;
    out->in6.sin6_port = htons(port);
    Q_IPV6ADDR a = address.toIPv6Address();
    std::memcpy(&out->in6.sin6_addr, a.c, 16);
    return sizeof(sockaddr_in6);
  }
  out->in.sin_family = AF_INET;
  out->in.sin_port = htons(port);
  out->in.sin_addr.s_addr = htonl(address.toIPv4Address());
  return sizeof(sockaddr_in);
}

QString tlsErrorText(int code) { return QString::fromUtf8(gnutls_strerror(code)); }

}  // namespace

// ngtcp2 callbacks: they only record what happened; the connection acts on it after the
// transport call returned (`_afterIo`).
struct QuicConnection::Callbacks {
  // The user data is the `this` passed to `ngtcp2_conn_client_new` or `ngtcp2_conn_server_new`, so
  // the connection must stay at its address for as long as the transport object exists.
  static QuicConnection* self(void* userData) { return static_cast<QuicConnection*>(userData); }

  static void rand(uint8_t* dest, size_t length, const ngtcp2_rand_ctx*) { randomBytes(dest, length); }

  // Issues a further id that the peer may put on its packets. It has to be registered with the
  // endpoint here, because the peer can switch to it at any time and its packets must still find
  // this connection. ngtcp2 chooses the length; the stateless reset token is made along with the
  // id.
  static int newConnectionId(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* userData) {
    randomBytes(cid->data, cidlen);
    cid->datalen = cidlen;
    randomBytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
    auto* c = self(userData);
    c->_endpoint->_registerCid(QByteArray(reinterpret_cast<const char*>(cid->data), int(cidlen)), c);
    return 0;
  }

  // Undoes the registration made for an id once the transport has retired it, so the endpoint does
  // not keep a route to this connection under a dead id.
  static int removeConnectionId(ngtcp2_conn*, const ngtcp2_cid* cid, void* userData) {
    self(userData)->_endpoint->_unregisterCid(QByteArray(reinterpret_cast<const char*>(cid->data), int(cid->datalen)));
    return 0;
  }

  // The negotiated protocol is read here because it is settled once the handshake completes.
  // GnuTLS keeps ownership of the bytes in `alpn`, so they are converted into a `QString` at once.
  // If no protocol was selected, `_negotiatedAlpn` keeps its previous value.
  static int handshakeCompleted(ngtcp2_conn*, void* userData) {
    auto* c = self(userData);
    c->_establishedPending = true;
    gnutls_datum_t alpn{};
    if (gnutls_alpn_get_selected_protocol(c->_n->session, &alpn) == 0) {
      c->_negotiatedAlpn = QString::fromUtf8(reinterpret_cast<const char*>(alpn.data), int(alpn.size));
    }
    return 0;
  }

  // ngtcp2 calls this only for streams opened by the peer, so locally opened streams never enter
  // these two queues. Ids are appended, which keeps them in the order of opening.
  static int streamOpen(ngtcp2_conn*, int64_t streamId, void* userData) {
    auto* c = self(userData);
    c->_stream(streamId);
    c->_incoming.push_back(streamId);
    c->_acceptQueue.push_back(streamId);
    return 0;
  }

  // ngtcp2 delivers stream bytes in order and without overlap, so appending is enough and the
  // offset can be ignored. Buffered bytes give no flow-control credit back here: an unread stream
  // therefore stops the peer at its window instead of growing without limit.
  static int recvStreamData(ngtcp2_conn* conn, uint32_t flags, int64_t streamId, uint64_t, const uint8_t* data,
                            size_t length, void* userData, void*) {
    auto* c = self(userData);
    auto s = c->_stream(streamId);
    if (length > 0) {
      if (s->handles == 0 && s->stopSendingCode) {
        // Nobody reads this stream any more: hand the credit straight back.
        ngtcp2_conn_extend_max_stream_offset(conn, streamId, length);
        // Stream bytes count against the stream's window and the connection's window alike. If
        // only the stream's were extended, discarded data would stay charged to the credit that
        // all streams share and could stall the others.
        ngtcp2_conn_extend_max_offset(conn, length);
      } else {
        s->recv.append(reinterpret_cast<const char*>(data), qsizetype(length));
      }
    }
    // Tested apart from the length, since the end of a stream may arrive in a frame that carries
    // no bytes.
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->recvFin = true;
    return 0;
  }

  // Frees sent data, but by whole chunks and only once acknowledged: ngtcp2 keeps pointers into
  // these buffers for retransmission, so dropping one earlier would leave it reading freed memory.
  // With `chunksBase` 0, chunks of 1000 and 500 bytes and an acknowledgement up to 1200, the first
  // chunk goes and the base becomes 1000; the second ends at 1500 and stays.
  static int ackedStreamDataOffset(ngtcp2_conn*, int64_t streamId, uint64_t offset, uint64_t length, void* userData,
                                   void*) {
    auto* c = self(userData);
    auto it = c->_streams.find(streamId);
    if (it == c->_streams.end()) return 0;
    auto& s = *it->second;
    s.ackedOffset = std::max(s.ackedOffset, offset + length);
    while (!s.chunks.empty() && s.chunksBase + uint64_t(s.chunks.front().size()) <= s.ackedOffset) {
      s.chunksBase += uint64_t(s.chunks.front().size());
      s.chunks.pop_front();
    }
    return 0;
  }

  static int streamClose(ngtcp2_conn* conn, uint32_t flags, int64_t streamId, uint64_t appErrorCode, void* userData,
                         void*) {
    auto* c = self(userData);
    // The transport does not hand the peer new stream credit by itself: one closed, one more.
    if (!ngtcp2_conn_is_local_stream(conn, streamId)) {
      // Bit 0x2 of a stream id marks a unidirectional stream: ids 0, 1, 4 and 5 are bidirectional,
      // 2, 3, 6 and 7 unidirectional. The two kinds have separate limits, so credit must go back
      // to the kind that closed.
      if (streamId & 0x2)
        ngtcp2_conn_extend_max_streams_uni(conn, 1);
      else
        ngtcp2_conn_extend_max_streams_bidi(conn, 1);
    }
    auto it = c->_streams.find(streamId);
    if (it == c->_streams.end()) return 0;
    auto s = it->second;
    s->closed = true;
    // The close code counts as a reset only if the peer's data had not already ended properly, and
    // it does not overwrite a code that `streamReset` recorded earlier.
    if ((flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) && !s->recvFin && !s->resetCode) {
      s->resetCode = appErrorCode;
    }
    // Unacknowledged chunks can go now, because the transport will not retransmit for a closed
    // stream.
    s->chunks.clear();
    c->_streams.erase(it);
    return 0;
  }

  // The counter rises even when the stream is no longer in the table, so it counts resets received
  // and not streams affected.
  static int streamReset(ngtcp2_conn*, int64_t streamId, uint64_t, uint64_t appErrorCode, void* userData, void*) {
    auto* c = self(userData);
    auto it = c->_streams.find(streamId);
    if (it != c->_streams.end()) it->second->resetCode = appErrorCode;
    ++c->_resetStreamReceived;
    return 0;
  }

  // The peer wants no more data on this stream. `sendShut` is the same flag that `_flush` sets
  // when ngtcp2 reports that the sending side is gone.
  static int streamStopSending(ngtcp2_conn*, int64_t streamId, uint64_t appErrorCode, void* userData, void*) {
    auto* c = self(userData);
    auto it = c->_streams.find(streamId);
    if (it != c->_streams.end()) {
      it->second->stopSendingCode = appErrorCode;
      it->second->sendShut = true;
    }
    return 0;
  }

  static int recvDatagram(ngtcp2_conn*, uint32_t, const uint8_t* data, size_t length, void* userData) {
    auto* c = self(userData);
    c->_datagramsIn.emplace_back(reinterpret_cast<const char*>(data), qsizetype(length));
    // A full queue gives up its oldest entry, so a slow reader gets recent data: with 512
    // datagrams waiting, the next arrival removes the first one and adds one to the overflow
    // count.
    while (c->_datagramsIn.size() > kDatagramReceiveQueue) {
      c->_datagramsIn.pop_front();
      ++c->_datagramsOverflowed;
    }
    c->_datagramPending = true;
    return 0;
  }

  // The ngtcp2 crypto helpers know only the TLS session, whose user pointer is this reference.
  // Looking up `conn` on each call lets the reference be bound before the transport object exists.
  static ngtcp2_conn* connFromRef(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnection*>(ref->user_data)->_n->conn;
  }

  // Zeroing first matters because ngtcp2 takes a null pointer as "callback not provided". The
  // roles differ only in how the first flight is handled; the `ngtcp2_crypto_*` entries do the key
  // and packet protection work through the TLS session.
  static void fill(ngtcp2_callbacks& cb, Role role) {
    std::memset(&cb, 0, sizeof(cb));
    if (role == Role::client) {
      cb.client_initial = ngtcp2_crypto_client_initial_cb;
      cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
      cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = rand;
    cb.get_new_connection_id = newConnectionId;
    cb.remove_connection_id = removeConnectionId;
    cb.handshake_completed = handshakeCompleted;
    cb.stream_open = streamOpen;
    cb.recv_stream_data = recvStreamData;
    cb.acked_stream_data_offset = ackedStreamDataOffset;
    cb.stream_close = streamClose;
    cb.stream_reset = streamReset;
    cb.stream_stop_sending = streamStopSending;
    cb.recv_datagram = recvDatagram;
  }
};

void QuicConnection::Native::bind(QuicConnection* owner) {
  ref.get_conn = &Callbacks::connFromRef;
  ref.user_data = owner;
}

namespace {

// The settings steer this side alone, while the transport parameters are announced to the peer as
// its limits. ngtcp2 counts time in nanoseconds, so an idle time of 30000 ms is stored as
// 30,000,000,000.
void defaultSettingsAndParams(ngtcp2_settings& settings, ngtcp2_transport_params& params,
                              std::chrono::milliseconds idle, uint64_t maxDatagramFrameSize) {
  ngtcp2_settings_default(&settings);
  settings.initial_ts = nowTs();
  settings.max_tx_udp_payload_size = kMaxPacketSize;
  settings.cc_algo = NGTCP2_CC_ALGO_CUBIC;
  // These are ceilings for window growth. Receive windows begin at the initial values below, 4 MiB
  // for the connection and 1 MiB for a stream, and ngtcp2 may enlarge them to 24 MiB and 16 MiB
  // for a fast reader.
  settings.max_window = 24 * 1024 * 1024;
  settings.max_stream_window = 16 * 1024 * 1024;
  // Fewer acknowledgement-only packets in bulk transfers; the delayed-ack timer still bounds them.
  settings.ack_thresh = 8;
  ngtcp2_transport_params_default(&params);
  // Limits on streams the peer may have open at once; `streamClose` returns one unit whenever a
  // peer stream ends, otherwise the peer could open no more than this over the connection's whole
  // life.
  params.initial_max_streams_bidi = 256;
  params.initial_max_streams_uni = 16;
  params.initial_max_stream_data_bidi_local = 1024 * 1024;
  params.initial_max_stream_data_bidi_remote = 1024 * 1024;
  params.initial_max_stream_data_uni = 1024 * 1024;
  params.initial_max_data = 4 * 1024 * 1024;
  params.max_idle_timeout = uint64_t(idle.count()) * NGTCP2_MILLISECONDS;
  // Zero tells the peer that DATAGRAM frames are not accepted.
  params.max_datagram_frame_size = maxDatagramFrameSize;
}

}  // namespace

// `_n->ref` must be bound by the time the handshake runs, since the session is given its address.
// A failing step throws, and the native objects made so far remain in `_n`, whose destructor frees
// them.
void QuicConnection::_startClient(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                  quint16 remotePort, const QString& serverName, const QuicClientConfig& config) {
  _serverName = serverName;
  _alpn = config.alpn;
  _remoteAddress = remote;
  _remotePort = remotePort;

  ngtcp2_sockaddr_union la, ra;
  socklen_t llen = toSockaddr(local, localPort, &la);
  socklen_t rlen = toSockaddr(remote, remotePort, &ra);
  ngtcp2_path_storage_init(&_n->ps, &la.sa, llen, &ra.sa, rlen, nullptr);

  ngtcp2_cid dcid, scid;
  dcid.datalen = kCidLength;
  randomBytes(dcid.data, kCidLength);
  scid.datalen = kCidLength;
  randomBytes(scid.data, kCidLength);

  ngtcp2_callbacks cb;
  Callbacks::fill(cb, Role::client);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  defaultSettingsAndParams(settings, params, config.idleTimeout, config.maxDatagramFrameSize);

  if (int rv = ngtcp2_conn_client_new(&_n->conn, &dcid, &scid, &_n->ps.path, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                      &params, nullptr, this);
      rv != 0) {
    throw QuicException(QStringLiteral("QUIC client setup failed: %1").arg(QString::fromUtf8(ngtcp2_strerror(rv))));
  }
  // Only the source id is registered, because that is what the server puts on its packets. The
  // random destination id merely stands in until the server has chosen its own.
  _endpoint->_registerCid(QByteArray(reinterpret_cast<const char*>(scid.data), int(scid.datalen)), this);

  auto fail = [](const char* what, int rv) {
    return QuicException(
        QStringLiteral("QUIC TLS setup failed (%1): %2").arg(QString::fromUtf8(what), tlsErrorText(rv)));
  };
  int rv = gnutls_certificate_allocate_credentials(&_n->ownCredentials);
  if (rv != 0) throw fail("credentials", rv);
  // Picks how the server is judged. In fingerprint mode the client loads its own certificate and
  // GnuTLS checks no chain; the peer's certificate can be read through
  // `peerCertificateFingerprint` after the handshake. Otherwise the chain is checked against the
  // configured roots, or against the system's when none are configured.
  if (config.peerCheckedByFingerprint) {
    gnutls_datum_t cert{reinterpret_cast<unsigned char*>(const_cast<char*>(config.ownCertificatePem.constData())),
                        unsigned(config.ownCertificatePem.size())};
    gnutls_datum_t key{reinterpret_cast<unsigned char*>(const_cast<char*>(config.ownPrivateKeyPem.constData())),
                       unsigned(config.ownPrivateKeyPem.size())};
    rv = gnutls_certificate_set_x509_key_mem(_n->ownCredentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    if (rv < 0) throw fail("own certificate", rv);
  } else if (!config.trustedCaPem.isEmpty()) {
    gnutls_datum_t ca{reinterpret_cast<unsigned char*>(const_cast<char*>(config.trustedCaPem.constData())),
                      unsigned(config.trustedCaPem.size())};
    rv = gnutls_certificate_set_x509_trust_mem(_n->ownCredentials, &ca, GNUTLS_X509_FMT_PEM);
    // This call returns the number of certificates it loaded, so zero is a failure too: the text
    // held no root, and every later verification would fail with a less helpful message. Zero is
    // not a GnuTLS error code, hence the substitute.
    if (rv <= 0) throw fail("trusted roots", rv < 0 ? rv : GNUTLS_E_NO_CERTIFICATE_FOUND);
  } else {
    rv = gnutls_certificate_set_x509_system_trust(_n->ownCredentials);
    if (rv < 0) throw fail("system roots", rv);
  }
  if ((rv = gnutls_init(&_n->session, GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA)) != 0) throw fail("init", rv);
  if ((rv = gnutls_priority_set_direct(_n->session, kPriority, nullptr)) != 0) throw fail("priority", rv);
  if ((rv = ngtcp2_crypto_gnutls_configure_client_session(_n->session)) != 0) throw fail("quic", rv);
  // The crypto helpers expect exactly this reference as the session's user pointer and get from it
  // to the transport object. `_n` must therefore not move while the session lives.
  gnutls_session_set_ptr(_n->session, &_n->ref);
  if ((rv = gnutls_credentials_set(_n->session, GNUTLS_CRD_CERTIFICATE, _n->ownCredentials)) != 0) {
    throw fail("credentials", rv);
  }
  _n->alpnWire = config.alpn.toUtf8();
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(_n->alpnWire.data()), unsigned(_n->alpnWire.size())};
  // With the mandatory flag the handshake fails when the two sides share no protocol, instead of
  // going on without one.
  if ((rv = gnutls_alpn_set_protocols(_n->session, &alpn, 1, GNUTLS_ALPN_MANDATORY)) != 0) throw fail("alpn", rv);
  _n->verifyName = serverName.toUtf8();
  // Server name indication carries DNS names only; an address literal is still verified.
  if (QHostAddress(serverName).isNull()) {
    gnutls_server_name_set(_n->session, GNUTLS_NAME_DNS, _n->verifyName.constData(), size_t(_n->verifyName.size()));
  }
  // Makes GnuTLS check the chain and the host name during the handshake. A failure comes back from
  // ngtcp2 as a crypto error, for which `_handleLibError` builds a `QuicTlsException`.
  if (!config.peerCheckedByFingerprint) gnutls_session_set_verify_cert(_n->session, _n->verifyName.constData(), 0);
  // Joins the two libraries. It must happen before the first packet is written or read, since
  // ngtcp2 gets its handshake bytes from this session.
  ngtcp2_conn_set_tls_native_handle(_n->conn, _n->session);
}

// `acceptedHeader` must point to the `ngtcp2_pkt_hd` of the client's first packet and is read only
// during this call. `serverCredentials` are borrowed: they are not put in `ownCredentials`, so the
// destructor does not free them and they must outlive the session.
void QuicConnection::_startServer(const QHostAddress& local, quint16 localPort, const QHostAddress& remote,
                                  quint16 remotePort, const void* acceptedHeader, void* serverCredentials,
                                  const QString& alpn, bool requireClientCertificate) {
  const auto& hd = *static_cast<const ngtcp2_pkt_hd*>(acceptedHeader);
  _alpn = alpn;
  _remoteAddress = remote;
  _remotePort = remotePort;

  ngtcp2_sockaddr_union la, ra;
  socklen_t llen = toSockaddr(local, localPort, &la);
  socklen_t rlen = toSockaddr(remote, remotePort, &ra);
  ngtcp2_path_storage_init(&_n->ps, &la.sa, llen, &ra.sa, rlen, nullptr);

  ngtcp2_cid scid;
  scid.datalen = kCidLength;
  randomBytes(scid.data, kCidLength);

  ngtcp2_callbacks cb;
  Callbacks::fill(cb, Role::server);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  defaultSettingsAndParams(settings, params, _idleTimeout, _maxDatagramFrameSize);
  settings.token = hd.token;
  // The server has to echo the destination id of the client's first packet; the client compares it
  // and abandons the handshake on a mismatch.
  params.original_dcid = hd.dcid;
  params.stateless_reset_token_present = 1;
  randomBytes(params.stateless_reset_token, NGTCP2_STATELESS_RESET_TOKENLEN);

  if (int rv = ngtcp2_conn_server_new(&_n->conn, &hd.scid, &scid, &_n->ps.path, hd.version, &cb, &settings, &params,
                                      nullptr, this);
      rv != 0) {
    throw QuicException(QStringLiteral("QUIC server setup failed: %1").arg(QString::fromUtf8(ngtcp2_strerror(rv))));
  }
  _endpoint->_registerCid(QByteArray(reinterpret_cast<const char*>(scid.data), int(scid.datalen)), this);
  // Until the client has seen the server's own id, its packets still carry the one it made up, for
  // instance when its first flight spans several packets. Both ids must lead to this connection or
  // the handshake would stall.
  _endpoint->_registerCid(QByteArray(reinterpret_cast<const char*>(hd.dcid.data), int(hd.dcid.datalen)), this);

  auto fail = [](const char* what, int rv) {
    return QuicException(
        QStringLiteral("QUIC TLS setup failed (%1): %2").arg(QString::fromUtf8(what), tlsErrorText(rv)));
  };
  int rv;
  if ((rv = gnutls_init(&_n->session, GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA)) != 0) throw fail("init", rv);
  if ((rv = gnutls_priority_set_direct(_n->session, kPriority, nullptr)) != 0) throw fail("priority", rv);
  if ((rv = ngtcp2_crypto_gnutls_configure_server_session(_n->session)) != 0) throw fail("quic", rv);
  gnutls_session_set_ptr(_n->session, &_n->ref);
  if ((rv = gnutls_credentials_set(_n->session, GNUTLS_CRD_CERTIFICATE,
                                   static_cast<gnutls_certificate_credentials_t>(serverCredentials))) != 0) {
    throw fail("credentials", rv);
  }
  // The handshake fails if the client presents no certificate.
  if (requireClientCertificate) gnutls_certificate_server_set_request(_n->session, GNUTLS_CERT_REQUIRE);
  _n->alpnWire = alpn.toUtf8();
  gnutls_datum_t proto{reinterpret_cast<unsigned char*>(_n->alpnWire.data()), unsigned(_n->alpnWire.size())};
  if ((rv = gnutls_alpn_set_protocols(_n->session, &proto, 1, GNUTLS_ALPN_MANDATORY)) != 0) throw fail("alpn", rv);
  ngtcp2_conn_set_tls_native_handle(_n->conn, _n->session);
}

// The first error decides how the connection ended; later ones are ignored. The cases in the
// switch send nothing, because the peer has already closed, has gone quiet or is to be dropped
// silently. Other errors are announced to the peer in a close packet.
void QuicConnection::_handleLibError(int liberr) {
  if (_closed) return;
  switch (liberr) {
    case NGTCP2_ERR_DRAINING:
      _closeFromPeer();
      return;
    case NGTCP2_ERR_IDLE_CLOSE: {
      QuicConnectionLostException error(QStringLiteral("idle timeout"));
      _markClosed(std::make_exception_ptr(error), error.message());
      return;
    }
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT: {
      QuicTimeoutException error(QStringLiteral("handshake"));
      _markClosed(std::make_exception_ptr(error), error.message());
      return;
    }
    case NGTCP2_ERR_DROP_CONN: {
      QuicConnectionLostException error(QStringLiteral("connection dropped"));
      _markClosed(std::make_exception_ptr(error), error.message());
      return;
    }
    default:
      break;
  }
  // A local failure: tell the peer, then give the typed error to the users.
  ngtcp2_connection_close_error ccerr;
  std::exception_ptr error;
  QString text;
  if (liberr == NGTCP2_ERR_CRYPTO) {
    // QUIC carries a TLS alert as transport error 0x100 plus the alert number, so
    // `bad_certificate`, alert 42, reaches the peer as 0x12a.
    ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr, ngtcp2_conn_get_tls_alert(_n->conn), nullptr,
                                                                0);
    QString detail = tlsErrorText(ngtcp2_conn_get_tls_error(_n->conn));
    if (_n->session) {
      unsigned status = gnutls_session_get_verify_cert_status(_n->session);
      if (status != 0) {
        gnutls_datum_t out{};
        if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &out, 0) == 0) {
          detail = QString::fromUtf8(reinterpret_cast<const char*>(out.data), int(out.size));
          // GnuTLS allocated this text for the caller, so it is copied into `detail` first and
          // then released with the library's own function.
          gnutls_free(out.data);
        }
      }
    }
    QuicTlsException e(detail);
    text = e.message();
    error = std::make_exception_ptr(e);
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr, liberr, nullptr, 0);
    QuicConnectionLostException e(QString::fromUtf8(ngtcp2_strerror(liberr)));
    text = e.message();
    error = std::make_exception_ptr(e);
  }
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(_n->conn, &ps.path, &pi, _n->tx, kMaxPacketSize, &ccerr, nowTs());
  if (n > 0) {
    _endpoint->_sendPacket(_remoteAddress, _remotePort, _n->tx, size_t(n));
    ++_closeSent;
  }
  _endpoint->_sendPending();
  // Comes last, after the close packet has been handed over. The connection is marked closed even
  // when no packet could be written, so users get their error either way.
  _markClosed(error, text);
}

// Packets for a closed connection, or before the transport object exists, are ignored. The
// counters rise before parsing, so they include packets that ngtcp2 then discards.
void QuicConnection::_onPacket(const QHostAddress& from, quint16 fromPort, const uint8_t* data, size_t length) {
  if (_closed || !_n->conn) return;
  ++_packetsReceived;
  _bytesReceived += length;
  ngtcp2_sockaddr_union ra;
  socklen_t rlen = toSockaddr(from, fromPort, &ra);
  // A shallow copy: the local address comes from the stored path, while the remote is replaced
  // with the actual sender, which lets ngtcp2 notice that the peer's address changed. `_n->ps`
  // itself is untouched.
  ngtcp2_path path = _n->ps.path;
  path.remote.addr = &ra.sa;
  path.remote.addrlen = rlen;
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(_n->conn, &path, &pi, data, length, nowTs());
  if (rv != 0) _handleLibError(rv);
  _noteCongestion();
}

// Each turn takes one source: a sendable stream first, then a datagram, and otherwise a write
// without stream data for acknowledgements, handshake bytes and the like. The loop ends when
// ngtcp2 has nothing it may send, on a fatal error, or at the packet limit of 512 × 1452 = 743,424
// bytes.
void QuicConnection::_flush() {
  if (_closed || !_n->conn) return;
  // Streams held back by flow control in an earlier flush may have gained credit since, so the
  // list starts afresh.
  _blocked.clear();
  _expireDatagrams();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi;
  const ngtcp2_tstamp ts = nowTs();
  int packets = 0;
  // A packet is being filled (the transport asked for more): it is finished before anything else.
  bool packetOpen = false;
  for (;;) {
    QuicStreamState* s = _nextSendable();
    ngtcp2_vec vec[16];
    size_t vcnt = 0;
    uint64_t pending = 0;
    int64_t sid = -1;
    // Lets ngtcp2 leave a packet unfinished and ask for more, so that small pieces from several
    // sources share one packet. Until it returns a positive size, the contents of `tx` must not be
    // sent or altered.
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      sid = s->id;
      uint64_t off = s->chunksBase;
      for (const auto& chunk : s->chunks) {
        const uint64_t end = off + uint64_t(chunk.size());
        if (end > s->sentOffset) {
          // Skips the part of a chunk already handed over. With `chunksBase` 1000, chunks of 500
          // and 800 bytes and `sentOffset` 1200, the first chunk gives 300 bytes from position 200
          // and the second all 800, so `pending` is 1100.
          const uint64_t start = std::max(off, s->sentOffset) - off;
          vec[vcnt].base = reinterpret_cast<uint8_t*>(const_cast<char*>(chunk.constData())) + start;
          vec[vcnt].len = size_t(uint64_t(chunk.size()) - start);
          pending += vec[vcnt].len;
          if (++vcnt == std::size(vec)) break;
        }
        off = end;
      }
      // The end mark goes out only with the last written byte. If 16 vector entries do not reach
      // `writeOffset`, it waits for a later turn; if everything is already sent, it goes alone
      // with `pending` 0.
      if (s->finQueued && s->sentOffset + pending == s->writeOffset) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    } else if (!_datagramsOut.empty() &&
               (packetOpen || ngtcp2_conn_get_cwnd_left(_n->conn) >= kDatagramWindowReserve)) {
      // A new packet of datagrams only while the window keeps room for the PING after it (see
      // `kDatagramWindowReserve`); otherwise the transport writes what it needs below.
      const QByteArray& d = _datagramsOut.front();
      ngtcp2_vec dv{reinterpret_cast<uint8_t*>(const_cast<char*>(d.constData())), size_t(d.size())};
      int accepted = 0;
      ngtcp2_ssize n = ngtcp2_conn_writev_datagram(_n->conn, &ps.path, &pi, _n->tx, kMaxPacketSize, &accepted,
                                                   NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &dv, 1, ts);
      // An accepted datagram is in the packet, even if that packet is still open, so keeping it
      // would send it twice. The two errors mean it is too large or the peer takes no datagrams;
      // it is dropped, since trying it again would loop forever.
      if (accepted || n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) _popDatagramOut();
      if (n == NGTCP2_ERR_WRITE_MORE) packetOpen = true;
      if (n == NGTCP2_ERR_WRITE_MORE || n == NGTCP2_ERR_INVALID_ARGUMENT || n == NGTCP2_ERR_INVALID_STATE) continue;
      if (n < 0) {
        _handleLibError(int(n));
        return;
      }
      if (n == 0) break;
      packetOpen = false;
      _endpoint->_sendPacket(_remoteAddress, _remotePort, _n->tx, size_t(n));
      ++_packetsSent;
      _bytesSent += uint64_t(n);
      if (++packets >= kMaxPacketsPerFlush) break;
      continue;
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(_n->conn, &ps.path, &pi, _n->tx, kMaxPacketSize, &ndatalen, flags, sid,
                                               vec, vcnt, ts);
    // Must come before the error checks: with `NGTCP2_ERR_WRITE_MORE` the result is negative
    // although bytes were taken, and missing them would queue the same bytes again. The end mark
    // counts as sent only if all offered bytes were taken.
    if (s && ndatalen >= 0) {
      s->sentOffset += uint64_t(ndatalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && uint64_t(ndatalen) == pending) s->finSent = true;
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
        // Only this stream lacks flow-control credit, so the loop goes on with the others.
        _blocked.push_back(sid);
        continue;
      }
      if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
        if (s) s->sendShut = true;
        continue;
      }
      if (n == NGTCP2_ERR_WRITE_MORE) {
        packetOpen = true;
        continue;
      }
      _handleLibError(int(n));
      return;
    }
    // Nothing is left to send, or the congestion window or pacing forbids more for now.
    if (n == 0) break;
    packetOpen = false;
    _endpoint->_sendPacket(_remoteAddress, _remotePort, _n->tx, size_t(n));
    ++_packetsSent;
    _bytesSent += uint64_t(n);
    if (++packets >= kMaxPacketsPerFlush) break;
  }
  // Called once after the burst, with the timestamp used for its writes, so that ngtcp2 can work
  // out from the amount sent when the next packet may leave.
  ngtcp2_conn_update_pkt_tx_time(_n->conn, ts);
  _endpoint->_sendPending();
  // Let incoming acknowledgements in before sending on.
  if (packets >= kMaxPacketsPerFlush) _postFlush(true);
}

}  // namespace tamrix

namespace tamrix {

// Throws a state error before the connection is established and a TLS error when the peer sent no
// certificate, so a caller can tell "too early" from "none".
QString QuicConnection::peerCertificateFingerprint() const {
  if (!_n || !_n->session || !_established)
    throw QuicStateException(QStringLiteral("QUIC connection has no peer certificate yet"));
  unsigned count = 0;
  const gnutls_datum_t* chain = gnutls_certificate_get_peers(_n->session, &count);
  if (!chain || count == 0) throw QuicTlsException(QStringLiteral("the peer presented no certificate"));
  // The peer's own certificate comes first in the chain, so issuers play no part in the
  // fingerprint. GnuTLS owns the list; the bytes are copied into the `QByteArray`.
  return QuicSelfSignedCertificate::fingerprintOfDer(
      QByteArray(reinterpret_cast<const char*>(chain[0].data), int(chain[0].size)));
}

}  // namespace tamrix
