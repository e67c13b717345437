// The transfer half of the updater: a resumable, retried download checked by size and SHA-256.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "logging/logger.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_file_hasher.h"
#include "services/update/update_package_signature.h"
#include "services/update/update_version_rules.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <algorithm>

namespace tamrix {

namespace {

AppLogger& log() { return AppLogger::instance(); }

// A missing or blank version becomes "latest". downloadUpdate and _attempt both name their files
// through this, so the signature checked first belongs to the package that is downloaded after it.
QString labelOf(const std::optional<QString>& version) {
  const QString label = version && !version->trimmed().isEmpty() ? version->trimmed() : QStringLiteral("latest");
  return UpdateVersionRules::fileLabel(label);
}

}  // namespace

// One token per attempt, shared by the attempt, the service's _cancelToken and the retry wait in
// downloadUpdate. The flag is not cleared again; the next attempt makes a new token.
struct LinuxUpdateService::Cancel {
  bool cancelled = false;
  // Becomes null once the reply is deleted, so a pause between two attempts sets the flag and has
  // nothing to abort.
  QPointer<QNetworkReply> reply;
};

// The arguments of one download, kept across its attempts; only `attempt` changes between them.
struct LinuxUpdateService::Transfer {
  QString url;
  std::optional<QString> sha256;
  std::optional<int64_t> sizeBytes;
  ProgressCallback onProgress;
  std::optional<QString> version;
  int attempt = 0;
};

// How one attempt ended. The failure travels as an exception_ptr because downloadUpdate has to
// sleep before retrying, and C++ allows no co_await inside a catch handler. `error` is set for
// `failed` only, and restartNow means a retry without a delay.
struct LinuxUpdateService::Outcome {
  enum class Kind { done, paused, restartNow, failed } kind = Kind::failed;
  QString file;
  std::exception_ptr error;
  // Affects only whether the retry is logged, not whether there is one.
  bool httpFailure = false;
};

// Labels from labelOf have been through fileLabel already and pass through it again here, so
// fileLabel must leave its own output unchanged; otherwise _cleanupOldFiles would not find the
// label in these names.
QString LinuxUpdateService::finishedName(const QString& label) {
  return QLatin1String(UpdateVersionRules::kPackagePrefix) + UpdateVersionRules::fileLabel(label) +
         QLatin1String(UpdateVersionRules::kPackageSuffix);
}

// The partial file lies in the same folder as the finished one, so completing a download is a
// plain rename.
QString LinuxUpdateService::partialName(const QString& label) { return finishedName(label) + QStringLiteral(".part"); }

std::optional<LinuxUpdateService::ActiveDownload> LinuxUpdateService::activeDownload() const {
  if (!_activeDownloadUrl) return std::nullopt;
  return ActiveDownload{*_activeDownloadUrl, _activeSha256, _activeSizeBytes, _activeVersion};
}

// Checks the signature, then runs _attempt until it is done, paused or out of retries, and finally
// has verifyPackage check the finished file. After each wait self is tested again, since the
// service may have been destroyed meanwhile.
QCoro::Task<std::optional<QString>> LinuxUpdateService::downloadUpdate(QString url, std::optional<QString> sha256,
                                                                       std::optional<int64_t> sizeBytes,
                                                                       ProgressCallback onProgress,
                                                                       std::optional<QString> version,
                                                                       int retryAttempt) {
  QPointer<LinuxUpdateService> self(this);
  // The signature first: a package its publisher did not sign (none beside it, one of another
  // key, one of another release) is refused before a byte of it is downloaded.
  const QString finished = updateDir() + QLatin1Char('/') + finishedName(labelOf(version));
  std::optional<QString> refused;
  // Only UpdateSignatureFailure becomes a refusal. Any other exception leaves the method at once,
  // without a retry, because the retry loop starts further down.
  try {
    co_await _fetchSignature(self, url, finished);
    if (!self) co_return std::nullopt;
    // The digest itself is not needed yet; the call is made for the exception it throws when the
    // signature does not hold.
    self->_signedDigestOf(finished, version.value_or(QString()));
  } catch (const UpdateSignatureFailure& e) {
    // The text is copied because the exception object ends with the handler, while _refuse runs
    // after it.
    refused = QString::fromStdString(e.what());
  }
  if (!self) co_return std::nullopt;
  // _refuse does not return, so nothing below runs for a refused package.
  if (refused) self->_refuse(finished, *refused, true);
  // The arguments may be moved only now: the signature check above still needed url and version.
  auto transfer = std::make_shared<Transfer>();
  transfer->url = std::move(url);
  transfer->sha256 = std::move(sha256);
  transfer->sizeBytes = sizeBytes;
  transfer->onProgress = std::move(onProgress);
  transfer->version = std::move(version);
  // Counting starts at retryAttempt. From 0 the attempts run up to 10, eleven in all; from 8 only
  // 8, 9 and 10 are left.
  for (int attempt = retryAttempt;;) {
    transfer->attempt = attempt;
    Outcome outcome = co_await _attempt(self, transfer);
    if (!self) co_return std::nullopt;
    if (outcome.kind == Outcome::Kind::done) {
      // Its bytes as signed: anything else is refused before it counts as downloaded.
      co_await self->verifyPackage(outcome.file, transfer->version.value_or(QString()));
      if (!self) co_return std::nullopt;
      std::optional<QString> file = outcome.file;
      co_return file;
    }
    if (outcome.kind == Outcome::Kind::paused) {
      log().d(QStringLiteral("[LinuxUpdate] Download paused at ") + QString::number(self->_downloadedBytes));
      co_return std::nullopt;
    }
    // The server ignored the resume request and the partial file is gone, so the next attempt
    // starts from the first byte without waiting.
    if (outcome.kind == Outcome::Kind::restartNow) {
      ++attempt;
      continue;
    }
    // The last failure is thrown as it was caught, so the caller sees its real type and text.
    if (attempt >= kMaxRetries) std::rethrow_exception(outcome.error);
    // The wait grows with each attempt: 500 ms after attempt 0, 1000 ms after attempt 1, 5000 ms
    // after attempt 9.
    const int delayMs = std::clamp(500 * (attempt + 1), 500, 8000);
    if (outcome.httpFailure)
      log().w(QStringLiteral("[LinuxUpdate] Retry %1/%2 in %3ms").arg(attempt + 1).arg(kMaxRetries).arg(delayMs));
    // Taken before the sleep: pauseDownload marks this token while no request is running, and
    // holding it keeps the flag readable afterwards.
    std::shared_ptr<Cancel> token = self->_cancelToken;
    co_await self->_clock().sleep(std::chrono::milliseconds(delayMs));
    if (!self) co_return std::nullopt;
    // A pause while waiting for the next attempt ends the download like a pause during one.
    if (token && token->cancelled) {
      log().d(QStringLiteral("[LinuxUpdate] Download paused at ") + QString::number(self->_downloadedBytes));
      co_return std::nullopt;
    }
    ++attempt;
  }
}

// Makes one request and reports how it ended; failures are caught and returned as an Outcome
// instead of thrown. The partial file on disk is the only resume state, so its size decides where
// the request starts.
QCoro::Task<LinuxUpdateService::Outcome> LinuxUpdateService::_attempt(QPointer<LinuxUpdateService> self,
                                                                      std::shared_ptr<Transfer> t) {
  Outcome out;
  bool httpFailure = false;
  try {
    const QString label = labelOf(t->version);
    const QString dir = self->updateDir();
    const QString finished = dir + QLatin1Char('/') + finishedName(label);
    const QString partial = dir + QLatin1Char('/') + partialName(label);
    // Recorded before the request so that resumeDownload can repeat the download after a pause or
    // a failure.
    self->_activeDownloadUrl = t->url;
    self->_activeVersion = t->version;
    self->_activeSizeBytes = t->sizeBytes;
    self->_activeSha256 = t->sha256;
    // A new attempt may start below the progress already shown, for instance after the partial
    // file was removed. Without this reset _emitProgress would drop those lower values.
    self->_lastEmittedProgress = 0.0;
    self->_lastEmitAt.reset();
    self->_cleanupOldFiles(dir, label);
    const QFileInfo partInfo(partial);
    if (partInfo.isFile()) {
      self->_downloadedBytes = partInfo.size();
      log().d(QStringLiteral("[LinuxUpdate] Resume from ") + QString::number(self->_downloadedBytes) +
              QStringLiteral(" bytes"));
    } else {
      self->_downloadedBytes = 0;
    }
    auto cancel = std::make_shared<Cancel>();
    self->_cancelToken = cancel;

    QNetworkRequest request{QUrl(t->url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // A fixed copy, because _downloadedBytes grows as data arrives while the handlers need the
    // starting point.
    const int64_t offset = self->_downloadedBytes;
    // Byte positions count from 0, so with 1000 bytes on disk "bytes=1000-" asks for the first
    // missing one. An empty file sends no Range header.
    if (offset >= 1) request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + "-");
    QNetworkReply* reply = self->_network->get(request);
    cancel->reply = reply;

    // State shared by the signal handlers and the code after the wait, held by shared_ptr because
    // the handlers belong to the reply.
    struct Stream {
      int status = 0;
      bool headed = false;
      bool rangeIgnored = false;
      // The size of the whole file, used for progress alone; while it is 0 no progress is reported
      // from the stream.
      int64_t total = 0;
      // The body's length as the answer announced it, and how much of it arrived.
      std::optional<int64_t> announced;
      int64_t received = 0;
      std::optional<QString> error;
      // Stays null until a 2xx answer has been accepted, which keeps the bodies of error pages out
      // of the partial file.
      std::unique_ptr<QFile> file;
    };
    auto stream = std::make_shared<Stream>();
    const ProgressCallback onProgress = t->onProgress;
    const std::optional<int64_t> expected = t->sizeBytes;
    QPointer<LinuxUpdateService> guard = self;
    auto writeChunk = [reply, stream, guard, onProgress] {
      if (!stream->file || !guard) return;
      const QByteArray chunk = reply->readAll();
      if (chunk.isEmpty()) return;
      // The error is stored before the abort because the abort gives the reply an error of its
      // own; after the wait the stored one is looked at first.
      if (stream->file->write(chunk) != chunk.size()) {
        stream->error = stream->file->errorString();
        reply->abort();
        return;
      }
      // The two counters differ on a resume: with 1000 bytes on disk and 200 arrived,
      // _downloadedBytes is 1200 and received is 200. Only received can be compared with the
      // announced body length.
      guard->_downloadedBytes += chunk.size();
      stream->received += chunk.size();
      if (stream->total > 0)
        guard->_emitProgress(onProgress, static_cast<double>(guard->_downloadedBytes) / stream->total);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [reply, stream, guard, onProgress, expected, partial, offset] {
                       const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                       // The headers are handled once. A redirect is passed over without setting
                       // `headed`, so that the final answer is still examined.
                       if (stream->headed || !guard || (status >= 300 && status < 400)) return;
                       stream->headed = true;
                       stream->status = status;
                       // Status 200 to a Range request means the body starts at byte 0. Appending
                       // it to 1000 existing bytes would spoil the file, so the reply is aborted
                       // before the file is opened.
                       if (offset > 0 && status == 200) {
                         stream->rangeIgnored = true;
                         reply->abort();
                         return;
                       }
                       // The status is already stored, so the code after the wait can turn it into
                       // an "HTTP 404" style message.
                       if (status < 200 || status > 299) return;
                       bool announced = false;
                       const qlonglong body = reply->rawHeader("Content-Length").trimmed().toLongLong(&announced);
                       // A compressed body's length says nothing of what the reply hands over.
                       const QByteArray coding = reply->rawHeader("Content-Encoding").trimmed().toLower();
                       if (announced && body >= 0 && (coding.isEmpty() || coding == "identity"))
                         stream->announced = body;
                       const QByteArray range = reply->rawHeader("Content-Range");
                       // The number after the slash is the size of the whole file: "bytes
                       // 1000-4999/5000" gives 5000.
                       if (!range.isEmpty() && range.contains('/')) {
                         bool ok = false;
                         stream->total = range.mid(range.lastIndexOf('/') + 1).trimmed().toLongLong(&ok);
                         if (!ok) {
                           stream->error = QStringLiteral("Invalid content-range: ") + QString::fromLatin1(range);
                           reply->abort();
                           return;
                         }
                       } else if (expected && *expected >= 1) {
                         stream->total = *expected;
                       } else {
                         bool ok = false;
                         const qlonglong length = reply->rawHeader("Content-Length").trimmed().toLongLong(&ok);
                         // On a resume Content-Length covers only the rest, so 4000 announced
                         // bytes and an offset of 1000 make 5000.
                         stream->total = (ok ? length : 0) + offset;
                       }
                       // Forced, so the display starts at the resumed share at once, such as 0.2
                       // for 1000 of 5000 bytes.
                       if (stream->total > 0 && offset > 0)
                         guard->_emitProgress(onProgress, static_cast<double>(offset) / stream->total, true);
                       stream->file = std::make_unique<QFile>(partial);
                       // Append mode keeps the bytes of earlier attempts and puts the new ones
                       // after them.
                       if (!stream->file->open(QIODevice::WriteOnly | QIODevice::Append)) {
                         stream->error = stream->file->errorString();
                         stream->file.reset();
                         reply->abort();
                       }
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, writeChunk);
    auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
    QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
    // The resumption comes from the event loop: a service that goes in between takes its network
    // and the reply with it.
    QPointer<QNetworkReply> alive(reply);
    co_await latch->wait();
    // A service that has gone is reported as paused, and no member is touched.
    if (!self || !alive) {
      if (alive) reply->deleteLater();
      out.kind = Outcome::Kind::paused;
      co_return out;
    }
    reply->deleteLater();
    // Picks up data that no readyRead has delivered. After a pause or an error it is left out, and
    // the next attempt asks for those bytes again.
    if (stream->file && !cancel->cancelled && reply->error() == QNetworkReply::NoError) writeChunk();
    // Closing flushes the buffered bytes, so the size read below is right and a later resume
    // starts at the true end.
    if (stream->file) stream->file->close();
    // Tested before any error, because the abort made by a pause also leaves an error on the reply
    // and would otherwise count as a failure to retry. The partial file stays for the resume.
    if (cancel->cancelled) {
      out.kind = Outcome::Kind::paused;
      co_return out;
    }
    if (stream->rangeIgnored) {
      log().w(QStringLiteral("[LinuxUpdate] Server ignored Range, restarting"));
      QFile::remove(partial);
      self->_downloadedBytes = 0;
      // Only attempt 0 restarts at once. A later one fails normally and so waits before its retry,
      // which also begins at byte 0.
      if (t->attempt == 0) {
        out.kind = Outcome::Kind::restartNow;
        co_return out;
      }
      throw AppException(QStringLiteral("Server does not support resume"));
    }
    if (stream->error) throw AppException(*stream->error);
    if (stream->status < 200 || stream->status > 299 || reply->error() != QNetworkReply::NoError) {
      httpFailure = true;
      if (stream->status != 0 && (stream->status < 200 || stream->status > 299))
        throw AppException(QStringLiteral("HTTP ") + QString::number(stream->status));
      throw AppException(reply->errorString());
    }
    // A connection the server drops mid-body can end the reply without an error (Qt reads an
    // unconnected socket as the end of the body): a drop all the same, resumed from what arrived.
    if (stream->announced && stream->received < *stream->announced) {
      httpFailure = true;
      throw AppException(
          QStringLiteral("Connection closed after %1 of %2 bytes").arg(stream->received).arg(*stream->announced));
    }
    const int64_t length = QFileInfo(partial).size();
    if (expected && *expected >= 1) {
      // One percent either way is accepted: 50,000,000 expected bytes allow 49,500,000 to
      // 50,500,000.
      const auto low = static_cast<int64_t>(static_cast<double>(*expected) * 0.99);
      const auto high = static_cast<int64_t>(static_cast<double>(*expected) * 1.01);
      if (length < low || length > high) {
        // A file of the wrong length must not stay, or the next attempt would resume from its end.
        QFile::remove(partial);
        throw AppException(QStringLiteral("Size mismatch: expected %1, got %2").arg(*expected).arg(length));
      }
    }
    // QFile::rename does not overwrite, so an older finished file has to go first.
    if (QFile::exists(finished)) QFile::remove(finished);
    if (!QFile::rename(partial, finished)) throw AppException(QStringLiteral("Cannot rename ") + partial);
    const QString wanted = t->sha256 ? t->sha256->trimmed().toLower() : QString();
    // Without a checksum from the caller this step is skipped; the signed digest is still checked
    // by verifyPackage in downloadUpdate.
    if (!wanted.isEmpty()) {
      QString digest = co_await UpdateFileHasher::sha256Hex(finished);
      if (!self) {
        out.kind = Outcome::Kind::paused;
        co_return out;
      }
      if (digest.toLower() != wanted) {
        // The partial file was renamed away, so after this removal the retry downloads everything
        // again.
        QFile::remove(finished);
        throw AppException(QStringLiteral("SHA256 mismatch"));
      }
    }
    // Forced, so that 1.0 is reported even when the total size was unknown and no progress had
    // gone out before.
    self->_emitProgress(t->onProgress, 1.0, true);
    log().d(QStringLiteral("[LinuxUpdate] Downloaded: ") + finished);
    out.kind = Outcome::Kind::done;
    out.file = finished;
  } catch (...) {
    out.kind = Outcome::Kind::failed;
    out.error = std::current_exception();
    out.httpFailure = httpFailure;
  }
  co_return out;
}

// Runs the whole of downloadUpdate again, signature check included, with the retry count back at
// 0. The members are passed as copies, since _attempt writes to them. Where the transfer continues
// depends on the partial file.
QCoro::Task<std::optional<QString>> LinuxUpdateService::resumeDownload(ProgressCallback onProgress) {
  if (!_activeDownloadUrl) throw AppException(QStringLiteral("Nothing to resume"));
  std::optional<QString> file = co_await downloadUpdate(*_activeDownloadUrl, _activeSha256, _activeSizeBytes,
                                                        std::move(onProgress), _activeVersion, 0);
  co_return file;
}

// Does nothing before the first attempt. The flag is what makes _attempt, or the retry wait,
// report a pause instead of a failure.
void LinuxUpdateService::pauseDownload() {
  if (!_cancelToken) return;
  _cancelToken->cancelled = true;
  if (_cancelToken->reply) _cancelToken->reply->abort();
  log().d(QStringLiteral("[LinuxUpdate] Download paused"));
}

QCoro::Task<std::optional<QString>> LinuxUpdateService::getLocalDownloadedDmg(std::optional<int64_t> expectedSize,
                                                                              QString label) {
  std::optional<QString> found;
  const QFileInfo file(updateDir() + QLatin1Char('/') + finishedName(label));
  // The length must match exactly, unlike the one percent allowed after a download. Presence and
  // length are all that is checked here, not the signature.
  if (file.isFile() && (!expectedSize || *expectedSize <= 0 || file.size() == *expectedSize))
    found = file.absoluteFilePath();
  co_return found;
}

QCoro::Task<int64_t> LinuxUpdateService::getLocalPartialBytes(QString label) {
  const QFileInfo file(updateDir() + QLatin1Char('/') + partialName(label));
  const int64_t length = file.isFile() ? file.size() : 0;
  co_return length;
}

// Removes package files of other versions and keeps those of `label`, so the partial file to
// resume and the signature files fetched beforehand survive.
void LinuxUpdateService::_cleanupOldFiles(const QString& dir, const QString& label) {
  static const QStringList kEndings{QStringLiteral(".tar.gz"), QStringLiteral(".tar.gz.part"),
                                    QStringLiteral(".tar.gz.sig"), QStringLiteral(".tar.gz.sha256")};
  const QFileInfoList entries = QDir(dir).entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // The label is looked for after the prefix: "x86_64" holds digits a label may be made of.
    const QLatin1String prefix(UpdateVersionRules::kPackagePrefix);
    const qsizetype at = name.indexOf(prefix);
    // With label 1.2.0, "tamrix-linux-x86_64-1.2.0.tar.gz.part" stays and the same name with 1.1.9
    // goes. Links and names without the prefix are left alone.
    if (entry.isSymLink() || at < 0 || name.mid(at + prefix.size()).contains(label)) continue;
    if (std::none_of(kEndings.begin(), kEndings.end(), [&](const QString& end) { return name.endsWith(end); }))
      continue;
    // The first file that will not go ends the clean-up: the download matters more than the space.
    if (!QFile::remove(entry.absoluteFilePath())) return;
    log().d(QStringLiteral("[LinuxUpdate] Cleaned up: ") + entry.absoluteFilePath());
  }
}

// Limits how often the callback runs. A forced value skips the limits but is still recorded, so
// later values are measured against it.
void LinuxUpdateService::_emitProgress(const ProgressCallback& onProgress, double value, bool force) {
  value = std::clamp(value, 0.0, 1.0);
  const int64_t now = _clock().monotonicMs();
  if (!force) {
    // Progress does not step back between unforced calls; the tiny margin lets rounding
    // differences pass.
    if (_lastEmittedProgress > value + 1e-9) return;
    // A value is dropped only when it is both too soon and too close: 40 ms after 0.500, 0.502 is
    // dropped and 0.504 passes, while after 120 ms 0.502 passes too. The first value and 1.0 are
    // not held back.
    if (value < 1.0 && _lastEmitAt && now - *_lastEmitAt < kProgressIntervalMs &&
        std::abs(value - _lastEmittedProgress) < kProgressStep)
      return;
  }
  _lastEmittedProgress = value;
  _lastEmitAt = now;
  if (onProgress) onProgress(value);
}

}  // namespace tamrix
