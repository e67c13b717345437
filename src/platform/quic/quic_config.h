#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace tamrix {

// Settings of a QUIC client endpoint. Certificate verification is always on: the peer must show
// a chain to one of the trusted roots for the server name given at connect, or, on a P2P
// endpoint, the certificate whose fingerprint its owner compares after the handshake.
struct QuicClientConfig {
  // The application protocol offered in the handshake.
  QString alpn = QStringLiteral("tamrix-quic/1");
  // PEM roots to trust instead of the system store (a private CA, a test CA); empty = system store.
  QByteArray trustedCaPem;
  std::chrono::milliseconds idleTimeout{30000};
  // Largest DATAGRAM frame this side accepts; 0 disables datagrams.
  uint64_t maxDatagramFrameSize = 65535;
  // P2P: the own certificate shown to the peer, and no chain check (two clients have no name
  // to verify; the caller compares `peerCertificateFingerprint` with what the peer announced).
  QByteArray ownCertificatePem;
  QByteArray ownPrivateKeyPem;
  bool peerCheckedByFingerprint = false;
};

// Settings of a QUIC server endpoint (the loopback service, later P2P listeners).
struct QuicServerConfig {
  QString alpn = QStringLiteral("tamrix-quic/1");
  QByteArray certificatePem;
  QByteArray privateKeyPem;
  std::chrono::milliseconds idleTimeout{30000};
  uint64_t maxDatagramFrameSize = 65535;
  // P2P: the dialling peer must show a certificate too, so both sides can check fingerprints.
  bool requireClientCertificate = false;
};

// Settings of a P2P endpoint: one socket that dials and accepts with a certificate of its own.
struct QuicP2PConfig {
  QString alpn = QStringLiteral("tamrix-p2p/1");
  std::chrono::milliseconds idleTimeout{30000};
  uint64_t maxDatagramFrameSize = 65535;
};

// Counters of one connection. Only what this layer observes is here: ngtcp2 reports neither lost
// packets nor the PING frames it sends and receives on its own, so there are no fields for them
// (a reader must not take a missing counter for zero).
struct QuicConnectionStats {
  std::chrono::microseconds smoothedRtt{0};
  std::chrono::microseconds minRtt{0};
  std::chrono::microseconds latestRtt{0};
  std::chrono::microseconds rttVariance{0};
  uint64_t congestionWindow = 0;
  uint64_t bytesInFlight = 0;
  uint64_t packetsSent = 0;
  uint64_t packetsReceived = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  // UDP datagrams (after segmentation offload: each segment counts).
  uint64_t udpDatagramsSent = 0;
  uint64_t udpDatagramsReceived = 0;
  // Congestion recovery periods the controller entered (loss or ECN), seen after every packet
  // read and every timer expiry, the only places ngtcp2 starts one.
  uint64_t congestionEvents = 0;
  uint64_t resetStreamFramesReceived = 0;
  uint64_t connectionCloseFramesSent = 0;
  uint64_t connectionCloseFramesReceived = 0;
};

}  // namespace tamrix
