#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

typedef struct evp_pkey_st EVP_PKEY;

namespace tamrix::testing {

// A release key of a test's own, made fresh (OpenSSL's Ed25519) so that no private key of any
// kind lives in the tree. It signs as the release step does: the checksum line `sha256sum`
// writes for a package, and a detached signature of that line.
class UpdateSigningKey {
public:
  UpdateSigningKey();

  // The PEM of the public half, as the program is built with one (`TAMRIX_UPDATE_PUBLIC_KEYS`).
  QByteArray publicPem() const;
  // The private half as the release step is given it; false when it cannot be written.
  bool writePrivatePem(const QString& path) const;
  QByteArray sign(const QByteArray& message) const;

  // "<sha256 hex>  <name>\n" of `bytes`, and the signature of that line.
  static QByteArray checksumLine(const QByteArray& bytes, const QString& name);
  std::pair<QByteArray, QByteArray> signedChecksum(const QByteArray& bytes, const QString& name) const;
  // The same of a file, read as a stream; empty when it cannot be read.
  std::pair<QByteArray, QByteArray> signedChecksumOfFile(const QString& file, const QString& name) const;
  // Writes `<file>.sha256` and `<file>.sig` beside a package, its checksum naming `name`.
  bool signFile(const QString& file, const QString& name) const;

private:
  std::shared_ptr<EVP_PKEY> _key;
};

}  // namespace tamrix::testing
