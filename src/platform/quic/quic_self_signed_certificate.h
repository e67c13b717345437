#pragma once

#include <QByteArray>
#include <QString>

namespace tamrix {

// A certificate a P2P endpoint makes for itself: there is no name to verify between two clients,
// so a peer is trusted by the SHA-256 fingerprint it announced over the call's signaling instead.
struct QuicSelfSignedCertificate {
  QByteArray certificatePem;
  QByteArray privateKeyPem;
  // "sha-256 AA:BB:…" over the DER form, the text both sides compare exactly.
  QString fingerprint;

  // An ECDSA P-256 key and a certificate valid for a day around now. Throws `QuicException`.
  static QuicSelfSignedCertificate generate();
  static QString fingerprintOfDer(const QByteArray& der);
};

}  // namespace tamrix
