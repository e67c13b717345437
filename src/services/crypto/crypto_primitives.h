#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

// The one wrapper over OpenSSL 3's EVP interface that every end-to-end path uses. All functions
// are pure and safe to call from worker threads; failures throw `CryptoFailure`.
namespace tamrix::crypto {

// A failed primitive; `what()` carries the operation and OpenSSL's error text.
class CryptoFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A shared handle to an OpenSSL key (public or private). Cheap to copy; usable from any thread.
struct Pkey {
  std::shared_ptr<EVP_PKEY> key;
  EVP_PKEY* get() const { return key.get(); }
  explicit operator bool() const { return static_cast<bool>(key); }
};

// Cryptographically secure random bytes (RAND_bytes).
QByteArray randomBytes(int count);

// SHA-1, SHA-256 and HMAC-SHA256.
QByteArray sha1(const QByteArray& data);
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag kept apart from the ciphertext, which is
// exactly as long as the plaintext.
struct GcmSealed {
  QByteArray ciphertext;
  QByteArray tag;
};
GcmSealed aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                        const QByteArray& aad = {});
// nullopt when the tag does not match (or the key or nonce have the wrong size).
std::optional<QByteArray> aesGcmDecrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                                        const QByteArray& tag, const QByteArray& aad = {});

// AES-256-GCM under one key kept set up for many messages: the key schedule is made once, each
// message only sets its nonce. For hot paths (media frames); the caller gives the buffers, so a
// message costs no allocation. Not for use from two threads at once.
class GcmKey {
public:
  explicit GcmKey(const QByteArray& key);  // 32 bytes, else throws
  ~GcmKey();
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;

  // Writes `length` bytes of ciphertext to `out` (may equal `in`) and the 16-byte tag to `tag`.
  void seal(const unsigned char* nonce12, const unsigned char* aad, int aadLength, const unsigned char* in, int length,
            unsigned char* out, unsigned char* tag16);
  // False when the tag does not match; `out` then holds nothing usable.
  bool open(const unsigned char* nonce12, const unsigned char* aad, int aadLength, const unsigned char* in, int length,
            const unsigned char* tag16, unsigned char* out);

private:
  struct Contexts;
  std::unique_ptr<Contexts> _contexts;
};

// PBKDF2 with HMAC-SHA256 (RFC 8018): `length` bytes from the password and salt.
QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length);

// RSA numbers as big-endian unsigned bytes.
struct RsaNumbers {
  QByteArray n, e, d, p, q;
};
// A fresh key pair: 2048-bit modulus (by default), public exponent 65537.
Pkey rsaGenerate(int bits = 2048);
RsaNumbers rsaNumbers(const Pkey& key, bool withPrivate);
Pkey rsaPublicFromNumbers(const QByteArray& n, const QByteArray& e);
// Builds the private key from n, d, p and q (e and the CRT values are derived). Throws when
// p·q ≠ n or the numbers do not form a key.
Pkey rsaPrivateFromNumbers(const QByteArray& n, const QByteArray& d, const QByteArray& p, const QByteArray& q);
// OpenSSL's own consistency checks: the full key pair check, and the public-half check.
bool rsaCheckPrivateKey(const Pkey& key);
bool rsaCheckPublicKey(const Pkey& key);
int rsaModulusBytes(const Pkey& key);

// RSAES-OAEP with SHA-1, MGF1-SHA-1 and an empty label.
QByteArray rsaOaepSha1Encrypt(const Pkey& publicKey, const QByteArray& data);
QByteArray rsaOaepSha1Decrypt(const Pkey& privateKey, const QByteArray& data);

// RSASSA-PSS with SHA-256, MGF1-SHA-256 and a 32-byte salt.
QByteArray rsaPssSha256Sign(const Pkey& privateKey, const QByteArray& message);
bool rsaPssSha256Verify(const Pkey& publicKey, const QByteArray& message, const QByteArray& signature);

// Ed25519 (RFC 8032) over a 32-byte seed.
QByteArray ed25519GenerateSeed();
QByteArray ed25519PublicFromSeed(const QByteArray& seed);
QByteArray ed25519Sign(const QByteArray& seed, const QByteArray& message);
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);

// X25519 (RFC 7748): a private key and its 32-byte public key, and the 32-byte shared secret.
Pkey x25519Generate();
QByteArray x25519PublicKey(const Pkey& key);
QByteArray x25519SharedSecret(const Pkey& privateKey, const QByteArray& peerPublicKey);

// Strict base64 reading: nullopt for text that is not base64 (standard or URL-safe alphabet,
// padding optional).
std::optional<QByteArray> decodeBase64(const QString& text);
std::optional<QByteArray> decodeBase64(const QByteArray& text);
QString encodeBase64(const QByteArray& bytes);

}  // namespace tamrix::crypto
