#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tamrix::testing {

// A certificate authority made at test time and a server certificate it signed, for the
// loopback QUIC listener. Only test clients that are handed `caPem` trust it.
struct TestCertificate {
  QByteArray caPem;
  QByteArray certificatePem;
  QByteArray privateKeyPem;

  // A fresh CA and a server certificate for the given names (DNS names and IP addresses).
  static TestCertificate generate(const QStringList& names = {QStringLiteral("localhost"),
                                                              QStringLiteral("127.0.0.1")});
  // One shared per test process (key generation is the slow part).
  static const TestCertificate& loopback();
};

}  // namespace tamrix::testing
