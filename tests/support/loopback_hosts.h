#pragma once

#include "config/api_config.h"
#include "config/server_host_settings.h"

namespace tamrix::testing {

// Host settings on loopback addresses: every chain, measurement and lookup of a test stays on
// this machine. 127.0.0.0/8 is all loopback on Linux, so each managed host is its own address.
inline ServerHostSettings loopbackHosts(quint16 measurePort = 443) {
  ServerHostSettings hosts;
  hosts.primaryHost = QStringLiteral("127.0.0.1");
  hosts.secondaryHost = QStringLiteral("127.0.0.2");
  hosts.ipFallbackHost = QStringLiteral("127.0.0.3");
  hosts.furtherAddresses = {QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
  hosts.measurePort = measurePort;
  return hosts;
}

// Named hosts for the pure addressing rules, where names read better than addresses.
inline ServerHostSettings namedHosts() {
  ServerHostSettings hosts;
  hosts.primaryHost = QStringLiteral("p.example");
  hosts.secondaryHost = QStringLiteral("s.example");
  hosts.ipFallbackHost = QStringLiteral("127.0.0.3");
  hosts.furtherAddresses = {QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5"), QStringLiteral("127.0.0.6")};
  return hosts;
}

// The media rules' hosts: our server on 127.0.0.1 with the fallbacks on loopback, and a named
// secondary, so 127.0.0.2 stays a foreign host whose files are never ours.
inline ServerHostSettings mediaLoopbackHosts() {
  ServerHostSettings hosts;
  hosts.primaryHost = "127.0.0.1";
  hosts.secondaryHost = "s.example";
  hosts.ipFallbackHost = "127.0.0.3";
  hosts.furtherAddresses = {"127.0.0.4", "127.0.0.5", "127.0.0.6"};
  return hosts;
}

}  // namespace tamrix::testing
