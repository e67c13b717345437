#pragma once

#include <QHostAddress>
#include <QList>

namespace tamrix {

// Which addresses a fetch on behalf of a message's sender may reach: public ones only, so that a
// link shown in a chat cannot make this computer probe its own loopback or the local network.
// Loopback, private, link-local, multicast and unspecified addresses are refused, IPv4 written
// inside IPv6 included. `allowed` lists the exceptions (the tests' loopback pages); empty for
// the program.
struct PublicAddressRule {
  QList<QHostAddress> allowed;

  bool permits(const QHostAddress& address) const;
  // True when every address is permitted and there is at least one.
  bool permitsAll(const QList<QHostAddress>& addresses) const;
  // The address in itself, with no exception.
  static bool isPublic(const QHostAddress& address);
};

}  // namespace tamrix
