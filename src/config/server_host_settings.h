#pragma once

#include <QString>
#include <QStringList>

#include <array>

namespace tamrix {

// Where the service lives: a deployment setting, read from the deployment file over these built-in
// values (`DeploymentSettings`). Two managed domain hosts and an IPv4
// fallback address are routing targets; three further addresses are only rewritten to the
// primary host by normalisation and serve as built-in DNS answers. Tests point every host at
// loopback addresses and the measured port at a local listener.
struct ServerHostSettings {
  QString primaryHost = QStringLiteral("api.tamrix.app");
  QString secondaryHost = QStringLiteral("api2.tamrix.app");
  QString ipFallbackHost = QStringLiteral("203.0.113.10");
  std::array<QString, 3> furtherAddresses = {QStringLiteral("203.0.113.11"), QStringLiteral("203.0.113.12"),
                                             QStringLiteral("203.0.113.13")};
  // The TCP port the latency measurement connects to.
  quint16 measurePort = 443;

  // The three managed hosts in their fixed order: primary, secondary, IPv4 fallback.
  QStringList managedHosts() const { return {primaryHost, secondaryHost, ipFallbackHost}; }
};

}  // namespace tamrix
