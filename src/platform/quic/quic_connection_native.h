#pragma once

// The native state of a `QuicConnection`, shared by its two halves: the ngtcp2/GnuTLS glue
// (callbacks, packet I/O, TLS session) and the Qt-facing stream and connection logic.

#include "platform/quic/quic_connection.h"

#include <QByteArray>

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tamrix {
namespace quic_native {

inline constexpr size_t kCidLength = 18;
inline constexpr size_t kMaxPacketSize = 1452;
inline constexpr int kMaxPacketsPerFlush = 512;
inline constexpr qsizetype kDatagramSendBuffer = 256 * 1024;
inline constexpr size_t kDatagramReceiveQueue = 512;
// The transport arms no loss timer for packets that carry DATAGRAM frames alone, and declares
// them lost only when a later packet is acknowledged. On a stalled path such packets fill the
// congestion window, nothing later can be sent, and the connection stays silent after the path
// comes back. So a connection that sends datagrams leaves the room of one packet and a PING in
// the window, and keeps itself alive: after this long without a packet from the peer it sends a
// PING, which the transport probes for, so within about that time after the path returns an
// acknowledgement frees the window.
inline constexpr std::chrono::milliseconds kDatagramKeepAlive{250};
inline constexpr uint64_t kDatagramWindowReserve = kMaxPacketSize + 128;

inline ngtcp2_tstamp nowTs() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace quic_native

struct QuicConnection::Native {
  ngtcp2_conn* conn = nullptr;
  gnutls_session_t session = nullptr;
  gnutls_certificate_credentials_t ownCredentials = nullptr;
  ngtcp2_crypto_conn_ref ref{};
  ngtcp2_path_storage ps{};
  uint8_t tx[65536];
  QByteArray alpnWire;
  QByteArray verifyName;  // GnuTLS keeps the pointer for the whole session

  // Points the crypto layer's connection reference at `owner`.
  void bind(QuicConnection* owner);

  ~Native() {
    if (conn) ngtcp2_conn_del(conn);
    if (session) gnutls_deinit(session);
    if (ownCredentials) gnutls_certificate_free_credentials(ownCredentials);
  }
};

}  // namespace tamrix
