/*
 * Asks the API for an update, repairs the answer, and looks after the package files on disk. The
 * check moves a download address off a private host and, when the answer has no usable size, asks
 * the download server for it with a HEAD request. Package paths are built from a cleaned label,
 * and the lookup, reset and partial-file code share that one naming. Validation keeps passed
 * results in a cache that the reset methods clear along with the files. The coroutines hold a
 * QPointer across waits, since the service can be destroyed while they are suspended.
 */
#include "services/update/update_service_simple.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/logger.h"
#include "services/api/api_service.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_version_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace tamrix {

namespace {

AppLogger& simpleLog() { return AppLogger::instance(); }

// Accepts a size as an integer, a fraction or text, so 42, 42.7 and "42" all give 42; zero,
// negatives and other types give none.
std::optional<int64_t> positiveOf(const Json& value) {
  if (value.is_number_integer())
    return value.get<int64_t>() > 0 ? std::optional<int64_t>(value.get<int64_t>()) : std::nullopt;
  if (value.is_number()) return UpdateVersionRules::positiveIntOf(value.get<double>());
  if (value.is_string()) return UpdateVersionRules::positiveIntOf(toQString(value.get<std::string>()));
  return std::nullopt;
}

// The Linux package under its local name, its partial file, part chunks and the signature files
// kept beside it: the files of the self-updater's one download path.
bool isArtifact(const QString& name) {
  const QLatin1String suffix(UpdateVersionRules::kPackageSuffix);
  // The last test is `contains` because a chunk has a further ending, as in
  // "tamrix-linux-x86_64-1.5.0.tar.gz.part.3".
  return name.startsWith(QLatin1String(UpdateVersionRules::kPackagePrefix)) &&
         (name.endsWith(suffix) || name.endsWith(suffix + QStringLiteral(".part")) ||
          name.endsWith(suffix + QStringLiteral(".sig")) || name.endsWith(suffix + QStringLiteral(".sha256")) ||
          name.contains(suffix + QStringLiteral(".part.")));
}

}  // namespace

// The network manager is a child of the service and goes with it, along with replies still in
// flight.
UpdateServiceSimple::UpdateServiceSimple(ApiService& api, Options options, QObject* parent)
    : QObject(parent), _api(api), _options(std::move(options)), _network(new QNetworkAccessManager(this)) {}

UpdateServiceSimple::~UpdateServiceSimple() {
  // A check still waiting for its size probe would stay suspended for good once the network
  // manager deletes the reply: abort it, so the wait resumes and ends.
  const QList<QNetworkReply*> inFlight = _network->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight)
    if (reply->isRunning()) reply->abort();
}

Clock& UpdateServiceSimple::_clock() const { return _options.clock ? *_options.clock : Clock::system(); }

QString UpdateServiceSimple::_canonicalBase() const {
  return _options.canonicalBaseUrl ? _options.canonicalBaseUrl()
                                   : QStringLiteral("https://") + ApiConfig::hosts().primaryHost;
}

QString UpdateServiceSimple::_dir() const {
  // Runs on each call, so the folder is there even if it was removed since the last one; it does
  // nothing when the folder exists.
  QDir().mkpath(_options.updateDir);
  return _options.updateDir;
}

QString UpdateServiceSimple::packagePath(const QString& label) const {
  // The label may come from a server, so it passes through fileLabel before it becomes part of a
  // path.
  return _dir() + QLatin1Char('/') + QLatin1String(UpdateVersionRules::kPackagePrefix) +
         UpdateVersionRules::fileLabel(label) + QLatin1String(UpdateVersionRules::kPackageSuffix);
}

QString UpdateServiceSimple::partialPath(const QString& label) const {
  return packagePath(label) + QStringLiteral(".part");
}

bool UpdateServiceSimple::isLoopbackOrPrivateHost(const QString& raw) {
  const QString host = raw.trimmed().toLower();
  if (host.isEmpty()) return false;
  if (host == QStringLiteral("localhost") || host == QStringLiteral("127.0.0.1") || host == QStringLiteral("::1"))
    return true;
  QHostAddress address;
  // Only IPv4 literals go further. Host names are not resolved, so a name other than "localhost"
  // counts as public wherever it points.
  if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv4Protocol) return false;
  const QStringList parts = host.split(QLatin1Char('.'));
  if (parts.size() != 4) return false;
  bool ok1 = false;
  bool ok2 = false;
  const int a = parts[0].toInt(&ok1);
  const int b = parts[1].toInt(&ok2);
  if (!ok1 || !ok2) return false;
  return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool UpdateServiceSimple::isUpdateDownloadUrl(const QString& url) {
  const QString path = QUrl(url).path();
  // Either the exact path or something below it; the slash in the prefix keeps
  // "/api/v1/updates/downloads" from matching.
  return path == QStringLiteral("/api/v1/updates/download") ||
         path.startsWith(QStringLiteral("/api/v1/updates/download/"));
}

QString UpdateServiceSimple::normalizeDownloadUrl(const QString& input) const {
  const QString normalized = ApiConfig::normalizeTlsSafeBaseUrl(input);
  const QUrl url(normalized);
  // The host is replaced only for an update download on a loopback or private host; other
  // addresses come back with just the TLS normalization applied.
  if (!url.isValid() || url.host().isEmpty() || !isUpdateDownloadUrl(normalized) ||
      !isLoopbackOrPrivateHost(url.host()))
    return normalized;
  QUrl out(_canonicalBase());
  if (!out.isValid() || out.host().isEmpty()) return normalized;
  out.setPath(url.path());
  if (!url.query().isEmpty()) out.setQuery(url.query());
  const QString result = out.toString();
  if (result != input)
    simpleLog().w(QStringLiteral("[UpdateService] Normalized unsafe update download host %1:%2 -> %3 (result: %4)")
                      .arg(url.host())
                      .arg(url.port())
                      .arg(out.host(), result));
  return result;
}

QCoro::Task<std::optional<Json>> UpdateServiceSimple::getLatestVersion() {
  QPointer<UpdateServiceSimple> self(this);
  const QString version = AppConfig::appVersion();
  const QString build = AppConfig::buildNumber();
  simpleLog().d(QStringLiteral("[UpdateService] Checking updates for v") + version + QLatin1Char('+') + build);
  try {
    const QString path = QStringLiteral("/updates/check/") + version + QLatin1Char('/') + build;
    Json answer = co_await _api.get(path);
    // The service may have gone during the request; no member may be touched before this test.
    if (!self) co_return std::nullopt;
    // An answer that is not an object becomes an empty map, so the caller still gets a result,
    // just without the server's fields.
    Json result = answer.is_object() ? answer : Json::object();
    simpleLog().d(QStringLiteral("[UpdateService] Update check result: ") +
                  toQString(result.value("updateAvailable", Json(nullptr)).dump()));
    auto url = result.find("downloadUrl");
    QString downloadUrl;
    if (url != result.end() && url->is_string() && !url->get<std::string>().empty()) {
      downloadUrl = normalizeDownloadUrl(toQString(url->get<std::string>()));
      result["downloadUrl"] = toStd(downloadUrl);
    }
    // A missing, null, zero or unreadable size counts as unknown and is probed for. With no
    // download address `downloadUrl` is empty and the probe returns none at once.
    if (!positiveOf(result.value("fileSizeBytes", Json(nullptr)))) {
      std::optional<int64_t> size = co_await self->_probeSize(downloadUrl);
      if (!self) co_return std::nullopt;
      if (size) {
        result["fileSizeBytes"] = *size;
        // Replaced together with the byte count, so that the text and the number agree.
        result["fileSize"] = toStd(UpdateVersionRules::megabytesText(*size));
      }
    }
    std::optional<Json> out = std::move(result);
    co_return out;
  } catch (const ApiRateLimitException&) {
    simpleLog().w(QStringLiteral("[UpdateService] Error checking version: rate limited"));
    // Passed on so that the caller can tell a rate limit from a failed check, which ends in none
    // below. This handler has to stand before the general one, as the first match wins.
    throw;
  } catch (const std::exception& e) {
    simpleLog().w(QStringLiteral("[UpdateService] Error checking version: ") + QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

// Takes the address by value: the coroutine's frame then holds its own copy while it is suspended.
QCoro::Task<std::optional<int64_t>> UpdateServiceSimple::_probeSize(QString url) {
  if (url.trimmed().isEmpty()) co_return std::nullopt;
  const QString target = normalizeDownloadUrl(url);
  QNetworkRequest request{QUrl(target)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(10'000);
  QNetworkReply* reply = _network->head(request);
  // Shared with the lambda, so the latch exists for as long as either the reply's connection or
  // this coroutine needs it.
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  // The resumption comes from the event loop: a service that goes in between takes its network and
  // the reply with it.
  QPointer<QNetworkReply> alive(reply);
  co_await latch->wait();
  // Null when the service was destroyed during the wait. `reply` dangles then, so nothing may be
  // read from it before this test.
  if (!alive) co_return std::nullopt;
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Status 0 means that no HTTP answer arrived: a connection error, the ten-second timeout or an
  // abort.
  if (status == 0 || status >= 500) {
    simpleLog().w(QStringLiteral("[UpdateService] Failed to probe content-length for ") + target +
                  QStringLiteral(": ") +
                  (status ? QStringLiteral("HTTP ") + QString::number(status) : reply->errorString()));
    co_return std::nullopt;
  }
  // A missing header reads as empty text, which gives none.
  std::optional<int64_t> size =
      UpdateVersionRules::positiveIntOf(QString::fromLatin1(reply->rawHeader("Content-Length")));
  co_return size;
}

// Checks from cheap to costly: the file exists, its size holds still, the cache, the expected
// size, and last the hash. Returning without an exception is the success signal.
QCoro::Task<void> UpdateServiceSimple::ensureApkReadyForInstall(QString path, std::optional<QString> sha256,
                                                                std::optional<int64_t> sizeBytes) {
  QPointer<UpdateServiceSimple> self(this);
  if (!QFileInfo(path).isFile()) throw AppException(QStringLiteral("APK файл не найден: ") + path);
  const int64_t first = QFileInfo(path).size();
  // Two size readings 250 ms apart reveal a file that is still being written. They precede the
  // cache lookup, so a cached package goes through them too. The wait uses the service's clock,
  // which the options can replace.
  co_await _clock().sleep(std::chrono::milliseconds(250));
  if (!self) co_return;
  const QFileInfo again(path);
  if (!again.isFile()) throw AppException(QStringLiteral("APK файл исчез во время проверки: ") + path);
  const int64_t second = again.size();
  if (second != first)
    throw AppException(QStringLiteral("APK ещё записывается (размер меняется): %1 -> %2").arg(first).arg(second));
  std::optional<QString> wanted;
  // A blank hash counts as none given; trimming and lower case make equal hashes compare equal,
  // both here and in the cache entry.
  if (sha256 && !sha256->trimmed().isEmpty()) wanted = sha256->trimmed().toLower();
  // Holds what the file looked like and what was expected of it. A change in size, modification
  // time, expected size or expected hash makes the entry differ and forces a new validation. The
  // time is read before hashing, so a later rewrite that changes it does not match the stored
  // entry.
  CacheEntry entry{second, again.lastModified().toMSecsSinceEpoch(), sizeBytes, wanted};
  auto cached = _validationCache.find(path);
  if (cached != _validationCache.end() && cached->second == entry) {
    simpleLog().d(QStringLiteral("[UpdateService] Reusing cached APK readiness validation: ") + path);
    co_return;
  }
  // An expected size below 1 means unknown and is not compared.
  if (sizeBytes && *sizeBytes >= 1 && second != *sizeBytes)
    throw AppException(
        QStringLiteral("APK размер не совпадает. Ожидалось: %1, получено: %2").arg(*sizeBytes).arg(second));
  if (wanted) {
    // Counted before the hash runs, so a mismatch counts as well.
    ++_hashCount;
    QString digest = co_await UpdateFileHasher::sha256Hex(path);
    if (!self) co_return;
    if (digest.toLower() != *wanted)
      throw AppException(QStringLiteral("APK sha256 не совпадает. Ожидалось: ") + *wanted +
                         QStringLiteral(", получено: ") + digest);
  }
  // Reached only when the checks passed; a failure is never cached and is examined afresh next
  // time.
  _validationCache[path] = entry;
}

QCoro::Task<std::optional<QString>> UpdateServiceSimple::getLocalDownloadedApk(std::optional<int64_t> expectedSize,
                                                                               QString label) {
  std::optional<QString> found;
  // A blank label stands for "latest", which gives the file "tamrix-linux-x86_64-latest.tar.gz".
  const QFileInfo file(packagePath(label.trimmed().isEmpty() ? QStringLiteral("latest") : label.trimmed()));
  // Compares the size alone and hashes nothing; content is the business of
  // ensureApkReadyForInstall. Without a positive expected size, any file at that path is accepted.
  if (file.isFile() && (!expectedSize || *expectedSize <= 0 || file.size() == *expectedSize))
    found = file.absoluteFilePath();
  co_return found;
}

QCoro::Task<void> UpdateServiceSimple::resetLocalDownloadState(QStringList labels) {
  QStringList kept;
  for (const QString& candidate : labels) {
    const QString label = candidate.trimmed();
    // Blanks and repeats are dropped: "1.5.0", " 1.5.0 " and "" leave one label.
    if (!label.isEmpty() && !kept.contains(label)) kept << label;
  }
  simpleLog().d(QStringLiteral("[UpdateService] Resetting local update download state (requested=") +
                (kept.isEmpty() ? QStringLiteral("auto") : kept.join(QStringLiteral(", "))) + QLatin1Char(')'));
  // Decided after the blanks are dropped, so a list of nothing but blank labels also clears every
  // version.
  if (kept.isEmpty()) {
    _deleteAllArtifacts();
  } else {
    for (const QString& label : kept) _deleteVersionArtifacts(label);
  }
  co_return;
}

void UpdateServiceSimple::_deleteVersionArtifacts(const QString& label) {
  if (label.trimmed().isEmpty()) return;
  const QString package = packagePath(label);
  const QString partial = partialPath(label);
  // Removed along with the package, so that a passed validation does not outlive the file it was
  // made for.
  _validationCache.erase(package);
  for (const QString& path :
       {package, partial, package + QStringLiteral(".sig"), package + QStringLiteral(".sha256")}) {
    // An absent file is no failure, since a version seldom has all four; a failed removal is
    // logged and the rest are still tried.
    if (QFile::exists(path) && !QFile::remove(path))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + path);
  }
  const QFileInfoList entries = QDir(_dir()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // Chunks are found by listing the folder, as their number is not known here. The trailing dot
    // limits the match to names such as "<partial>.2". Absolute paths are compared, so `updateDir`
    // has to be absolute.
    if (entry.absoluteFilePath().startsWith(partial + QLatin1Char('.')) && !QFile::remove(entry.absoluteFilePath()))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + entry.absoluteFilePath());
  }
}

void UpdateServiceSimple::_deleteAllArtifacts() {
  const QFileInfoList entries = QDir(_dir()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // The folder is the application-support folder itself, so whatever does not carry the
    // package's naming must be left alone.
    if (!isArtifact(entry.fileName())) continue;
    _validationCache.erase(entry.absoluteFilePath());
    if (!QFile::remove(entry.absoluteFilePath()))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + entry.absoluteFilePath());
  }
}

}  // namespace tamrix
