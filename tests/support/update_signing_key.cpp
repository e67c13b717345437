/*
 * Makes a throwaway Ed25519 key with OpenSSL and uses it to sign package checksums. The signature
 * covers the checksum line, not the package itself, so it binds both the content's hash and the
 * name. `signFile` hashes a package through `signedChecksumOfFile`, signs the line and writes the
 * two files beside it. Key generation and signing throw on failure, while file and PEM problems
 * come back as false or empty results.
 */
#include "support/update_signing_key.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace tamrix::testing {

namespace {

// The pointer leads into the BIO's own buffer, so the text is copied out before the caller's BIO
// is freed.
QByteArray bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return QByteArray(data, static_cast<qsizetype>(length));
}

// A short write counts as failure too.
bool writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

// The deleter is handed over here, so the header gets by with a forward declaration of the key
// type. Copies of the object share one key.
UpdateSigningKey::UpdateSigningKey() : _key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
  if (!_key) throw std::runtime_error("Ed25519 key generation failed");
}

QByteArray UpdateSigningKey::publicPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), _key.get()) != 1) return {};
  return bioText(bio.get());
}

bool UpdateSigningKey::writePrivatePem(const QString& path) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  // Without a cipher or passphrase the key is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), _key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
  return writeBytes(path, bioText(bio.get()));
}

QByteArray UpdateSigningKey::sign(const QByteArray& message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t length = 64;
  QByteArray out(64, Qt::Uninitialized);
  // Ed25519 hashes internally, so no digest may be named and the message goes in whole in one
  // call. `length` enters as the room available and returns as the bytes written.
  if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, _key.get()) != 1 ||
      EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.constData()),
                     static_cast<size_t>(message.size())) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  out.resize(static_cast<qsizetype>(length));
  return out;
}

// Two spaces part hash and name, as in `sha256sum` output; for the name "a.deb" the line is 64 + 2
// + 5 + 1 = 72 bytes.
QByteArray UpdateSigningKey::checksumLine(const QByteArray& bytes, const QString& name) {
  return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex() + "  " + name.toUtf8() + "\n";
}

std::pair<QByteArray, QByteArray> UpdateSigningKey::signedChecksum(const QByteArray& bytes, const QString& name) const {
  const QByteArray line = checksumLine(bytes, name);
  return {line, sign(line)};
}

std::pair<QByteArray, QByteArray> UpdateSigningKey::signedChecksumOfFile(const QString& file,
                                                                         const QString& name) const {
  QFile package(file);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!package.open(QIODevice::ReadOnly) || !hash.addData(&package)) return {};
  // Must stay byte for byte the format of `checksumLine`, or the same content would give a
  // different signature.
  const QByteArray line = hash.result().toHex() + "  " + name.toUtf8() + "\n";
  return {line, sign(line)};
}

bool UpdateSigningKey::signFile(const QString& file, const QString& name) const {
  const auto [line, signature] = signedChecksumOfFile(file, name);
  // Stops at the first failure: an unreadable package writes nothing, and a failed signature write
  // leaves the new checksum file behind.
  return !line.isEmpty() && writeBytes(file + ".sha256", line) && writeBytes(file + ".sig", signature);
}

}  // namespace tamrix::testing
