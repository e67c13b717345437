/*
 * Reads and writes STUN Binding messages as raw bytes in network byte order. `looksLikeStun` is
 * the gate: `parseBindingResponse` calls it first and relies on the lengths it checked. The
 * address is masked by XOR with bytes of the header, so `bindingResponse` and the parser apply the
 * same mask, one to hide and one to recover it.
 */
#include "platform/quic/stun_message.h"

#include <QRandomGenerator>

#include <cstring>

namespace tamrix {
namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kXorMappedAddress = 0x0020;
constexpr size_t kHeaderLength = 20;

uint16_t read16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t read32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void put16(QByteArray& out, uint16_t v) {
  out.append(char(v >> 8));
  out.append(char(v & 0xff));
}

void put32(QByteArray& out, uint32_t v) {
  put16(out, uint16_t(v >> 16));
  put16(out, uint16_t(v & 0xffff));
}

// The id must have 12 bytes for the header to come to 20: a longer one is cut, a shorter one is
// not padded.
QByteArray header(uint16_t type, uint16_t length, const QByteArray& transactionId) {
  QByteArray out;
  put16(out, type);
  put16(out, length);
  put32(out, StunMessage::kMagicCookie);
  out.append(transactionId.left(StunMessage::kTransactionIdLength));
  return out;
}

}  // namespace

bool StunMessage::looksLikeStun(const uint8_t* data, size_t length) {
  if (length < kHeaderLength || (data[0] & 0xc0) != 0) return false;
  if (read32(data + 4) != kMagicCookie) return false;
  const size_t bodyLength = read16(data + 2);
  // The declared body must fill the datagram exactly: a body of 12 bytes needs a `length` of 32,
  // and trailing bytes make it fail.
  return bodyLength % 4 == 0 && kHeaderLength + bodyLength == length;
}

QByteArray StunMessage::newTransactionId() {
  QByteArray id(kTransactionIdLength, Qt::Uninitialized);
  for (char& c : id) c = char(QRandomGenerator::system()->bounded(256));
  return id;
}

QByteArray StunMessage::bindingRequest(const QByteArray& transactionId) {
  return header(kBindingRequest, 0, transactionId);
}

std::optional<StunMessage::BindingResponse> StunMessage::parseBindingResponse(const uint8_t* data, size_t length) {
  if (!looksLikeStun(data, length) || read16(data) != kBindingSuccess) return std::nullopt;
  BindingResponse response;
  response.transactionId = QByteArray(reinterpret_cast<const char*>(data + 8), kTransactionIdLength);
  size_t offset = kHeaderLength;
  while (offset + 4 <= length) {
    const uint16_t type = read16(data + offset);
    const size_t attrLength = read16(data + offset + 2);
    const uint8_t* value = data + offset + 4;
    // The declared length comes from the sender, so it is checked before any byte of the value is
    // read.
    if (offset + 4 + attrLength > length) return std::nullopt;
    if (type == kXorMappedAddress && attrLength >= 8) {
      const uint8_t family = value[1];
      // The port is masked with the cookie's upper half, 0x2112: 0x2c84 on the wire gives 0x0d96,
      // port 3478.
      response.port = quint16(read16(value + 2) ^ (kMagicCookie >> 16));
      if (family == 0x01 && attrLength == 8) {
        // 0xe112a643 on the wire gives 0xc0000201, which is 192.0.2.1.
        response.address = QHostAddress(read32(value + 4) ^ kMagicCookie);
        return response;
      }
      if (family == 0x02 && attrLength == 20) {
        // IPv6 is masked with the cookie followed by the transaction id.
        quint8 bytes[16];
        for (int i = 0; i < 16; ++i) bytes[i] = value[4 + i] ^ data[4 + i];
        response.address = QHostAddress(bytes);
        return response;
      }
      return std::nullopt;
    }
    // The declared length leaves out the padding: an attribute of 5 bytes takes 4 + 8, so the next
    // one starts 12 further on.
    offset += 4 + ((attrLength + 3) & ~size_t(3));  // attributes are padded to four bytes
  }
  return std::nullopt;
}

QByteArray StunMessage::bindingResponse(const QByteArray& transactionId, const QHostAddress& address, quint16 port) {
  QByteArray attr;
  const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
  put16(attr, kXorMappedAddress);
  put16(attr, v6 ? 20 : 8);
  attr.append(char(0));
  attr.append(char(v6 ? 0x02 : 0x01));
  put16(attr, uint16_t(port ^ (kMagicCookie >> 16)));
  // Built before the address is written, because the IPv6 mask is taken from its bytes 4 to 19,
  // the cookie and the id.
  QByteArray out = header(kBindingSuccess, 0, transactionId);  // the length is filled in below
  if (v6) {
    const Q_IPV6ADDR a = address.toIPv6Address();
    const QByteArray mask = out.mid(4, 16);
    for (int i = 0; i < 16; ++i) attr.append(char(a.c[i] ^ quint8(mask[i])));
  } else {
    put32(attr, address.toIPv4Address() ^ kMagicCookie);
  }
  // The length counts the attribute with its own 4-byte header: 12 for IPv4, 24 for IPv6.
  out[2] = char(attr.size() >> 8);
  out[3] = char(attr.size() & 0xff);
  return out + attr;
}

}  // namespace tamrix
