#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tamrix {

// The little of STUN a P2P endpoint needs: Binding requests, and the reflexive address out of a
// Binding success response's XOR-MAPPED-ADDRESS. STUN and QUIC share the endpoint's socket; a
// STUN message starts with two zero bits and carries the magic cookie, which no QUIC packet does
// (QUIC always sets the fixed bit 0x40 of its first byte).
class StunMessage {
public:
  static constexpr uint32_t kMagicCookie = 0x2112A442;
  static constexpr int kTransactionIdLength = 12;

  struct BindingResponse {
    QByteArray transactionId;
    QHostAddress address;
    quint16 port = 0;
  };

  static bool looksLikeStun(const uint8_t* data, size_t length);
  static QByteArray bindingRequest(const QByteArray& transactionId);
  static QByteArray newTransactionId();
  // A Binding success response with a readable XOR-MAPPED-ADDRESS; none for anything else.
  static std::optional<BindingResponse> parseBindingResponse(const uint8_t* data, size_t length);
  // The success response a STUN server would send (tests build their expectations with it).
  static QByteArray bindingResponse(const QByteArray& transactionId, const QHostAddress& address, quint16 port);
};

}  // namespace tamrix
