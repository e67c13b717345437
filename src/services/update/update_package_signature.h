#pragma once

#include "core/errors/app_exception.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace tamrix {

class UpdateReleaseKeys;

// What the person is told of a package that is not installed because its publisher's signature
// does not hold; the log names the check that failed.
class UnsignedUpdateException : public AppException {
public:
  UnsignedUpdateException();
  QString toString() const override { return message(); }
};

// One failed check of a package's signature, for the log (never shown).
class UpdateSignatureFailure : public std::runtime_error {
public:
  explicit UpdateSignatureFailure(const QString& what);
};

// A release is signed by its publisher: the package's checksum file (`<package>.sha256`, one line
// "<sha256 hex>  <published file name>" as `sha256sum` writes it) has a detached Ed25519 signature
// (`<package>.sig`, 64 bytes) made with a release key. This reads the two files alone, without
// the package: the digest it returns is what the package's own SHA-256 must equal.
class UpdatePackageSignature {
public:
  UpdatePackageSignature() = delete;

  static constexpr qsizetype kSignatureBytes = 64;
  static constexpr qsizetype kMaxChecksumBytes = 4096;

  // The signed SHA-256 (lower-case hex) when the signature verifies with one of `keys` and the
  // checksum names `publishedName` (any release's published name when none: a download of no
  // named version); throws `UpdateSignatureFailure` naming the check otherwise.
  static QString signedDigest(const UpdateReleaseKeys& keys, const QByteArray& checksum, const QByteArray& signature,
                              const std::optional<QString>& publishedName);
};

}  // namespace tamrix
