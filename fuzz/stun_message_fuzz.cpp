// STUN messages on the P2P endpoint's socket (`StunMessage`): anyone who knows the port can send
// one. A message the reader takes looks like STUN, and what it reads back (transaction id, address
// and port) is what a Binding success response built from those values reads as again. The input's
// bytes also name an address and port, whose response must read back to them.

#include "fuzz_support.h"
#include "platform/quic/stun_message.h"

namespace {

using tamrix::StunMessage;

void readMessage(const QByteArray& input) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(input.constData());
  const auto length = size_t(input.size());
  const bool stun = StunMessage::looksLikeStun(bytes, length);
  // QUIC shares the socket: a packet with QUIC's fixed bit is never STUN.
  if (length > 0 && (bytes[0] & 0x40)) TAMRIX_FUZZ_CHECK(!stun);
  const std::optional<StunMessage::BindingResponse> response = StunMessage::parseBindingResponse(bytes, length);
  if (!response) return;
  TAMRIX_FUZZ_CHECK(stun);
  TAMRIX_FUZZ_CHECK(response->transactionId.size() == StunMessage::kTransactionIdLength);
  TAMRIX_FUZZ_CHECK(!response->address.isNull());
  const QByteArray again = StunMessage::bindingResponse(response->transactionId, response->address, response->port);
  const auto reread = StunMessage::parseBindingResponse(reinterpret_cast<const uint8_t*>(again.constData()),
                                                        size_t(again.size()));
  TAMRIX_FUZZ_CHECK(reread && reread->transactionId == response->transactionId);
  TAMRIX_FUZZ_CHECK(reread->address == response->address && reread->port == response->port);
}

void writeAndRead(const QByteArray& input) {
  if (input.size() < StunMessage::kTransactionIdLength + 3) return;
  const QByteArray transaction = input.left(StunMessage::kTransactionIdLength);
  const auto port = quint16((uint8_t(input[12]) << 8) | uint8_t(input[13]));
  const QByteArray rest = input.mid(14);
  QHostAddress address;
  if (rest.size() >= 16 && (uint8_t(input[14]) & 1)) {
    quint8 v6[16];
    for (int i = 0; i < 16; ++i) v6[i] = quint8(rest[i]);
    address = QHostAddress(v6);
  } else {
    quint32 v4 = 0;
    for (int i = 0; i < std::min<qsizetype>(4, rest.size()); ++i) v4 = (v4 << 8) | uint8_t(rest[i]);
    address = QHostAddress(v4);
  }
  const QByteArray message = StunMessage::bindingResponse(transaction, address, port);
  const auto* bytes = reinterpret_cast<const uint8_t*>(message.constData());
  TAMRIX_FUZZ_CHECK(StunMessage::looksLikeStun(bytes, size_t(message.size())));
  const auto read = StunMessage::parseBindingResponse(bytes, size_t(message.size()));
  TAMRIX_FUZZ_CHECK(read && read->transactionId == transaction && read->port == port);
  TAMRIX_FUZZ_CHECK(read->address == address);
  // A request is STUN too, but never a response.
  const QByteArray request = StunMessage::bindingRequest(transaction);
  const auto* requestBytes = reinterpret_cast<const uint8_t*>(request.constData());
  TAMRIX_FUZZ_CHECK(StunMessage::looksLikeStun(requestBytes, size_t(request.size())));
  TAMRIX_FUZZ_CHECK(!StunMessage::parseBindingResponse(requestBytes, size_t(request.size())));
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  readMessage(input);
  writeAndRead(input);
  return 0;
}
