/*
 * Loads Ed25519 public keys from PEM text into raw 32-byte form and checks detached signatures
 * against them. The built-in set comes from a PEM constant compiled into the program and is parsed
 * on first use. An empty set verifies nothing.
 */
#include "services/update/update_release_keys.h"

#include "services/crypto/crypto_primitives.h"
#include "update_release_keys_pem.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace tamrix {

UpdateReleaseKeys UpdateReleaseKeys::fromPem(const QByteArray& pem) {
  UpdateReleaseKeys keys;
  // The BIO reads the bytes of `pem` in place, without a copy, so `pem` must outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())),
                                                &BIO_free);
  if (!bio) return keys;
  // PEM_read_bio_PUBKEY skips what lies before the next block and fails at the end of the text.
  while (EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)) {
    // Owns the key from here, so the `continue` below frees it too.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> owned(key, &EVP_PKEY_free);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) continue;
    QByteArray raw(32, Qt::Uninitialized);
    // In and out: the buffer's capacity going in, the bytes written coming out.
    size_t length = 32;
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) == 1 && length == 32)
      keys._keys.append(raw);
  }
  // The loop ends on a failed read, which leaves an entry in OpenSSL's error queue for this
  // thread; a later call's error check could mistake it for its own.
  ERR_clear_error();
  return keys;
}

QByteArray UpdateReleaseKeys::builtInPem() { return QByteArray(kTamrixUpdatePublicKeysPem); }

const UpdateReleaseKeys& UpdateReleaseKeys::builtIn() {
  static const UpdateReleaseKeys keys = fromPem(builtInPem());
  return keys;
}

bool UpdateReleaseKeys::verify(const QByteArray& message, const QByteArray& signature) const {
  if (signature.size() != 64) return false;
  for (const QByteArray& key : _keys) {
    try {
      if (crypto::ed25519Verify(key, message, signature)) return true;
    } catch (const crypto::CryptoFailure&) {
      // A key OpenSSL will not take verifies nothing; the next one may.
    }
  }
  return false;
}

}  // namespace tamrix
