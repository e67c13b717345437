// File upload of `ApiService`: QUIC up to 20 MiB when the routing sends uploads there, with a
// multipart fallback while nothing of the request is complete on the wire; otherwise a multipart
// POST streamed from disk. Progress in bytes, cancel through `UploadCancellation`.
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/reply_finished.h"
#include "logging/logger_service.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_network_error.h"
#include "services/api/api_service.h"
#include "services/api/file_upload_transport_policy.h"
#include "services/api/upload_cancellation.h"
#include "services/quic/quic_file_upload_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tamrix {

// One call of `uploadFile`, shared by its attempts.
struct ApiService::UploadRun {
  QString endpoint;
  QString filePath;
  qint64 size = 0;
  std::map<QString, QString> fields;
  QString contentType;
  std::chrono::milliseconds timeout{0};
  std::function<void(qint64, qint64)> onProgress;
  QPointer<UploadCancellation> cancellation;
  QString wireName;  // the name the server is told
  // Each attempt overwrites this, and after a failure `uploadFile` reads it to choose which
  // runtime status to report.
  bool lastTriedQuic = false;

  // The QPointer turns null when the caller deletes the object, and null reads as not cancelled. A
  // caller that wants the cancel to hold must keep the object alive until the upload has ended.
  bool cancelled() const { return cancellation && cancellation->isCancelled(); }
};

namespace {

LoggerService& uploadLog() { return LoggerService::instance(); }

// Rethrowing is how a stored exception_ptr gets its type tested. Anything else thrown is swallowed
// here and gives false, so the caller still holds the original error to report.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiUploadCancelledException&) {
    return true;
  } catch (...) {
  }
  return false;
}

// A name or file name inside a quoted Content-Disposition parameter: a quote or a line break
// would end the parameter or the part header and let the value write headers of its own.
QByteArray quotedParameter(const QString& value) {
  QByteArray out = value.toUtf8();
  out.replace('"', "%22");
  out.replace('\r', "%0D");
  out.replace('\n', "%0A");
  return '"' + out + '"';
}

// Passes QUIC progress on to the caller and stops the stream before its next piece once the
// upload is cancelled.
QCoro::Task<void> quicProgress(std::function<void(qint64, qint64)> onProgress,
                               QPointer<UploadCancellation> cancellation, qint64 sent, qint64 total) {
  // The exception leaves through the awaited progress task, which is how a cancel reaches the
  // sending side. A null `cancellation` counts as not cancelled, and a null `onProgress` still
  // leaves this check working.
  if (cancellation && cancellation->isCancelled()) throw ApiUploadCancelledException();
  if (onProgress) onProgress(sent, total);
  co_return;
}

// The caller's view of a multipart body on its way out: (0, total) first, each step once, and
// (total, total) once when the body is sent.
struct MultipartProgress {
  std::function<void(qint64, qint64)> onProgress;
  qint64 fileSize = 0;
  // Negative means that no total is known yet. The first `step` fixes it for the rest of the
  // upload, so the caller sees the same total in each report.
  qint64 total = -1;
  qint64 lastSent = -1;
  std::exception_ptr error;

  void report(qint64 sent) {
    // Dropping a repeat of the last value lets `finished` report the total without checking
    // whether `step` already did.
    if (!onProgress || sent == lastSent) return;
    lastSent = sent;
    onProgress(sent, total);
  }
  void step(qint64 sent, qint64 bytesTotal) {
    if (total < 0) {
      // For a 1000-byte file, step(0, 1200) sets the total to 1200, since the multipart framing
      // counts too, and reports (0, 1200). When the stack gives no positive total, the file size
      // of 1000 stands in for it.
      total = bytesTotal > 0 ? bytesTotal : fileSize;
      report(0);
    }
    // Counts that go back or repeat are dropped, and so are counts above the fixed total, which
    // can occur when that total is only the file size. The caller therefore sees rising values.
    if (sent > lastSent && sent <= total) report(sent);
  }
  void finished() {
    // Covers a body for which no progress signal came: the total becomes the file size and (0,
    // size) is reported before (size, size). For an empty file both are (0, 0), and the second is
    // dropped as a repeat.
    if (total < 0) step(0, -1);
    report(total);
  }
};

}  // namespace

QCoro::Task<Json> ApiService::uploadFile(QString endpoint, QString filePath, UploadOptions options) {
  // The service can be destroyed while the coroutine is suspended. This pointer then reads null,
  // and it is tested before members are used again.
  QPointer<ApiService> self(this);
  const QFileInfo info(filePath);
  if (!info.exists() || !info.isFile()) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot retrieve length of file, path = '%1'").arg(filePath));
  }
  auto run = std::make_shared<UploadRun>();
  run->endpoint = endpoint;
  run->filePath = filePath;
  run->size = info.size();
  run->fields = FileUploadTransportPolicy::normalizeUploadFields(options.fields);
  run->contentType = FileUploadTransportPolicy::resolveUploadContentType(run->fields, filePath);
  // An explicit time-out wins over the one derived from the size. The QUIC try and the multipart
  // fallback each get this value in full, so one upload can last about twice as long.
  run->timeout = options.timeout ? *options.timeout
                                 : std::chrono::milliseconds(FileUploadTransportPolicy::defaultTimeout(run->size));
  run->onProgress = std::move(options.onProgress);
  run->cancellation = options.cancellation;
  // A name of blanks only counts as missing, and the name on disk is sent instead.
  run->wireName =
      options.fileName && !options.fileName->trimmed().isEmpty() ? options.fileName->trimmed() : info.fileName();
  // Both values go into one `arg` call, which replaces the markers together. With chained calls, a
  // path containing "%2" would have that text replaced by the size.
  uploadLog().info(
      QStringLiteral("📤 Загрузка файла: %1 (%2)").arg(filePath, FileUploadTransportPolicy::formatBytes(run->size)));

  RequestSpec outgoing;
  outgoing.method = QStringLiteral("POST");
  outgoing.endpoint = endpoint;
  outgoing.timeout = run->timeout;
  outgoing.allowReauth = false;  // an upload never re-authenticates and sends itself again
  outgoing.retryNetwork = false;
  outgoing.retryOnRateLimit = false;
  outgoing.allowDnsFallback = !shouldDisableDnsFallbackForEndpoint(endpoint);

  std::exception_ptr error;
  try {
    // Not a coroutine: it only starts the member attempt, which holds its arguments by value.
    auto attempt = [this, outgoing, run]() { return _uploadAttempt(outgoing, run); };
    auto retried = _withNetworkRetry(outgoing, attempt);
    Json value = co_await retried;
    co_return value;
  } catch (...) {
    error = std::current_exception();
  }
  // `!self` comes first because everything below this block uses members. Inside it only `run` and
  // `error` are touched, and both outlive the service. A cancel wins over whatever error the abort
  // produced, so the caller gets one exception type for it.
  if (!self || isCancellation(error) || run->cancelled()) {
    if (run->cancelled()) throw ApiUploadCancelledException();
    std::rethrow_exception(error);
  }

  const QString text = errorText(error);
  const QString url = resolvedBaseUrl() + QStringLiteral("/api/v1") + endpoint;
  uploadLog().error(QStringLiteral("❌ Upload %1 ошибка").arg(endpoint), text);
  remoteLogger().e(QStringLiteral("UPLOAD: Failed"), text, std::nullopt, Json{{"url", toStd(url)}});
  const QString summary = _failureSummary(text);
  if (run->lastTriedQuic) {
    QuicRuntimeStatus::Changes changes;
    changes.fallbackTransport = QuicTransportKind::legacy;
    changes.reason = QStringLiteral("QUIC file upload failed and legacy fallback did not complete successfully.");
    changes.lastError = summary;
    QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::filesUpload, QuicTransportKind::legacy,
                                           QStringLiteral("Fallback to Legacy"), changes);
  } else {
    QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::filesUpload, QStringLiteral("Legacy upload error"),
                                                   summary);
  }

  // No co_return follows, so this call has to leave by throwing. If it ever returned, the
  // coroutine would end without a value.
  _rethrowFailure(error, text);
}

QCoro::Task<Json> ApiService::_uploadAttempt(RequestSpec outgoing, std::shared_ptr<UploadRun> run) {
  QPointer<ApiService> self(this);
  if (run->cancelled()) throw ApiUploadCancelledException();
  const QString base = resolvedBaseUrl();
  const QString url = base + QStringLiteral("/api/v1") + run->endpoint;
  remoteLogger().i(QStringLiteral("UPLOAD: Starting"), Json{{"url", toStd(url)},
                                                            {"size", run->size},
                                                            {"hasToken", _token.has_value()},
                                                            {"content_type", toStd(run->contentType)}});
  if (_connectivity) _connectivity->reportConnecting();
  // Taken before the transport is chosen, so the logged duration includes a failed QUIC try as
  // well as the fallback. The monotonic clock keeps it right when the system time changes.
  const int64_t startedAt = _clock.monotonicMs();

  const bool fits = FileUploadTransportPolicy::fitsQuic(run->size);
  if (!fits) {
    uploadLog().info(QStringLiteral("📦 Large upload (%1) -> force Legacy multipart")
                         .arg(FileUploadTransportPolicy::formatBytes(run->size)));
  }
  // The size is tested first, so a file over the limit goes to multipart whatever the routing
  // says. A file of exactly 20,971,520 bytes still fits.
  const bool tryQuic =
      fits && FileUploadTransportPolicy::shouldAttemptQuicFileUpload(_token, QuicRoutingConfig::preferences());
  run->lastTriedQuic = tryQuic;

  std::optional<ApiResponse> response;
  bool overQuic = false;
  if (tryQuic) {
    const QString debugSessionId = FileUploadTransportPolicy::makeDebugSessionId(_clock.nowMs());
    QuicFileUploadService service(base, debugSessionId, _token);
    QuicFileUploadService::Progress progress;
    // A cancellation alone is enough to need the callback, because `quicProgress` is where the
    // stream learns of a cancel. With neither set, `progress` stays empty.
    if (run->onProgress || run->cancellation) {
      progress = [onProgress = run->onProgress, cancellation = run->cancellation](qint64 sent, qint64 total) {
        return quicProgress(onProgress, cancellation, sent, total);
      };
    }
    // Shared with the QUIC service and read after a failure: while it is false the multipart
    // fallback is allowed, once it is true the upload must fail instead.
    auto written = std::make_shared<bool>(false);
    std::exception_ptr quicError;
    try {
      auto upload = service.upload(run->contentType, run->endpoint, run->fields, run->filePath, progress, run->timeout,
                                   written, run->wireName);
      QuicHttpResponse answer = co_await upload;
      ApiResponse converted;
      converted.statusCode = answer.statusCode;
      for (const auto& [name, value] : answer.headers) converted.headers.append({name.toUtf8(), value.toUtf8()});
      converted.body = answer.body;
      // Set only once the conversion is complete, so a filled `response` means success below. Any
      // HTTP status counts as an answer: a 500 received over QUIC is handled as a response and
      // does not start the fallback.
      response = std::move(converted);
    } catch (...) {
      // Kept for later because C++ does not allow co_await inside a catch handler, and the
      // fallback has to await the multipart upload.
      quicError = std::current_exception();
    }
    // Checked right after the await and before any member is used, since the service may have been
    // destroyed meanwhile.
    if (isGone(self)) throw ApiServiceOfflineException();
    // A cancel beats even a complete answer: if it arrived before this point, the response is
    // dropped and the caller gets the cancellation. It also has to come before the fallback, or a
    // cancelled upload would start again over HTTP.
    if (run->cancelled() || (quicError && isCancellation(quicError))) throw ApiUploadCancelledException();
    if (response) {
      overQuic = true;
      QuicRuntimeStatus::Changes changes;
      changes.clearFallback = true;
      changes.clearReason = true;
      changes.clearLastError = true;
      QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::filesUpload, QuicTransportKind::quic,
                                             QStringLiteral("QUIC upload active"), changes);
    } else {
      const QString failure = errorText(quicError);
      if (*written) {
        // The server had the whole file and may have stored it: sending it again could store it twice.
        throw ApiNetworkException(
            ApiNetworkException::Kind::client,
            QStringLiteral("QUIC file upload %1 failed after it was sent: %2").arg(run->endpoint, failure), false);
      }
      uploadLog().warning(
          QStringLiteral("⚠️ QUIC file upload fallback → HTTP: %1 (%2)").arg(run->endpoint, failure));
      FileUploadTransportPolicy::reportQuicFileUploadFallback(_failureSummary(failure), failure, debugSessionId,
                                                              run->endpoint, run->size);
      // The multipart upload gets the whole time-out again.
      auto legacy = _sendLegacyMultipartUpload(run, url);
      response = co_await legacy;
      if (isGone(self)) throw ApiServiceOfflineException();
    }
  } else {
    auto legacy = _sendLegacyMultipartUpload(run, url);
    response = co_await legacy;
    if (isGone(self)) throw ApiServiceOfflineException();
    QuicRoutingConfig::reportObservedLegacyRuntime(QuicServiceKind::filesUpload, QStringLiteral("Legacy upload active"),
                                                   std::nullopt, true);
  }

  // Both transports meet here with `response` filled, since each path that failed to get an answer
  // has already thrown.
  const int64_t elapsed = _clock.monotonicMs() - startedAt;
  uploadLog().info(QStringLiteral("📥 Upload %1 → %2 (%3ms, %4, %5)")
                       .arg(run->endpoint)
                       .arg(response->statusCode)
                       .arg(elapsed)
                       .arg(FileUploadTransportPolicy::formatBytes(run->size),
                            overQuic ? QStringLiteral("QUIC") : QStringLiteral("Legacy")));
  remoteLogger().i(
      QStringLiteral("UPLOAD: Complete"),
      Json{{"status", response->statusCode}, {"duration", elapsed}, {"transport", overQuic ? "quic" : "legacy"}});
  auto handled = _handleResponseWithReauth(std::move(*response), std::move(outgoing));
  Json value = co_await handled;
  co_return value;
}

QCoro::Task<ApiResponse> ApiService::_sendLegacyMultipartUpload(std::shared_ptr<UploadRun> run, QString url) {
  QPointer<ApiService> self(this);
  // Repeated here because the QUIC try may have taken minutes since the attempt began.
  if (_closing) throw ApiServiceOfflineException();
  if (run->cancelled()) throw ApiUploadCancelledException();
  auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  // Frees the multipart, and the file parented to it, if something throws before the reply takes
  // over, such as the failed open below.
  std::unique_ptr<QHttpMultiPart> owner(multipart);
  for (const auto& [name, value] : run->fields) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=" + quotedParameter(name));
    part.setBody(value.toUtf8());
    multipart->append(part);
  }
  // The file is read from disk as the request goes out, never whole into memory.
  auto* file = new QFile(run->filePath, multipart);
  if (!file->open(QIODevice::ReadOnly)) {
    throw AppException(QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)")
                           .arg(run->filePath, file->errorString()));
  }
  QHttpPart filePart;
  filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quotedParameter(run->wireName));
  filePart.setRawHeader("Content-Type", "application/octet-stream");
  filePart.setBodyDevice(file);
  multipart->append(filePart);

  const QUrl target = QUrl::fromEncoded(url.toUtf8());
  QNetworkRequest request(target);
  if (_token) request.setRawHeader("Authorization", (QStringLiteral("Bearer ") + *_token).toUtf8());
  // A redirect comes back as an ordinary 3xx response instead of being followed by the network
  // stack.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // The deleter uses deleteLater because the coroutine can resume from within one of the reply's
  // own signals, where deleting it directly would be unsafe.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(_http->post(request, multipart),
                                                                 [](QNetworkReply* r) { r->deleteLater(); });
  // The reply must own the multipart before `owner` lets go. From here on, deleting the reply also
  // deletes the multipart and its file.
  multipart->setParent(reply.get());
  owner.release();
  const std::shared_ptr<bool> handedOver = watchRequestHandOver(reply.get());

  auto timedOut = std::make_shared<bool>(false);
  ClockTimer* timer = _clock.createTimer(reply.get());
  // An abort looks like any other network failure on the reply, so the flag records that the timer
  // caused it. The reply is the context object, so the raw pointer is not used after the reply is
  // gone.
  QObject::connect(timer, &ClockTimer::timeout, reply.get(), [timedOut, r = reply.get()] {
    *timedOut = true;
    r->abort();
  });
  // One single limit for the whole exchange, body and answer together. Progress does not extend
  // it.
  timer->start(run->timeout);
  if (run->cancellation) {
    // There is no suspension between the check at the top of this method and this connection, so a
    // cancel on this thread cannot slip in between.
    QObject::connect(run->cancellation.data(), &UploadCancellation::cancelled, reply.get(),
                     [r = reply.get()] { r->abort(); });
  }
  auto progress = std::make_shared<MultipartProgress>();
  progress->onProgress = run->onProgress;
  progress->fileSize = run->size;
  if (run->onProgress) {
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                     [progress, r = reply.get()](qint64 sent, qint64 total) {
                       // Once the callback has failed it is not called again, even if more
                       // progress signals arrive during the abort.
                       if (progress->error) return;
                       // Exceptions must not travel through Qt's signal delivery, so the error is
                       // stored here and rethrown by the coroutine after the reply has finished.
                       try {
                         progress->step(sent, total);
                       } catch (...) {
                         // A failing callback ends the upload with its error.
                         progress->error = std::current_exception();
                         r->abort();
                       }
                     });
  }
  ReplyFinished finishing{reply.get()};
  co_await finishing;
  if (isGone(self)) throw ApiServiceOfflineException();
  timer->stop();

  // Cancel, a failed callback and the time-out all end in `abort()`, so their own marks are
  // checked before the reply's error. Otherwise each would show up as a plain network failure.
  if (run->cancelled()) throw ApiUploadCancelledException();
  if (progress->error) std::rethrow_exception(progress->error);
  if (*timedOut) {
    // `handedOver` goes along with the error, because a POST that may have reached the server is a
    // different case from one that was not sent.
    throw afterHandOver(
        ApiNetworkException(
            ApiNetworkException::Kind::timeout,
            QStringLiteral("TimeoutException after %1 ms: upload not answered").arg(run->timeout.count())),
        *handedOver, QStringLiteral("POST"), false);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const int error = reply->error();
  // Qt numbers network and proxy errors below 200 and those for HTTP statuses above it. A 404
  // gives error 203 with a valid status and passes as a response. A connection closed halfway
  // through a 200 answer gives error 2 and throws, although the status is valid.
  if (!status.isValid() || (error > 0 && error < 200)) {
    throw afterHandOver(apiNetworkError(reply->error(), target.host(), reply->errorString()), *handedOver,
                        QStringLiteral("POST"), false);
  }
  // Placed after the failure checks, so (total, total) is reported only when the server has
  // answered.
  if (run->onProgress) progress->finished();

  ApiResponse response;
  response.statusCode = status.toInt();
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  response.body = reply->readAll();
  co_return response;
}

}  // namespace tamrix
