/*
 * Wraps OpenSSL's ciphers, hashes, signatures and key agreement in functions that take and return
 * byte arrays. OpenSSL objects are put into owning pointers as soon as they exist, so an exception
 * on a later step still frees them. Failed library calls throw CryptoFailure, whereas a wrong GCM
 * tag or signature is an expected answer and comes back as nullopt or false. Both paths empty
 * OpenSSL's per-thread error queue, because an entry left behind would be reported as the cause of
 * a later, unrelated failure.
 */
#include "services/crypto/crypto_primitives.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

namespace tamrix::crypto {

namespace {

std::string openSslError(const char* operation) {
  std::string text = operation;
  // Returns the oldest queued error, normally the root cause; the ones that followed from it are
  // dropped by the clear below.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  ERR_clear_error();
  return text;
}

[[noreturn]] void fail(const char* operation) { throw CryptoFailure(openSslError(operation)); }

// One deleter with an overload per OpenSSL type, so Owned works for each type listed here and
// fails to compile for others.
struct CtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  // Wipes the number before freeing it, since it may be a private exponent or a prime.
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
  void operator()(BN_CTX* b) const { BN_CTX_free(b); }
  void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, CtxFree>;

// Takes over the caller's reference, so the raw pointer must not be freed elsewhere. Copies made
// from the shared pointer refer to the same key.
Pkey adopt(EVP_PKEY* key) { return Pkey{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free)}; }

const unsigned char* bytes(const QByteArray& data) { return reinterpret_cast<const unsigned char*>(data.constData()); }
// The non-const data() detaches a shared array first, so writing through this pointer does not
// alter other copies.
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

// Fetched once: implicit fetches per call cost more than small payloads take to encrypt.
const EVP_CIPHER* aes256Gcm() {
  // Initialised once even when several threads arrive together, and held until the process ends.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Reads the bytes as an unsigned big-endian number; leading zero bytes make no difference and an
// empty array gives zero.
Owned<BIGNUM> toBn(const QByteArray& data) {
  Owned<BIGNUM> bn(BN_bin2bn(bytes(data), static_cast<int>(data.size()), nullptr));
  if (!bn) fail("BN_bin2bn");
  return bn;
}

// Writes the shortest big-endian form: 65537 becomes the three bytes 01 00 01 and zero an empty
// array. A number read by toBn with leading zeros therefore comes back shorter.
QByteArray fromBn(const BIGNUM* bn) {
  QByteArray out(BN_num_bytes(bn), Qt::Uninitialized);
  BN_bn2bin(bn, bytes(out));
  return out;
}

Owned<EVP_PKEY_CTX> keyCtx(const Pkey& key) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx) fail("EVP_PKEY_CTX_new_from_pkey");
  return ctx;
}

// Needs a context already initialised for encryption or decryption. The padding mode goes first
// because the OAEP hash can only be set once that mode is chosen. Both sides must use the same two
// hashes, or decryption fails.
void setOaepSha1(EVP_PKEY_CTX* ctx) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha1()) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) <= 0)
    fail("RSA-OAEP parameters");
}

// Signing and verifying share these settings. The salt length is fixed at 32 bytes, the size of a
// SHA-256 digest, so a signature made with another salt length does not verify.
void setPss(EVP_PKEY_CTX* ctx) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) <= 0 || EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, 32) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) <= 0)
    fail("RSA-PSS parameters");
}

QByteArray digest(const EVP_MD* md, const QByteArray& data) {
  QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
  unsigned int len = 0;
  if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), bytes(out), &len, md, nullptr) != 1)
    fail("EVP_Digest");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

}  // namespace

QByteArray randomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  // A failing generator throws, so the uninitialised buffer is never handed out as random bytes. A
  // count of zero gives an empty array.
  if (count > 0 && RAND_bytes(bytes(out), count) != 1) fail("RAND_bytes");
  return out;
}

QByteArray sha1(const QByteArray& data) { return digest(EVP_sha1(), data); }
QByteArray sha256(const QByteArray& data) { return digest(EVP_sha256(), data); }

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data) {
  QByteArray out(32, Qt::Uninitialized);
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()), bytes(data), static_cast<size_t>(data.size()),
            bytes(out), &len))
    fail("HMAC");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

GcmSealed aesGcmEncrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& plaintext,
                        const QByteArray& aad) {
  // OpenSSL gets bare pointers and reads 32 and 12 bytes from them, so the sizes must be checked
  // here. The caller must never use a nonce twice with one key: GCM loses both secrecy and
  // authenticity then.
  if (key.size() != 32 || nonce.size() != 12) throw CryptoFailure("AES-GCM: key must be 32 and nonce 12 bytes");
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex2(ctx.get(), aes256Gcm(), bytes(key), bytes(nonce), nullptr) != 1) fail("AES-GCM init");
  int len = 0;
  // The null output pointer marks this input as associated data, which the tag covers but which is
  // not encrypted. It has to come before the plaintext.
  if (!aad.isEmpty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
    fail("AES-GCM aad");
  GcmSealed sealed;
  // GCM adds no padding, so the ciphertext is exactly as long as the plaintext; the tag is kept
  // apart.
  sealed.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
  // Chunked so that sizes beyond INT_MAX and large files go through the int-sized API.
  constexpr qsizetype kChunk = 1 << 30;
  qsizetype done = 0;
  while (done < plaintext.size()) {
    // With 2.5 GiB the parts are 1 GiB, 1 GiB and 0.5 GiB. An empty plaintext skips the loop and
    // still gets a tag.
    const int part = static_cast<int>(std::min(kChunk, plaintext.size() - done));
    if (EVP_EncryptUpdate(ctx.get(), bytes(sealed.ciphertext) + done, &len, bytes(plaintext) + done, part) != 1)
      fail("AES-GCM encrypt");
    done += len;
  }
  // Writes no further bytes in GCM mode but completes the tag, which can only be read afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), bytes(sealed.ciphertext) + done, &len) != 1) fail("AES-GCM final");
  sealed.tag = QByteArray(16, Qt::Uninitialized);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data()) != 1) fail("AES-GCM tag");
  return sealed;
}

std::optional<QByteArray> aesGcmDecrypt(const QByteArray& key, const QByteArray& nonce, const QByteArray& ciphertext,
                                        const QByteArray& tag, const QByteArray& aad) {
  // Wrong sizes are answered like a failed tag, whereas aesGcmEncrypt throws for them.
  if (key.size() != 32 || nonce.size() != 12 || tag.size() != 16) return std::nullopt;
  Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), aes256Gcm(), bytes(key), bytes(nonce), nullptr) != 1) fail("AES-GCM init");
  int len = 0;
  if (!aad.isEmpty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1)
    fail("AES-GCM aad");
  // Holds unauthenticated data until the final step has accepted the tag, so it must not leave the
  // function earlier.
  QByteArray plain(ciphertext.size(), Qt::Uninitialized);
  constexpr qsizetype kChunk = 1 << 30;
  qsizetype done = 0;
  while (done < ciphertext.size()) {
    const int part = static_cast<int>(std::min(kChunk, ciphertext.size() - done));
    if (EVP_DecryptUpdate(ctx.get(), bytes(plain) + done, &len, bytes(ciphertext) + done, part) != 1)
      fail("AES-GCM decrypt");
    done += len;
  }
  // The control call takes a non-const pointer, so it gets a copy. The tag must be set before the
  // final step, which compares it.
  QByteArray tagCopy = tag;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tagCopy.data()) != 1) fail("AES-GCM tag");
  // A wrong key, nonce, associated data, ciphertext or tag all end here and cannot be told apart.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + done, &len) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return plain;
}

// Holds one context per direction, each keeping its expanded key between messages. Every call
// rewrites the state of its context, so two threads must not seal, or open, with the same GcmKey
// at once.
struct GcmKey::Contexts {
  Owned<EVP_CIPHER_CTX> seal{EVP_CIPHER_CTX_new()};
  Owned<EVP_CIPHER_CTX> open{EVP_CIPHER_CTX_new()};
};

GcmKey::GcmKey(const QByteArray& key) : _contexts(std::make_unique<Contexts>()) {
  if (key.size() != 32) throw CryptoFailure("AES-GCM: key must be 32 bytes");
  // The key is set without a nonce, so its expansion is paid for once and each message then
  // supplies only a nonce.
  if (!_contexts->seal || !_contexts->open ||
      EVP_EncryptInit_ex2(_contexts->seal.get(), aes256Gcm(), bytes(key), nullptr, nullptr) != 1 ||
      EVP_DecryptInit_ex2(_contexts->open.get(), aes256Gcm(), bytes(key), nullptr, nullptr) != 1)
    fail("AES-GCM key init");
}

// Defined here, where Contexts is a complete type, as the unique_ptr needs that to delete it.
GcmKey::~GcmKey() = default;

// Works on raw buffers whose sizes it cannot check: the nonce must have 12 bytes, out room for
// length bytes and tag16 room for 16.
void GcmKey::seal(const unsigned char* nonce12, const unsigned char* aad, int aadLength, const unsigned char* in,
                  int length, unsigned char* out, unsigned char* tag16) {
  EVP_CIPHER_CTX* ctx = _contexts->seal.get();
  int len = 0;
  // Null cipher and key keep those set by the constructor, while the new nonce starts a fresh
  // message. It must not repeat under this key.
  if (EVP_EncryptInit_ex2(ctx, nullptr, nullptr, nonce12, nullptr) != 1) fail("AES-GCM nonce");
  if (aadLength > 0 && EVP_EncryptUpdate(ctx, nullptr, &len, aad, aadLength) != 1) fail("AES-GCM aad");
  if (length > 0 && EVP_EncryptUpdate(ctx, out, &len, in, length) != 1) fail("AES-GCM encrypt");
  if (EVP_EncryptFinal_ex(ctx, out + length, &len) != 1) fail("AES-GCM final");
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag16) != 1) fail("AES-GCM tag");
}

// Decrypts into out before the tag is checked, so after a false result the caller must discard
// what out holds. The next call starts over with its own nonce, so a rejected message does not
// affect it.
bool GcmKey::open(const unsigned char* nonce12, const unsigned char* aad, int aadLength, const unsigned char* in,
                  int length, const unsigned char* tag16, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = _contexts->open.get();
  int len = 0;
  if (EVP_DecryptInit_ex2(ctx, nullptr, nullptr, nonce12, nullptr) != 1) fail("AES-GCM nonce");
  if (aadLength > 0 && EVP_DecryptUpdate(ctx, nullptr, &len, aad, aadLength) != 1) fail("AES-GCM aad");
  if (length > 0 && EVP_DecryptUpdate(ctx, out, &len, in, length) != 1) fail("AES-GCM decrypt");
  unsigned char tag[16];
  std::memcpy(tag, tag16, 16);
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag) != 1) fail("AES-GCM tag");
  if (EVP_DecryptFinal_ex(ctx, out + length, &len) != 1) {
    ERR_clear_error();
    return false;
  }
  return true;
}

// The same password, salt and iteration count give the same bytes, so salt and count must be kept
// to derive a key again. The length is in bytes: 32 gives a key that fits aesGcmEncrypt.
QByteArray pbkdf2HmacSha256(const QByteArray& password, const QByteArray& salt, int iterations, int length) {
  if (iterations < 1 || length < 1) throw CryptoFailure("PBKDF2: iterations and length must be positive");
  QByteArray out(length, Qt::Uninitialized);
  if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()), bytes(salt),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), length, bytes(out)) != 1)
    fail("PBKDF2");
  return out;
}

Pkey rsaGenerate(int bits) {
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0)
    fail("RSA keygen init");
  Owned<BIGNUM> e(BN_new());
  // The set1 call copies the exponent, so e stays owned by this function.
  if (!e || BN_set_word(e.get(), 65537) != 1 || EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) <= 0)
    fail("RSA keygen exponent");
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_generate(ctx.get(), &key) <= 0) fail("RSA keygen");
  return adopt(key);
}

RsaNumbers rsaNumbers(const Pkey& key, bool withPrivate) {
  auto get = [&](const char* name) {
    // A null pointer asks OpenSSL to allocate the number, which then belongs to this lambda.
    BIGNUM* bn = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), name, &bn) != 1) fail("EVP_PKEY_get_bn_param");
    Owned<BIGNUM> owned(bn);
    return fromBn(bn);
  };
  RsaNumbers numbers;
  numbers.n = get(OSSL_PKEY_PARAM_RSA_N);
  numbers.e = get(OSSL_PKEY_PARAM_RSA_E);
  // Asking for private numbers of a key that has only its public half throws at the first of them.
  if (withPrivate) {
    numbers.d = get(OSSL_PKEY_PARAM_RSA_D);
    numbers.p = get(OSSL_PKEY_PARAM_RSA_FACTOR1);
    numbers.q = get(OSSL_PKEY_PARAM_RSA_FACTOR2);
  }
  return numbers;
}

namespace {

// The builder refers to the pushed numbers without copying them until it is converted here, so the
// caller's BIGNUMs must live until then. The selection says whether the parameters form a public
// key or a whole pair.
Pkey fromParams(OSSL_PARAM_BLD* builder, int selection) {
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) <= 0)
    fail("EVP_PKEY_fromdata");
  return adopt(key);
}

}  // namespace

Pkey rsaPublicFromNumbers(const QByteArray& n, const QByteArray& e) {
  auto bn = toBn(n);
  auto be = toBn(e);
  // Empty input also becomes zero and is refused here. Other properties of the numbers are left to
  // rsaCheckPublicKey.
  if (BN_is_zero(bn.get()) || BN_is_zero(be.get())) throw CryptoFailure("RSA public key: zero modulus or exponent");
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
    fail("RSA public params");
  return fromParams(builder.get(), EVP_PKEY_PUBLIC_KEY);
}

// Rebuilds a full key from n, d and the two primes. With p = 3, q = 11, n = 33 and d = 7: p-1 = 2
// and q-1 = 10 have gcd 2, so λ = 20 / 2 = 10 and e = 3, as 3 * 7 = 21 leaves 1. The CRT values
// are dp = 7 mod 2 = 1, dq = 7 mod 10 = 7 and qinv = 2, as 2 * 11 = 22 leaves 1 modulo 3.
Pkey rsaPrivateFromNumbers(const QByteArray& n, const QByteArray& d, const QByteArray& p, const QByteArray& q) {
  auto bn = toBn(n), bd = toBn(d), bp = toBn(p), bq = toBn(q);
  Owned<BN_CTX> ctx(BN_CTX_new());
  Owned<BIGNUM> product(BN_new()), p1(BN_new()), q1(BN_new()), gcd(BN_new()), lambda(BN_new()), e(BN_new()),
      dp(BN_new()), dq(BN_new()), qinv(BN_new());
  if (!ctx || !product || !p1 || !q1 || !gcd || !lambda || !e || !dp || !dq || !qinv) fail("BN_new");
  // A factor of 1 would make p-1 or q-1 zero, and with it the modulus of the divisions below.
  if (BN_is_zero(bp.get()) || BN_is_zero(bq.get()) || BN_is_one(bp.get()) || BN_is_one(bq.get()))
    throw CryptoFailure("RSA private key: invalid primes");
  if (BN_mul(product.get(), bp.get(), bq.get(), ctx.get()) != 1) fail("BN_mul");
  // Catches numbers that belong to different keys before anything is derived from them.
  if (BN_cmp(product.get(), bn.get()) != 0) throw CryptoFailure("RSA private key: p*q does not equal the modulus");
  // e is not carried in the key text: it is d's inverse modulo λ(n) = lcm(p-1, q-1).
  if (!BN_sub(p1.get(), bp.get(), BN_value_one()) || !BN_sub(q1.get(), bq.get(), BN_value_one()) ||
      !BN_gcd(gcd.get(), p1.get(), q1.get(), ctx.get()) || !BN_mul(lambda.get(), p1.get(), q1.get(), ctx.get()) ||
      !BN_div(lambda.get(), nullptr, lambda.get(), gcd.get(), ctx.get()))
    fail("RSA lambda");
  // Fails when d shares a factor with λ, for instance when both are even. That is bad key data, so
  // a fixed message replaces OpenSSL's text.
  if (!BN_mod_inverse(e.get(), bd.get(), lambda.get(), ctx.get())) {
    ERR_clear_error();
    throw CryptoFailure("RSA private key: private exponent is not invertible");
  }
  if (!BN_mod(dp.get(), bd.get(), p1.get(), ctx.get()) || !BN_mod(dq.get(), bd.get(), q1.get(), ctx.get()))
    fail("RSA CRT exponents");
  // Equal primes end here, because q has no inverse modulo itself.
  if (!BN_mod_inverse(qinv.get(), bq.get(), bp.get(), ctx.get())) {
    ERR_clear_error();
    throw CryptoFailure("RSA private key: q is not invertible modulo p");
  }
  Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
  if (!builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_D, bd.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bp.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bq.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()))
    fail("RSA private params");
  return fromParams(builder.get(), EVP_PKEY_KEYPAIR);
}

bool rsaCheckPrivateKey(const Pkey& key) {
  auto ctx = keyCtx(key);
  const bool ok = EVP_PKEY_pairwise_check(ctx.get()) == 1 && EVP_PKEY_check(ctx.get()) == 1;
  // A rejected key leaves errors in the queue even though the result is just false.
  ERR_clear_error();
  return ok;
}

bool rsaCheckPublicKey(const Pkey& key) {
  auto ctx = keyCtx(key);
  const bool ok = EVP_PKEY_public_check(ctx.get()) == 1;
  ERR_clear_error();
  return ok;
}

// For a 2048-bit key this is 256, which is also the length of its OAEP ciphertexts and PSS
// signatures.
int rsaModulusBytes(const Pkey& key) { return EVP_PKEY_get_size(key.get()); }

QByteArray rsaOaepSha1Encrypt(const Pkey& publicKey, const QByteArray& data) {
  auto ctx = keyCtx(publicKey);
  if (EVP_PKEY_encrypt_init(ctx.get()) <= 0) fail("RSA-OAEP init");
  setOaepSha1(ctx.get());
  size_t len = 0;
  // With a null output the call only reports the size needed; the second call encrypts and sets
  // the real length.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
    fail("RSA-OAEP size");
  QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
  // OAEP with SHA-1 takes 42 bytes of the modulus, so a 2048-bit key holds at most 256 - 42 = 214
  // bytes of data and longer input throws.
  if (EVP_PKEY_encrypt(ctx.get(), bytes(out), &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
    fail("RSA-OAEP encrypt");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

QByteArray rsaOaepSha1Decrypt(const Pkey& privateKey, const QByteArray& data) {
  auto ctx = keyCtx(privateKey);
  if (EVP_PKEY_decrypt_init(ctx.get()) <= 0) fail("RSA-OAEP init");
  setOaepSha1(ctx.get());
  size_t len = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
    fail("RSA-OAEP size");
  QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
  // Input that does not decrypt throws, unlike in aesGcmDecrypt.
  if (EVP_PKEY_decrypt(ctx.get(), bytes(out), &len, bytes(data), static_cast<size_t>(data.size())) <= 0)
    fail("RSA-OAEP decrypt");
  // The size reported first is only an upper bound: a 32-byte secret under a 2048-bit key may
  // start with a 256-byte buffer and must be cut to 32.
  out.resize(static_cast<qsizetype>(len));
  return out;
}

QByteArray rsaPssSha256Sign(const Pkey& privateKey, const QByteArray& message) {
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // Belongs to md and is freed with it, so it must not get an owner of its own.
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, privateKey.get()) != 1) fail("PSS init");
  setPss(pctx);
  size_t len = 0;
  if (EVP_DigestSign(md.get(), nullptr, &len, bytes(message), static_cast<size_t>(message.size())) != 1)
    fail("PSS size");
  QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
  // Hashes and signs in one step. PSS draws a new salt each time, so signing the same message
  // twice gives different signatures.
  if (EVP_DigestSign(md.get(), bytes(out), &len, bytes(message), static_cast<size_t>(message.size())) != 1)
    fail("PSS sign");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

bool rsaPssSha256Verify(const Pkey& publicKey, const QByteArray& message, const QByteArray& signature) {
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, publicKey.get()) != 1) fail("PSS init");
  setPss(pctx);
  // Compares with 1 because OpenSSL may return 0 or a negative value for a bad signature; both
  // count as not verified.
  const bool ok = EVP_DigestVerify(md.get(), bytes(signature), static_cast<size_t>(signature.size()), bytes(message),
                                   static_cast<size_t>(message.size())) == 1;
  ERR_clear_error();
  return ok;
}

namespace {

Pkey ed25519FromSeed(const QByteArray& seed) {
  if (seed.size() != 32) throw CryptoFailure("Ed25519: seed must be 32 bytes");
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), 32);
  if (!key) fail("Ed25519 private key");
  return adopt(key);
}

// Fits Ed25519 and X25519 keys, whose public halves are both 32 bytes; an RSA key has no raw form
// and throws.
QByteArray rawPublic(const Pkey& key) {
  size_t len = 32;
  QByteArray out(32, Qt::Uninitialized);
  if (EVP_PKEY_get_raw_public_key(key.get(), bytes(out), &len) != 1) fail("raw public key");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

}  // namespace

// The seed is the whole private key: the public key and every signature are computed from it.
QByteArray ed25519GenerateSeed() { return randomBytes(32); }

QByteArray ed25519PublicFromSeed(const QByteArray& seed) { return rawPublic(ed25519FromSeed(seed)); }

QByteArray ed25519Sign(const QByteArray& seed, const QByteArray& message) {
  auto key = ed25519FromSeed(seed);
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  // The digest is null because Ed25519 does its own hashing, which is also why the message is
  // passed whole in a single call.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("Ed25519 init");
  size_t len = 64;
  QByteArray out(64, Qt::Uninitialized);
  if (EVP_DigestSign(md.get(), bytes(out), &len, bytes(message), static_cast<size_t>(message.size())) != 1)
    fail("Ed25519 sign");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature) {
  // Checked first because the calls below are told fixed sizes of 32 and 64 bytes whatever the
  // arrays hold.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  EVP_PKEY* raw = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), 32);
  if (!raw) fail("Ed25519 public key");
  auto key = adopt(raw);
  Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1) fail("Ed25519 init");
  const bool ok =
      EVP_DigestVerify(md.get(), bytes(signature), 64, bytes(message), static_cast<size_t>(message.size())) == 1;
  ERR_clear_error();
  return ok;
}

Pkey x25519Generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  if (!key) fail("X25519 keygen");
  return adopt(key);
}

QByteArray x25519PublicKey(const Pkey& key) { return rawPublic(key); }

QByteArray x25519SharedSecret(const Pkey& privateKey, const QByteArray& peerPublicKey) {
  if (peerPublicKey.size() != 32) throw CryptoFailure("X25519: peer public key must be 32 bytes");
  EVP_PKEY* rawPeer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), 32);
  if (!rawPeer) fail("X25519 peer key");
  auto peer = adopt(rawPeer);
  auto ctx = keyCtx(privateKey);
  size_t len = 0;
  if (EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
    fail("X25519 derive init");
  QByteArray out(static_cast<qsizetype>(len), Qt::Uninitialized);
  // OpenSSL refuses a peer key that leads to an all-zero secret, so such a key throws here. The
  // secret is returned raw, with no key derivation applied.
  if (EVP_PKEY_derive(ctx.get(), bytes(out), &len) <= 0) fail("X25519 derive");
  out.resize(static_cast<qsizetype>(len));
  return out;
}

// Tries the standard alphabet, then the URL one: "-_8=" fails the first and decodes to the bytes
// FB FF in the second. A text mixing both, such as "+_8=", fails twice and gives nullopt. Empty
// text is valid and gives an empty array.
std::optional<QByteArray> decodeBase64(const QByteArray& text) {
  auto standard =
      QByteArray::fromBase64Encoding(text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
  if (standard) return std::move(standard.decoded);
  auto url =
      QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (url) return std::move(url.decoded);
  return std::nullopt;
}

std::optional<QByteArray> decodeBase64(const QString& text) { return decodeBase64(text.toLatin1()); }

// Uses the standard alphabet with padding, which decodeBase64 accepts at its first attempt.
QString encodeBase64(const QByteArray& data) { return QString::fromLatin1(data.toBase64()); }

}  // namespace tamrix::crypto
