#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>

namespace tamrix {

// Settings of a QUIC client endpoint. Certificate verification is always on: the peer must show
// a chain to one of the trusted roots for the server name given at connect.
struct QuicClientConfig {
  // The application protocol offered in the handshake.
  QString alpn = QStringLiteral("tamrix-quic/1");
  // PEM roots to trust instead of the system store (a private CA, a test CA); empty = system store.
  QByteArray trustedCaPem;
  std::chrono::milliseconds idleTimeout{30000};
  // Largest DATAGRAM frame this side accepts; 0 disables datagrams.
  uint64_t maxDatagramFrameSize = 65535;
};

// Settings of a QUIC server endpoint (the loopback service, later P2P listeners).
struct QuicServerConfig {
  QString alpn = QStringLiteral("tamrix-quic/1");
  QByteArray certificatePem;
  QByteArray privateKeyPem;
  std::chrono::milliseconds idleTimeout{30000};
  uint64_t maxDatagramFrameSize = 65535;
};

// Counters of one connection.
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
};

}  // namespace tamrix
