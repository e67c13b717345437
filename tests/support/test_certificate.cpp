/*
 * Builds a two-level ECDSA chain in memory with GnuTLS: a self-signed authority, then a server
 * certificate signed by it, both returned as PEM text with the server's key. Each certificate is
 * filled in completely before it is signed, because the signature covers all its fields. Failures
 * seen by `check` become exceptions naming the step. The GnuTLS handles stay inside `generate`;
 * callers get plain byte arrays, and `loopback` keeps one such result for the process.
 */
#include "support/test_certificate.h"

#include <QHostAddress>

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <ctime>
#include <stdexcept>

namespace tamrix::testing {
namespace {

// GnuTLS reports errors as negative codes, so zero and positive results pass.
void check(int rv, const char* what) {
  if (rv < 0) throw std::runtime_error(std::string(what) + ": " + gnutls_strerror(rv));
}

QByteArray exportCert(gnutls_x509_crt_t crt) {
  gnutls_datum_t out{};
  check(gnutls_x509_crt_export2(crt, GNUTLS_X509_FMT_PEM, &out), "export certificate");
  // The byte array copies the text, so the buffer GnuTLS allocated can be freed right after.
  QByteArray pem(reinterpret_cast<const char*>(out.data), int(out.size));
  gnutls_free(out.data);
  return pem;
}

QByteArray exportKey(gnutls_x509_privkey_t key) {
  gnutls_datum_t out{};
  check(gnutls_x509_privkey_export2(key, GNUTLS_X509_FMT_PEM, &out), "export key");
  QByteArray pem(reinterpret_cast<const char*>(out.data), int(out.size));
  gnutls_free(out.data);
  return pem;
}

gnutls_x509_privkey_t newKey() {
  gnutls_x509_privkey_t key;
  check(gnutls_x509_privkey_init(&key), "key init");
  // The macro packs a curve identifier into the size argument, which picks P-256 by name instead
  // of by key length.
  check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA, GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0),
        "key generate");
  return key;
}

void setCommon(gnutls_x509_crt_t crt, gnutls_x509_privkey_t key, const char* dn, unsigned char serial) {
  const char* err = nullptr;
  // Version 3 is what permits the extensions added later, such as key usage and alternative names.
  check(gnutls_x509_crt_set_version(crt, 3), "version");
  unsigned char s[1] = {serial};
  check(gnutls_x509_crt_set_serial(crt, s, 1), "serial");
  const time_t now = std::time(nullptr);
  // Starting an hour back keeps the certificate valid for a clock that runs slightly behind; it
  // ends 604800 seconds (seven days) from now.
  check(gnutls_x509_crt_set_activation_time(crt, now - 3600), "activation");
  check(gnutls_x509_crt_set_expiration_time(crt, now + 7 * 86400), "expiration");
  check(gnutls_x509_crt_set_dn(crt, dn, &err), "dn");
  check(gnutls_x509_crt_set_key(crt, key), "key");
}

}  // namespace

TestCertificate TestCertificate::generate(const QStringList& names) {
  gnutls_global_init();
  gnutls_x509_privkey_t caKey = newKey();
  gnutls_x509_crt_t ca;
  check(gnutls_x509_crt_init(&ca), "ca init");
  setCommon(ca, caKey, "CN=Tamrix Loopback Test CA", 1);
  check(gnutls_x509_crt_set_basic_constraints(ca, 1, -1), "ca constraints");
  check(gnutls_x509_crt_set_key_usage(ca, GNUTLS_KEY_KEY_CERT_SIGN | GNUTLS_KEY_CRL_SIGN), "ca usage");
  unsigned char keyId[64];
  size_t keyIdSize = sizeof(keyId);
  // Needs the key that `setCommon` put in. The size goes in as the buffer's capacity and comes
  // back as the id's real length, which both key id extensions then use to link the two
  // certificates.
  check(gnutls_x509_crt_get_key_id(ca, 0, keyId, &keyIdSize), "ca key id");
  check(gnutls_x509_crt_set_subject_key_id(ca, keyId, keyIdSize), "ca subject key id");
  check(gnutls_x509_crt_sign2(ca, ca, caKey, GNUTLS_DIG_SHA256, 0), "ca sign");

  gnutls_x509_privkey_t key = newKey();
  gnutls_x509_crt_t crt;
  check(gnutls_x509_crt_init(&crt), "crt init");
  setCommon(crt, key, "CN=tamrix-loopback", 2);
  check(gnutls_x509_crt_set_basic_constraints(crt, 0, -1), "constraints");
  check(gnutls_x509_crt_set_key_usage(crt, GNUTLS_KEY_DIGITAL_SIGNATURE), "usage");
  check(gnutls_x509_crt_set_key_purpose_oid(crt, GNUTLS_KP_TLS_WWW_SERVER, 0), "purpose");
  check(gnutls_x509_crt_set_authority_key_id(crt, keyId, keyIdSize), "authority key id");
  for (const QString& name : names) {
    QHostAddress ip(name);
    if (!ip.isNull() && ip.protocol() == QAbstractSocket::IPv4Protocol) {
      quint32 v = ip.toIPv4Address();
      unsigned char b[4] = {uchar(v >> 24), uchar(v >> 16), uchar(v >> 8), uchar(v)};
      // Appending keeps the names set by earlier turns of the loop.
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_IPADDRESS, b, 4, GNUTLS_FSAN_APPEND), "san ip");
    } else {
      const QByteArray dns = name.toUtf8();
      check(gnutls_x509_crt_set_subject_alt_name(crt, GNUTLS_SAN_DNSNAME, dns.constData(), unsigned(dns.size()),
                                                 GNUTLS_FSAN_APPEND),
            "san dns");
    }
  }
  check(gnutls_x509_crt_sign2(crt, ca, caKey, GNUTLS_DIG_SHA256, 0), "sign");

  // The authority's private key is not exported, so it is gone once the handles are released
  // below.
  TestCertificate out{exportCert(ca), exportCert(crt), exportKey(key)};
  gnutls_x509_crt_deinit(crt);
  gnutls_x509_crt_deinit(ca);
  gnutls_x509_privkey_deinit(key);
  gnutls_x509_privkey_deinit(caKey);
  return out;
}

// The static is initialised once even with several threads calling; if `generate` throws, the next
// call tries again.
const TestCertificate& TestCertificate::loopback() {
  static const TestCertificate cert = generate();
  return cert;
}

}  // namespace tamrix::testing
