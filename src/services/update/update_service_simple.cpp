#include "services/update/update_service_simple.h"

#include "config/api_config.h"
#include "config/app_config.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "core/errors/api_exceptions.h"
#include "services/api/api_service.h"
#include "logging/logger.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_version_rules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace tamrix {

namespace {

AppLogger& simpleLog() { return AppLogger::instance(); }

QString simpleLabelOf(const std::optional<QString>& version) {
  const QString label = version && !version->trimmed().isEmpty() ? version->trimmed() : QStringLiteral("latest");
  return UpdateVersionRules::fileLabel(label);
}

std::optional<int64_t> positiveOf(const Json& value) {
  if (value.is_number_integer())
    return value.get<int64_t>() > 0 ? std::optional<int64_t>(value.get<int64_t>()) : std::nullopt;
  if (value.is_number()) return UpdateVersionRules::positiveIntOf(value.get<double>());
  if (value.is_string()) return UpdateVersionRules::positiveIntOf(toQString(value.get<std::string>()));
  return std::nullopt;
}

// The Linux package under its local name, its partial file and part chunks: the same files the
// self-updater downloads, so a package fetched here is the one the updater installs.
bool isArtifact(const QString& name) {
  const QLatin1String suffix(UpdateVersionRules::kPackageSuffix);
  return name.startsWith(QLatin1String(UpdateVersionRules::kPackagePrefix)) &&
         (name.endsWith(suffix) || name.endsWith(suffix + QStringLiteral(".part")) ||
          name.contains(suffix + QStringLiteral(".part.")));
}

}  // namespace

struct UpdateServiceSimple::Cancel {
  bool cancelled = false;
  QPointer<QNetworkReply> reply;
};

struct UpdateServiceSimple::Pass {
  enum class Kind { done, paused, restartNow, failed } kind = Kind::failed;
  std::exception_ptr error;
  QString errorText;
  bool httpFailure = false;
  int status = 0;
};

UpdateServiceSimple::UpdateServiceSimple(ApiService& api, Options options, QObject* parent)
    : QObject(parent), _api(api), _options(std::move(options)), _network(new QNetworkAccessManager(this)) {}

UpdateServiceSimple::~UpdateServiceSimple() { pauseDownload(); }

Clock& UpdateServiceSimple::_clock() const { return _options.clock ? *_options.clock : Clock::system(); }

QString UpdateServiceSimple::_canonicalBase() const {
  return _options.canonicalBaseUrl ? _options.canonicalBaseUrl()
                                   : QStringLiteral("https://") + ApiConfig::hosts().primaryHost;
}

QString UpdateServiceSimple::_dir() const {
  QDir().mkpath(_options.updateDir);
  return _options.updateDir;
}

QString UpdateServiceSimple::packagePath(const QString& label) const {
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
  return path == QStringLiteral("/api/v1/updates/download") ||
         path.startsWith(QStringLiteral("/api/v1/updates/download/"));
}

QString UpdateServiceSimple::normalizeDownloadUrl(const QString& input) const {
  const QString normalized = ApiConfig::normalizeTlsSafeBaseUrl(input);
  const QUrl url(normalized);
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

QString UpdateServiceSimple::fallbackDownloadUrl(const QString& input) const {
  const QString normalized = normalizeDownloadUrl(input);
  const QUrl url(normalized);
  const QUrl base(_canonicalBase());
  if (!url.isValid() || !base.isValid() || base.host().isEmpty()) return normalized;
  if (url.host() == base.host() && url.scheme() == base.scheme() && (base.port() == -1 || base.port() == url.port()))
    return normalized;
  QUrl out = base;
  out.setPath(url.path());
  if (!url.query().isEmpty()) out.setQuery(url.query());
  return out.toString();
}

QCoro::Task<std::optional<Json>> UpdateServiceSimple::getLatestVersion() {
  QPointer<UpdateServiceSimple> self(this);
  const QString version = AppConfig::appVersion();
  const QString build = AppConfig::buildNumber();
  simpleLog().d(QStringLiteral("[UpdateService] Checking updates for v") + version + QLatin1Char('+') + build);
  try {
    const QString path = QStringLiteral("/updates/check/") + version + QLatin1Char('/') + build;
    Json answer = co_await _api.get(path);
    if (!self) co_return std::nullopt;
    Json result = answer.is_object() ? answer : Json::object();
    simpleLog().d(QStringLiteral("[UpdateService] Update check result: ") +
                  toQString(result.value("updateAvailable", Json(nullptr)).dump()));
    auto url = result.find("downloadUrl");
    QString downloadUrl;
    if (url != result.end() && url->is_string() && !url->get<std::string>().empty()) {
      downloadUrl = normalizeDownloadUrl(toQString(url->get<std::string>()));
      result["downloadUrl"] = toStd(downloadUrl);
    }
    if (!positiveOf(result.value("fileSizeBytes", Json(nullptr)))) {
      std::optional<int64_t> size = co_await self->_probeSize(downloadUrl);
      if (!self) co_return std::nullopt;
      if (size) {
        result["fileSizeBytes"] = *size;
        result["fileSize"] = toStd(UpdateVersionRules::megabytesText(*size));
      }
    }
    std::optional<Json> out = std::move(result);
    co_return out;
  } catch (const ApiRateLimitException&) {
    simpleLog().w(QStringLiteral("[UpdateService] Error checking version: rate limited"));
    throw;
  } catch (const std::exception& e) {
    simpleLog().w(QStringLiteral("[UpdateService] Error checking version: ") + QString::fromUtf8(e.what()));
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<int64_t>> UpdateServiceSimple::_probeSize(QString url) {
  if (url.trimmed().isEmpty()) co_return std::nullopt;
  const QString target = normalizeDownloadUrl(url);
  QNetworkRequest request{QUrl(target)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setTransferTimeout(10'000);
  QNetworkReply* reply = _network->head(request);
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  // The resumption comes from the event loop: a service that goes in between takes its network and
  // the reply with it.
  QPointer<QNetworkReply> alive(reply);
  co_await latch->wait();
  if (!alive) co_return std::nullopt;
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status == 0 || status >= 500) {
    simpleLog().w(QStringLiteral("[UpdateService] Failed to probe content-length for ") + target +
                  QStringLiteral(": ") +
                  (status ? QStringLiteral("HTTP ") + QString::number(status) : reply->errorString()));
    co_return std::nullopt;
  }
  std::optional<int64_t> size =
      UpdateVersionRules::positiveIntOf(QString::fromLatin1(reply->rawHeader("Content-Length")));
  co_return size;
}

QCoro::Task<std::optional<QString>> UpdateServiceSimple::downloadApk(QString url, std::optional<QString> sha256,
                                                                     std::optional<int64_t> sizeBytes,
                                                                     ProgressCallback onProgress, bool resume,
                                                                     std::optional<QString> version) {
  QPointer<UpdateServiceSimple> self(this);
  const QString label = simpleLabelOf(version);
  int attempt = 0;
  bool fellBack = false;
  QString current = url;
  for (;;) {
    self->_latestVersion = version;
    self->_expectedSizeBytes = sizeBytes;
    simpleLog().d(QStringLiteral("[UpdateService] Downloading (resume=%1, attempt=%2)")
                      .arg(resume ? QStringLiteral("true") : QStringLiteral("false"))
                      .arg(attempt));
    Pass pass = co_await _pass(self, current, label, sizeBytes, onProgress);
    if (!self) co_return std::nullopt;
    if (pass.kind == Pass::Kind::paused) {
      simpleLog().d(QStringLiteral("[UpdateService] Download paused at %1 bytes").arg(self->_downloadedBytes));
      co_return std::nullopt;
    }
    if (pass.kind == Pass::Kind::restartNow && attempt == 0) {
      ++attempt;
      resume = false;
      continue;
    }
    if (pass.kind == Pass::Kind::restartNow) {
      pass.kind = Pass::Kind::failed;
      pass.errorText = QStringLiteral("Сервер не поддерживает докачку (Range), повторная попытка не помогла");
      pass.error = std::make_exception_ptr(AppException(pass.errorText));
    }
    if (pass.kind == Pass::Kind::done) {
      // Finalisation: the partial file becomes the package once its length is plausible, and the
      // package is validated before anyone is told it is ready.
      std::exception_ptr failure;
      const QString partial = self->partialPath(label);
      const QString package = self->packagePath(label);
      try {
        simpleLog().d(QStringLiteral("[UpdateService] Phase → UpdateDownloadPhase.verifying"));
        const int64_t length = QFileInfo(partial).size();
        if (sizeBytes && *sizeBytes >= 1) {
          const auto low = static_cast<int64_t>(static_cast<double>(*sizeBytes) * 0.99);
          const auto high = static_cast<int64_t>(static_cast<double>(*sizeBytes) * 1.01);
          if (length < low || length > high) {
            simpleLog().e(
                QStringLiteral("[UpdateService] Size mismatch! Expected: %1, Got: %2").arg(*sizeBytes).arg(length));
            QFile::remove(partial);
            throw AppException(
                QStringLiteral("APK размер не совпадает. Ожидалось: %1, получено: %2").arg(*sizeBytes).arg(length));
          }
        }
        simpleLog().d(QStringLiteral("[UpdateService] Finalizing APK: ") + partial + QStringLiteral(" -> ") + package);
        if (QFile::exists(package)) QFile::remove(package);
        if (!QFile::rename(partial, package)) throw AppException(QStringLiteral("Cannot rename ") + partial);
        co_await self->_clock().sleep(std::chrono::milliseconds(250));
        if (!self) co_return std::nullopt;
        co_await self->ensureApkReadyForInstall(package, sha256, sizeBytes);
        if (!self) co_return std::nullopt;
      } catch (...) {
        failure = std::current_exception();
      }
      if (!failure) {
        self->_emitProgress(onProgress, 1.0, true);
        simpleLog().d(QStringLiteral("✅ Обновление готово к установке: ") + package);
        std::optional<QString> ready = package;
        co_return ready;
      }
      pass.kind = Pass::Kind::failed;
      pass.error = failure;
      pass.errorText = exceptionMessage(failure, QStringLiteral("error"));
    }
    const QString text = pass.errorText;
    const bool dns = text.contains(QStringLiteral("Failed host lookup")) ||
                     text.contains(QStringLiteral("No address associated")) ||
                     text.contains(QStringLiteral("not found"), Qt::CaseInsensitive);
    if (dns && !fellBack) {
      const QString fallback = self->fallbackDownloadUrl(current);
      if (fallback != current) {
        simpleLog().w(QStringLiteral("[UpdateService] DNS error, retry with canonical host: ") + fallback);
        current = fallback;
        fellBack = true;
        continue;
      }
    }
    if (pass.status == 416) {
      simpleLog().w(QStringLiteral("[UpdateService] Server returned 416 for Range (offset=%1). Restarting from 0...")
                        .arg(self->_downloadedBytes));
      QFile::remove(self->partialPath(label));
      self->_downloadedBytes = 0;
      if (attempt >= 2)
        throw AppException(
            QStringLiteral("Сервер вернул 416 (Range). Сброс загрузки не помог после нескольких попыток."));
      ++attempt;
      resume = false;
      continue;
    }
    simpleLog().e(QStringLiteral("[UpdateService] Download failed: ") + text);
    if (attempt >= kMaxAttempt) std::rethrow_exception(pass.error);
    const int delayMs = std::clamp(500 * (attempt + 1), 500, 8000);
    simpleLog().w(QStringLiteral("[UpdateService] Retry %1/%2 in %3ms (downloaded=%4)...")
                      .arg(attempt + 1)
                      .arg(kMaxAttempt)
                      .arg(delayMs)
                      .arg(self->_downloadedBytes) +
                  (pass.httpFailure ? QString() : QStringLiteral(" error=") + text));
    std::shared_ptr<Cancel> token = self->_cancelToken;
    co_await self->_clock().sleep(std::chrono::milliseconds(delayMs));
    if (!self) co_return std::nullopt;
    if (token && token->cancelled) co_return std::nullopt;
    ++attempt;
    resume = true;
  }
}

QCoro::Task<UpdateServiceSimple::Pass> UpdateServiceSimple::_pass(QPointer<UpdateServiceSimple> self, QString url,
                                                                  QString label, std::optional<int64_t> sizeBytes,
                                                                  ProgressCallback onProgress) {
  Pass out;
  const QString target = self->normalizeDownloadUrl(url);
  const QString partial = self->partialPath(label);
  self->_lastEmittedProgress = 0.0;
  self->_lastEmitAt.reset();
  self->_cleanupOldApks(label);
  const QFileInfo partInfo(partial);
  if (partInfo.isFile()) {
    self->_downloadedBytes = partInfo.size();
    simpleLog().d(
        QStringLiteral("[UpdateService] Resuming download from %1 bytes (part file)").arg(self->_downloadedBytes));
  } else {
    self->_downloadedBytes = 0;
    QFile::remove(self->packagePath(label));
  }
  auto cancel = std::make_shared<Cancel>();
  self->_cancelToken = cancel;
  QNetworkRequest request{QUrl(target)};
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  const int64_t offset = self->_downloadedBytes;
  if (offset >= 1) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
  QNetworkReply* reply = self->_network->get(request);
  cancel->reply = reply;
  struct Stream {
    int status = 0;
    bool headed = false;
    bool rangeIgnored = false;
    int64_t total = 0;
    // The body's length as the answer announced it, and how much of it arrived.
    std::optional<int64_t> announced;
    int64_t received = 0;
    std::optional<QString> error;
    std::unique_ptr<QFile> file;
  };
  auto stream = std::make_shared<Stream>();
  QPointer<UpdateServiceSimple> guard = self;
  auto clampRatio = [](int64_t done, int64_t total) {
    return total < 1 ? 0.0 : std::clamp(static_cast<double>(done) / total, 0.0, 0.999);
  };
  auto writeChunk = [reply, stream, guard, onProgress, clampRatio] {
    if (!stream->file || !guard) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty()) return;
    if (stream->file->write(chunk) != chunk.size()) {
      stream->error = stream->file->errorString();
      reply->abort();
      return;
    }
    guard->_downloadedBytes += chunk.size();
    stream->received += chunk.size();
    if (stream->total > 0) guard->_emitProgress(onProgress, clampRatio(guard->_downloadedBytes, stream->total));
  };
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                   [reply, stream, guard, onProgress, sizeBytes, partial, offset, clampRatio] {
                     const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                     if (stream->headed || !guard || (status >= 300 && status < 400)) return;
                     stream->headed = true;
                     stream->status = status;
                     if (offset > 0 && status == 200) {
                       stream->rangeIgnored = true;
                       reply->abort();
                       return;
                     }
                     if (status < 200 || status > 299) return;
                     bool announced = false;
                     const qlonglong body = reply->rawHeader("Content-Length").trimmed().toLongLong(&announced);
                     // A compressed body's length says nothing of what the reply hands over.
                     const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
                     if (announced && body >= 0 && (coding.isEmpty() || coding == "identity")) stream->announced = body;
                     const QByteArray range = reply->rawHeader("Content-Range");
                     if (!range.isEmpty() && range.contains('/')) {
                       bool ok = false;
                       stream->total = range.mid(range.lastIndexOf('/') + 1).trimmed().toLongLong(&ok);
                       if (!ok) stream->error = QStringLiteral("Invalid content-range");
                     } else if (sizeBytes && *sizeBytes >= 1) {
                       stream->total = *sizeBytes;
                     } else {
                       bool ok = false;
                       const qlonglong length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
                       stream->total = (ok ? length : 0) + offset;
                     }
                     if (stream->error) {
                       reply->abort();
                       return;
                     }
                     if (stream->total > 0 && offset > 0)
                       guard->_emitProgress(onProgress, clampRatio(offset, stream->total), true);
                     stream->file = std::make_unique<QFile>(partial);
                     if (!stream->file->open(QIODevice::WriteOnly | QIODevice::Append)) {
                       stream->error = stream->file->errorString();
                       stream->file.reset();
                       reply->abort();
                     }
                   });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, writeChunk);
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  QPointer<QNetworkReply> alive(reply);
  co_await latch->wait();
  if (!self || !alive) {
    if (alive) reply->deleteLater();
    out.kind = Pass::Kind::paused;
    co_return out;
  }
  reply->deleteLater();
  if (stream->file && !cancel->cancelled && reply->error() == QNetworkReply::NoError) writeChunk();
  if (stream->file) stream->file->close();
  if (cancel->cancelled) {
    out.kind = Pass::Kind::paused;
    co_return out;
  }
  out.status = stream->status;
  if (stream->rangeIgnored) {
    simpleLog().w(QStringLiteral("[UpdateService] Server ignored Range header (200). Restarting from 0..."));
    QFile::remove(partial);
    self->_downloadedBytes = 0;
    // The caller's attempt count decides: the first time restarts at once, later it is a failure.
    out.kind = Pass::Kind::restartNow;
    co_return out;
  }
  QString error;
  if (stream->error) {
    error = *stream->error;
  } else if (reply->error() == QNetworkReply::NoError && stream->announced && stream->received < *stream->announced) {
    // A connection the server drops mid-body can end the reply without an error (Qt reads an
    // unconnected socket as the end of the body): a drop all the same, resumed from what arrived,
    // never a finished file.
    out.httpFailure = true;
    error = QStringLiteral("Connection closed after %1 of %2 bytes").arg(stream->received).arg(*stream->announced);
  } else if (stream->status < 200 || stream->status > 299 || reply->error() != QNetworkReply::NoError) {
    out.httpFailure = true;
    error = stream->status && (stream->status < 200 || stream->status > 299)
                ? QStringLiteral("HTTP ") + QString::number(stream->status)
                : reply->errorString();
  }
  if (!error.isEmpty()) {
    out.kind = Pass::Kind::failed;
    out.errorText = error;
    out.error = std::make_exception_ptr(AppException(error));
    co_return out;
  }
  out.kind = Pass::Kind::done;
  co_return out;
}

void UpdateServiceSimple::pauseDownload() {
  if (!_cancelToken) return;
  _cancelToken->cancelled = true;
  if (_cancelToken->reply) _cancelToken->reply->abort();
  simpleLog().d(QStringLiteral("[UpdateService] Download paused"));
}

QCoro::Task<void> UpdateServiceSimple::ensureApkReadyForInstall(QString path, std::optional<QString> sha256,
                                                                std::optional<int64_t> sizeBytes) {
  QPointer<UpdateServiceSimple> self(this);
  if (!QFileInfo(path).isFile()) throw AppException(QStringLiteral("APK файл не найден: ") + path);
  const int64_t first = QFileInfo(path).size();
  co_await _clock().sleep(std::chrono::milliseconds(250));
  if (!self) co_return;
  const QFileInfo again(path);
  if (!again.isFile()) throw AppException(QStringLiteral("APK файл исчез во время проверки: ") + path);
  const int64_t second = again.size();
  if (second != first)
    throw AppException(QStringLiteral("APK ещё записывается (размер меняется): %1 -> %2").arg(first).arg(second));
  std::optional<QString> wanted;
  if (sha256 && !sha256->trimmed().isEmpty()) wanted = sha256->trimmed().toLower();
  CacheEntry entry{second, again.lastModified().toMSecsSinceEpoch(), sizeBytes, wanted};
  auto cached = _validationCache.find(path);
  if (cached != _validationCache.end() && cached->second == entry) {
    simpleLog().d(QStringLiteral("[UpdateService] Reusing cached APK readiness validation: ") + path);
    co_return;
  }
  if (sizeBytes && *sizeBytes >= 1 && second != *sizeBytes)
    throw AppException(
        QStringLiteral("APK размер не совпадает. Ожидалось: %1, получено: %2").arg(*sizeBytes).arg(second));
  if (wanted) {
    ++_hashCount;
    QString digest = co_await UpdateFileHasher::sha256Hex(path);
    if (!self) co_return;
    if (digest.toLower() != *wanted)
      throw AppException(QStringLiteral("APK sha256 не совпадает. Ожидалось: ") + *wanted +
                         QStringLiteral(", получено: ") + digest);
  }
  _validationCache[path] = entry;
}

QCoro::Task<std::optional<QString>> UpdateServiceSimple::getLocalDownloadedApk(std::optional<int64_t> expectedSize,
                                                                               QString label) {
  std::optional<QString> found;
  const QFileInfo file(packagePath(label.trimmed().isEmpty() ? QStringLiteral("latest") : label.trimmed()));
  if (file.isFile() && (!expectedSize || *expectedSize <= 0 || file.size() == *expectedSize))
    found = file.absoluteFilePath();
  co_return found;
}

QCoro::Task<void> UpdateServiceSimple::resetLocalDownloadState(std::optional<QString> version) {
  simpleLog().d(QStringLiteral("[UpdateService] Resetting local update download state (requested=") +
                version.value_or(QStringLiteral("auto")) + QLatin1Char(')'));
  pauseDownload();
  QStringList labels;
  const std::vector<std::optional<QString>> candidates{version, _latestVersion};
  for (const std::optional<QString>& candidate : candidates) {
    if (!candidate) continue;
    const QString label = candidate->trimmed();
    if (!label.isEmpty() && !labels.contains(label)) labels << label;
  }
  if (labels.isEmpty()) {
    _deleteAllArtifacts();
  } else {
    for (const QString& label : labels) _deleteVersionArtifacts(label);
  }
  _latestVersion.reset();
  _expectedSizeBytes.reset();
  _downloadedBytes = 0;
  _lastEmittedProgress = 0.0;
  _lastEmitAt.reset();
  co_return;
}

void UpdateServiceSimple::_deleteVersionArtifacts(const QString& label) {
  if (label.trimmed().isEmpty()) return;
  const QString package = packagePath(label);
  const QString partial = partialPath(label);
  _validationCache.erase(package);
  for (const QString& path : {package, partial}) {
    if (QFile::exists(path) && !QFile::remove(path))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + path);
  }
  const QFileInfoList entries = QDir(_dir()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.absoluteFilePath().startsWith(partial + QLatin1Char('.')) && !QFile::remove(entry.absoluteFilePath()))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + entry.absoluteFilePath());
  }
}

void UpdateServiceSimple::_deleteAllArtifacts() {
  const QFileInfoList entries = QDir(_dir()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (!isArtifact(entry.fileName())) continue;
    _validationCache.erase(entry.absoluteFilePath());
    if (!QFile::remove(entry.absoluteFilePath()))
      simpleLog().w(QStringLiteral("[UpdateService] Failed to delete reset artifact ") + entry.absoluteFilePath());
  }
}

void UpdateServiceSimple::_cleanupOldApks(const QString& label) {
  const QString keep = QLatin1String(UpdateVersionRules::kPackagePrefix) + UpdateVersionRules::fileLabel(label) +
                       QLatin1String(UpdateVersionRules::kPackageSuffix);
  const QFileInfoList entries = QDir(_dir()).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (!isArtifact(entry.fileName()) || entry.fileName().contains(keep)) continue;
    if (!QFile::remove(entry.absoluteFilePath())) {
      simpleLog().w(QStringLiteral("[UpdateService] Cleanup error: cannot delete ") + entry.absoluteFilePath());
      return;
    }
    simpleLog().d(QStringLiteral("[UpdateService] Deleted old APK: ") + entry.absoluteFilePath());
  }
}

void UpdateServiceSimple::_emitProgress(const ProgressCallback& onProgress, double value, bool force) {
  value = std::clamp(value, 0.0, 1.0);
  const int64_t now = _clock().monotonicMs();
  if (!force) {
    if (_lastEmittedProgress > value + 1e-9) return;
    if (value < 1.0 && _lastEmitAt && now - *_lastEmitAt < 120 && std::abs(value - _lastEmittedProgress) < 0.003)
      return;
  }
  _lastEmittedProgress = value;
  _lastEmitAt = now;
  if (onProgress) onProgress(value);
}

}  // namespace tamrix
