/*
 * Decides whether an address may be contacted by comparing its leading bits with refused ranges.
 * `permitsAll` asks `permits` about each address, which looks at the exceptions first and then at
 * `isPublic`; IPv4 carried inside IPv6 is unpacked there and judged by the IPv4 ranges.
 */
#include "services/network/public_address_rule.h"

namespace tamrix {

namespace {

bool isPublicV4(quint32 a) {
  const auto in = [a](quint32 net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8)      // this network, 0.0.0.0 among it
           || in(0x0A000000, 8)   // 10/8
           || in(0x7F000000, 8)   // loopback
           || in(0xA9FE0000, 16)  // link-local
           || in(0xAC100000, 12)  // 172.16/12
           || in(0xC0A80000, 16)  // 192.168/16
           || in(0xE0000000, 4)   // multicast
           || a == 0xFFFFFFFFu);  // limited broadcast
}

}  // namespace

bool PublicAddressRule::isPublic(const QHostAddress& address) {
  if (address.isNull()) return false;
  bool v4 = false;
  const quint32 a = address.toIPv4Address(&v4);  // also IPv4 mapped into IPv6
  if (v4) return isPublicV4(a);
  if (address.protocol() != QAbstractSocket::IPv6Protocol) return false;
  const Q_IPV6ADDR b = address.toIPv6Address();
  bool zero = true;
  for (int i = 0; i < 16; ++i) zero = zero && b[i] == 0;
  if (zero) return false;  // unspecified
  bool loopback = b[15] == 1;
  for (int i = 0; i < 15; ++i) loopback = loopback && b[i] == 0;
  if (loopback) return false;
  // IPv4-compatible (::a.b.c.d, deprecated) carries an IPv4 address too.
  bool compatible = true;
  for (int i = 0; i < 12; ++i) compatible = compatible && b[i] == 0;
  if (compatible) return isPublicV4(quint32(b[12]) << 24 | quint32(b[13]) << 16 | quint32(b[14]) << 8 | b[15]);
  if (b[0] == 0xFF) return false;                           // multicast
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local fec0::/10
  // The mask drops the lowest bit, so first bytes 0xFC and 0xFD both match.
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique local fc00::/7
  return true;
}

bool PublicAddressRule::permits(const QHostAddress& address) const {
  for (const QHostAddress& a : allowed) {
    if (a.isEqual(address, QHostAddress::TolerantConversion)) return true;
  }
  return isPublic(address);
}

bool PublicAddressRule::permitsAll(const QList<QHostAddress>& addresses) const {
  if (addresses.isEmpty()) return false;
  for (const QHostAddress& a : addresses) {
    if (!permits(a)) return false;
  }
  return true;
}

}  // namespace tamrix
