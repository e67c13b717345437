// The publisher's check of a package: the detached Ed25519 signature beside it, over the checksum
// file beside it, made with a release key this build carries. It is the one door every source
// goes through (the catalog, the web site's index, the API, a file already on disk, the server's
// update actions) before the package is unpacked or any of its programs runs.
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/logger.h"
#include "services/api/api_service.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_package_signature.h"
#include "services/update/update_version_rules.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

namespace tamrix {

namespace {

// Decides whether a package may be used, by tying its bytes to a signed digest. verifyPackage
// takes the signature and checksum files kept beside the package, or has _fetchSignature download
// them through _fetchSmall. _signedDigestOf then yields the digest that the signature vouches for,
// and the package's own hash must equal it. Failures come in two kinds: UpdateSignatureFailure
// ends in _refuse, which deletes the files, while other errors, such as a lost connection, pass to
// the caller and leave the package in place.
AppLogger& signatureLog() { return AppLogger::instance(); }

bool sameOrigin(const QUrl& url, const QString& base) {
  const QUrl other(base);
  if (!other.isValid() || other.host().isEmpty()) return false;
  const auto port = [](const QUrl& u) {
    return u.port(u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
  };
  return other.scheme().compare(url.scheme(), Qt::CaseInsensitive) == 0 &&
         other.host().compare(url.host(), Qt::CaseInsensitive) == 0 && port(other) == port(url);
}

// The size is tested before reading, so an oversized file is never loaded; the caller sees it as
// missing.
std::optional<QByteArray> readSmall(const QString& path, qsizetype maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes) return std::nullopt;
  return file.readAll();
}

// A write error surfaces in commit, which then leaves any earlier file at the path untouched.
bool writeWhole(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(bytes);
  return file.commit();
}

}  // namespace

std::optional<QString> LinuxUpdateService::besidePackage(const QString& url, const QString& suffix) const {
  QUrl beside(url.trimmed());
  if (!beside.isValid() || beside.isRelative() || beside.host().isEmpty()) return std::nullopt;
  // A signature makes the transport's trust moot, but it is fetched only where the package's own
  // host answers for it: over TLS, or from the server this program is configured with.
  const bool tls = beside.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  if (!tls && !sameOrigin(beside, _publicBaseUrl()) && !sameOrigin(beside, _api.baseUrl())) return std::nullopt;
  beside.setPath(beside.path() + suffix);
  beside.setFragment(QString());
  return beside.toString();
}

// The length test keeps prefix and suffix from overlapping and the label from being empty. If they
// had 10 and 7 characters, a name of 22 would give a label of 5, and one of 17 would give none.
std::optional<QString> LinuxUpdateService::labelOfPackage(const QString& package) {
  const QString name = QFileInfo(package).fileName();
  const QLatin1String prefix(UpdateVersionRules::kPackagePrefix);
  const QLatin1String suffix(UpdateVersionRules::kPackageSuffix);
  if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  return name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
}

QCoro::Task<LinuxUpdateService::Http> LinuxUpdateService::_fetchSmall(QPointer<LinuxUpdateService> self, QString url,
                                                                      qsizetype maxBytes) {
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  QNetworkRequest request{QUrl(url)};
  // "Beside the package": a redirect may not take the request to another host.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  QNetworkReply* reply = self->_network->get(request);
  auto tooLarge = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                   [reply, tooLarge, maxBytes](qint64 received, qint64) {
                     if (received <= maxBytes || *tooLarge) return;
                     *tooLarge = true;
                     // The flag is set before the abort because abort emits finished, and the code
                     // after the wait must tell this end from a network error.
                     reply->abort();
                   });
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  // The reply can be destroyed before this coroutine resumes, so it is reached again only after
  // this pointer is tested.
  QPointer<QNetworkReply> alive(reply);
  co_await latch->wait();
  if (!alive) throw AppException(QStringLiteral("Update service is gone"));
  reply->deleteLater();
  Http http;
  http.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (*tooLarge) throw UpdateSignatureFailure(url + QStringLiteral(" is larger than %1 bytes").arg(maxBytes));
  // Only a request that got no HTTP answer throws here. A 404 also sets an error on the reply, but
  // it has a status and is returned for the caller to judge.
  if (http.status == 0 && reply->error() != QNetworkReply::NoError) throw AppException(reply->errorString());
  http.body = reply->readAll();
  // The body is measured again, so the limit does not rest on progress signals alone.
  if (http.body.size() > maxBytes)
    throw UpdateSignatureFailure(url + QStringLiteral(" is larger than %1 bytes").arg(maxBytes));
  co_return http;
}

// Both addresses must be allowed before either is requested. An HTTP status outside 200 to 299 is
// a signature failure, so a server that answers 404 for the signature gets the package refused,
// while being offline does not.
QCoro::Task<void> LinuxUpdateService::_fetchSignature(QPointer<LinuxUpdateService> self, QString url, QString package) {
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  const std::optional<QString> signatureUrl = self->besidePackage(url, QStringLiteral(".sig"));
  const std::optional<QString> checksumUrl = self->besidePackage(url, QStringLiteral(".sha256"));
  if (!signatureUrl || !checksumUrl)
    throw UpdateSignatureFailure(QStringLiteral("no signature is fetched from ") + url +
                                 QStringLiteral(": neither https nor the own host"));
  Http signature = co_await _fetchSmall(self, *signatureUrl, UpdatePackageSignature::kSignatureBytes);
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  if (signature.status < 200 || signature.status > 299)
    throw UpdateSignatureFailure(
        QStringLiteral("no signature beside the package: HTTP %1 for %2").arg(signature.status).arg(*signatureUrl));
  Http checksum = co_await _fetchSmall(self, *checksumUrl, UpdatePackageSignature::kMaxChecksumBytes);
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  if (checksum.status < 200 || checksum.status > 299)
    throw UpdateSignatureFailure(
        QStringLiteral("no signed checksum beside the package: HTTP %1 for %2").arg(checksum.status).arg(*checksumUrl));
  // Nothing is written until both downloads succeeded. If only the first write works,
  // verifyPackage still sees an incomplete pair and fetches again when it has an address.
  if (!writeWhole(signatureFile(package), signature.body) || !writeWhole(checksumFile(package), checksum.body))
    throw AppException(QStringLiteral("Cannot keep the signature beside ") + package);
}

QString LinuxUpdateService::_signedDigestOf(const QString& package, const QString& version) const {
  const std::optional<QByteArray> signature =
      readSmall(signatureFile(package), UpdatePackageSignature::kSignatureBytes);
  const std::optional<QByteArray> checksum =
      readSmall(checksumFile(package), UpdatePackageSignature::kMaxChecksumBytes);
  if (!signature || !checksum) throw UpdateSignatureFailure(QStringLiteral("no signature beside the package"));
  // A download of no named version keeps the label "latest": its signature names the release.
  const QString named = version.trimmed();
  // With a named version the published name is handed on as the expected one, so a valid signature
  // for another release can be told apart. For an empty version or "latest" there is no name to
  // compare.
  const std::optional<QString> expected = named.isEmpty() || named == QStringLiteral("latest")
                                              ? std::nullopt
                                              : std::optional<QString>(UpdateVersionRules::publishedName(named));
  return UpdatePackageSignature::signedDigest(_trustedKeys, *checksum, *signature, expected);
}

// Always throws. The reason goes to the log only; the caller gets UnsignedUpdateException without
// it.
void LinuxUpdateService::_refuse(const QString& package, const QString& failure, bool deletePackage) {
  signatureLog().w(QStringLiteral("[LinuxUpdate] Signature check failed for ") + package + QStringLiteral(": ") +
                   failure);
  // Nothing unsigned stays where a later start would take it for a finished download.
  if (deletePackage) QFile::remove(package);
  // The kept pair goes as well, or verifyPackage would prefer it to a fresh download and fail the
  // same way again.
  QFile::remove(signatureFile(package));
  QFile::remove(checksumFile(package));
  throw UnsignedUpdateException();
}

// Returns the package's SHA-256 when it equals the signed one.
QCoro::Task<QString> LinuxUpdateService::verifyPackage(QString package, QString version, std::optional<QString> url) {
  QPointer<LinuxUpdateService> self(this);
  QString failure;
  try {
    // A complete pair on disk is used as it is, without the network, even when an address is
    // given; one file alone does not count.
    const bool kept = QFileInfo(signatureFile(package)).isFile() && QFileInfo(checksumFile(package)).isFile();
    if (!kept && url) {
      co_await _fetchSignature(self, *url, package);
      if (!self) throw AppException(QStringLiteral("Update service is gone"));
    }
    // The signature is checked before the package is hashed, so a bad one is refused without
    // reading the whole package.
    const QString signedDigest = self->_signedDigestOf(package, version);
    QString digest = co_await UpdateFileHasher::sha256Hex(package);
    if (!self) throw AppException(QStringLiteral("Update service is gone"));
    if (digest == signedDigest) {
      signatureLog().d(QStringLiteral("[LinuxUpdate] Signature holds for ") + package);
      co_return digest;
    }
    failure = QStringLiteral("the package's SHA-256 %1 is not the signed %2").arg(digest, signedDigest);
  } catch (const UpdateSignatureFailure& e) {
    failure = QString::fromStdString(e.what());
  }
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  // _refuse throws on every path, so the coroutine does not run off its end without a value.
  self->_refuse(package, failure, true);
}

}  // namespace tamrix
