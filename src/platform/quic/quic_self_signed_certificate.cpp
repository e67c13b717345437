/*
 * Makes a fresh key and a certificate signed with that same key, and returns both as PEM with a
 * fingerprint of the certificate. `generate` fills in the certificate, signs it, then exports it
 * through `exported`; `failure` turns a GnuTLS error code into the exception. The fingerprint
 * comes from `fingerprintOfDer`, which works on any DER bytes, so both sides can build the same
 * text.
 */
#include "platform/quic/quic_self_signed_certificate.h"

#include "platform/quic/quic_exception.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <memory>

namespace tamrix {
namespace {

QuicException failure(const char* what, int rv) {
  return QuicException(QStringLiteral("QUIC P2P certificate failed (%1): %2")
                           .arg(QString::fromUtf8(what), QString::fromUtf8(gnutls_strerror(rv))));
}

// The `void*` lets one function serve both the certificate and the key. GnuTLS allocates the
// output, so it is copied into the result and then released with `gnutls_free`.
QByteArray exported(int (*exporter)(void*, gnutls_x509_crt_fmt_t, gnutls_datum_t*), void* object) {
  gnutls_datum_t out{};
  const int rv = exporter(object, GNUTLS_X509_FMT_PEM, &out);
  if (rv < 0) throw failure("export", rv);
  QByteArray pem(reinterpret_cast<const char*>(out.data), int(out.size));
  gnutls_free(out.data);
  return pem;
}

}  // namespace

QString QuicSelfSignedCertificate::fingerprintOfDer(const QByteArray& der) {
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, der.constData(), size_t(der.size()), digest);
  // Upper-cased before the prefix is added, so "sha-256" stays in lower case. Bytes 0x0a 0xff
  // become "0A:FF"; 32 bytes give 95 characters.
  const QByteArray hex = QByteArray(reinterpret_cast<const char*>(digest), 32).toHex(':').toUpper();
  return QStringLiteral("sha-256 ") + QString::fromLatin1(hex);
}

QuicSelfSignedCertificate QuicSelfSignedCertificate::generate() {
  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // The guards start empty and take each handle only once its init succeeded, so a throw further
  // down frees exactly what exists.
  std::unique_ptr<void, void (*)(void*)> keyGuard(
      nullptr, [](void* k) { gnutls_x509_privkey_deinit(static_cast<gnutls_x509_privkey_t>(k)); });
  std::unique_ptr<void, void (*)(void*)> crtGuard(
      nullptr, [](void* c) { gnutls_x509_crt_deinit(static_cast<gnutls_x509_crt_t>(c)); });
  int rv = gnutls_x509_privkey_init(&key);
  if (rv < 0) throw failure("key", rv);
  keyGuard.reset(key);
  rv = gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0);
  if (rv < 0) throw failure("key", rv);
  rv = gnutls_x509_crt_init(&crt);
  if (rv < 0) throw failure("certificate", rv);
  crtGuard.reset(crt);

  unsigned char serial[16];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof(serial));
  serial[0] &= 0x7f;  // a positive serial number
  const time_t now = std::time(nullptr);
  static constexpr char kName[] = "tamrix-p2p";
  // Signing comes last because the signature covers the fields set before it; passing `crt` as its
  // own issuer makes it self-signed. The chain stops at the first failure with its code in `rv`.
  // Starting an hour back tolerates a peer whose clock is slow, so the whole validity spans 25
  // hours.
  if ((rv = gnutls_x509_crt_set_version(crt, 3)) < 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial, sizeof(serial))) < 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 24 * 3600)) < 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, kName, sizeof(kName) - 1)) < 0 ||
      (rv = gnutls_x509_crt_set_key(crt, key)) < 0 ||
      (rv = gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE)) < 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA256, 0)) < 0) {
    throw failure("certificate", rv);
  }

  QuicSelfSignedCertificate out;
  out.certificatePem =
      exported([](void* c, gnutls_x509_crt_fmt_t f,
                  gnutls_datum_t* d) { return gnutls_x509_crt_export2(static_cast<gnutls_x509_crt_t>(c), f, d); },
               crt);
  out.privateKeyPem = exported(
      [](void* k, gnutls_x509_crt_fmt_t f, gnutls_datum_t* d) {
        return gnutls_x509_privkey_export2(static_cast<gnutls_x509_privkey_t>(k), f, d);
      },
      key);
  gnutls_datum_t der{};
  if ((rv = gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_DER, &der)) < 0) throw failure("export", rv);
  out.fingerprint = fingerprintOfDer(QByteArray(reinterpret_cast<const char*>(der.data), int(der.size)));
  gnutls_free(der.data);
  return out;
}

}  // namespace tamrix
