/*
 * Turns a signed checksum file into the digest that a package must match, or throws with the name
 * of the first check that failed. The checks run in a fixed order: key set and sizes, then the
 * signature over the raw bytes, then the line's shape, then the file name in it. The exception
 * texts go two ways, a fixed message for the person and a detailed one for the log.
 */
#include "services/update/update_package_signature.h"

#include "services/update/update_release_keys.h"
#include "services/update/update_version_rules.h"

#include <QRegularExpression>

namespace tamrix {

UnsignedUpdateException::UnsignedUpdateException()
    : AppException(QStringLiteral("Обновление не подписано издателем — не установлено")) {}

UpdateSignatureFailure::UpdateSignatureFailure(const QString& what) : std::runtime_error(what.toStdString()) {}

QString UpdatePackageSignature::signedDigest(const UpdateReleaseKeys& keys, const QByteArray& checksum,
                                             const QByteArray& signature, const std::optional<QString>& publishedName) {
  if (keys.isEmpty()) throw UpdateSignatureFailure(QStringLiteral("this build trusts no release key"));
  if (signature.size() != kSignatureBytes)
    throw UpdateSignatureFailure(
        QStringLiteral("the signature is %1 bytes, not %2").arg(signature.size()).arg(kSignatureBytes));
  if (checksum.size() > kMaxChecksumBytes)
    throw UpdateSignatureFailure(QStringLiteral("the checksum file is too long"));
  // The signature first: nothing of the checksum's text is read before its publisher is known.
  if (!keys.verify(checksum, signature))
    throw UpdateSignatureFailure(QStringLiteral("the signature does not verify with the release key"));
  // One space, then a space or "*" (the text and binary marks of sha256sum), then a name without
  // "/" or line breaks.
  static const QRegularExpression line(QStringLiteral("^([0-9a-fA-F]{64}) [ *]([^\\r\\n/]+)\\r?\\n?$"));
  const QRegularExpressionMatch match = line.match(QString::fromUtf8(checksum));
  if (!match.hasMatch()) throw UpdateSignatureFailure(QStringLiteral("the signed checksum is not one SHA-256 line"));
  // A signature of another release (an older one, say) does not stand for this one.
  const QString name = match.captured(2);
  // Compared exactly, letter case included.
  if (publishedName && name != *publishedName)
    throw UpdateSignatureFailure(QStringLiteral("the signature is of ") + name + QStringLiteral(", not of ") +
                                 *publishedName);
  // The pattern is unanchored, so start and length are checked to make it cover the whole name:
  // "old-tamrix-linux-x86_64-v1.2.3.tar.gz" matches from position 4 and is refused.
  const QRegularExpressionMatch release = UpdateVersionRules::publishedNamePattern().match(name);
  if (!publishedName &&
      !(release.hasMatch() && release.capturedStart() == 0 && release.capturedLength() == name.size()))
    throw UpdateSignatureFailure(QStringLiteral("the signature is of ") + name + QStringLiteral(", no release"));
  // The line may carry upper-case hex, while callers are promised lower case.
  return match.captured(1).toLower();
}

}  // namespace tamrix
