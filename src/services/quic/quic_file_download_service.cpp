#include "services/quic/quic_file_download_service.h"

#include "core/errors/app_exception.h"
#include "platform/quic/quic_exception.h"
#include "services/logging/logger_service.h"
#include "services/quic/quic_candidate_dialer.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"
#include "services/logging/remote_logger_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringDecoder>
#include <QUrl>

namespace tamrix {
namespace {

const QString kTag = QStringLiteral("QUIC_FILE_DOWNLOAD");

Json orNull(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

QString textOf(const std::exception_ptr& e) {
  return exceptionMessage(e, QStringLiteral("unknown_error"));
}

struct Download {
  QString host, path, candidate;
  std::optional<QString> debugSessionId, resolved;
  int candidateIndex = 0;
  qint64 rangeStart = 0;
  qint64 written = 0;

  void log(const QString& stage, std::initializer_list<const char*> keys, LogLevel level = LogLevel::info,
           const std::optional<QString>& error = std::nullopt, std::optional<int> status = std::nullopt,
           std::optional<qint64> durationMs = std::nullopt) const {
    Json j = Json::object();
    j["stage"] = stage.toStdString();
    for (const char* k : keys) {
      const std::string key(k);
      if (key == "host")
        j[key] = host.toStdString();
      else if (key == "path")
        j[key] = path.toStdString();
      else if (key == "range_start")
        j[key] = rangeStart;
      else if (key == "candidate_host")
        j[key] = candidate.toStdString();
      else if (key == "candidate_index")
        j[key] = candidateIndex;
      else if (key == "resolved_host")
        j[key] = orNull(resolved);
      else if (key == "status")
        j[key] = status ? Json(*status) : Json(nullptr);
      else if (key == "bytes_written")
        j[key] = written;
      else if (key == "duration_ms")
        j[key] = durationMs ? Json(*durationMs) : Json(nullptr);
      else if (key == "debug_session_id")
        j[key] = orNull(debugSessionId);
    }
    remoteLogger().log(level, kTag, j, error);
  }
};

void writeOrThrow(QFile& file, const QByteArray& bytes) {
  if (file.write(bytes) != bytes.size()) {
    throw AppException(
        QStringLiteral("FileSystemException: Write failed, path = '%1' (%2)").arg(file.fileName(), file.errorString()));
  }
}

}  // namespace

QuicFileDownloadService::QuicFileDownloadService(std::optional<QString> debugSessionId, QString url, QString token)
    : _debugSessionId(std::move(debugSessionId)), _url(std::move(url)), _token(std::move(token)) {}

QString QuicFileDownloadService::buildRequestPath(const QString& url) {
  const QUrl u(url);
  QString path = u.path(QUrl::FullyEncoded);
  if (u.hasQuery()) path += '?' + u.query(QUrl::FullyEncoded);
  return path;
}

QCoro::Task<QuicFileDownloadResult> QuicFileDownloadService::downloadRange(bool append, qint64 rangeStart,
                                                                           QString targetFile,
                                                                           std::function<bool()> isCancelled,
                                                                           OnChunk onChunk) const {
  const std::chrono::milliseconds timeout = kStepTimeout;
  if (_token.isEmpty()) throw QuicStateException(QStringLiteral("QUIC file download requires bearer token"));
  const QString token = _token;
  const QUrl url(_url);
  Download d;
  d.host = url.host();
  d.path = buildRequestPath(_url);
  d.rangeStart = rangeStart;
  d.debugSessionId = _debugSessionId;
  QElapsedTimer started;
  started.start();
  d.log(QStringLiteral("connect_started"), {"host", "path", "range_start", "debug_session_id"});

  QUrl root = url;
  root.setPath(QString());
  root.setQuery(QString());
  root.setFragment(QString());
  const QStringList candidates = QuicServerAddressing::candidates(d.host, root.toString());
  using Dialer = QuicCandidateDialer;
  Download* transfer = &d;
  const Dialer::StageLog stages = [transfer](Dialer::Stage stage, const Dialer::Attempt& attempt) {
    Download& t = *transfer;
    t.candidate = attempt.candidate;
    t.candidateIndex = attempt.index;
    // A candidate that fails before its lookup keeps the address of the one before.
    if (attempt.resolved) t.resolved = attempt.resolved;
    switch (stage) {
      case Dialer::Stage::dnsStarted:
        t.log(QStringLiteral("dns_started"),
              {"host", "candidate_host", "candidate_index", "path", "range_start", "debug_session_id"});
        break;
      case Dialer::Stage::dnsOk:
        t.log(QStringLiteral("dns_ok"), {"host", "candidate_host", "candidate_index", "resolved_host", "path",
                                         "range_start", "debug_session_id"});
        break;
      case Dialer::Stage::connected:
        t.log(QStringLiteral("endpoint_connect_ok"), {"host", "candidate_host", "candidate_index", "resolved_host",
                                                      "path", "range_start", "debug_session_id"});
        break;
      case Dialer::Stage::opened:
        break;
      case Dialer::Stage::failed:
        t.log(QStringLiteral("candidate_failed"),
              {"host", "candidate_host", "candidate_index", "path", "range_start", "debug_session_id"}, LogLevel::error,
              textOf(attempt.error));
        break;
    }
  };
  auto dialing = Dialer::dialOwnStream(candidates, d.host, timeout, stages, QStringLiteral("file_download"),
                                       QStringLiteral("QUIC file download"));
  // The endpoint and connection stay held while the stream is used.
  const Dialer::OwnStream own = co_await dialing;
  std::optional<QuicStream> stream = own.stream;

  auto auth =
      stream->writeAll(QuicHttpWire::authLine(QStringLiteral("file_download"), token, d.debugSessionId), timeout);
  co_await auth;
  d.log(QStringLiteral("auth_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});
  auto request = stream->writeAll(QuicHttpWire::downloadRequestLine(d.path, rangeStart), timeout);
  co_await request;
  d.log(QStringLiteral("request_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});
  auto finish = stream->finish(timeout);
  co_await finish;
  d.log(QStringLiteral("request_finish_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});

  QFile file(targetFile);
  if (!file.open(append ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate))) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)").arg(targetFile, file.errorString()));
  }
  // From here every failure closes the file (QFile closes on destruction); what was written stays.
  auto readHeader = QuicHttpWire::readResponseHeader(*stream, timeout, QuicHttpWire::downloadMessages);
  QuicHttpWire::ResponseHeader header = co_await readHeader;
  d.log(QStringLiteral("response_header_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "status", "debug_session_id"},
        LogLevel::info, std::nullopt, header.status);
  if (rangeStart > 0 && header.status == 200) {
    throw QuicIoException(QStringLiteral("QUIC file download server ignored range request"));
  }
  if (header.status != 200 && header.status != 206) {
    QByteArray all = header.firstBodyBytes;
    while (true) {
      auto readPiece = header.stream.read(QuicHttpWire::kReadPiece, timeout);
      std::optional<QByteArray> piece = co_await readPiece;
      if (!piece) break;
      all += *piece;
    }
    const QString text = QString::fromUtf8(all).trimmed();
    throw QuicIoException(QStringLiteral("QUIC file download failed [%1]: %2").arg(header.status).arg(text));
  }
  if (!header.firstBodyBytes.isEmpty()) {
    if (isCancelled && isCancelled()) throw QuicStateException(QStringLiteral("download_cancelled"));
    writeOrThrow(file, header.firstBodyBytes);
    d.written += header.firstBodyBytes.size();
    if (onChunk) {
      auto chunk = onChunk(header.firstBodyBytes.size());
      co_await chunk;
    }
  }
  while (true) {
    if (isCancelled && isCancelled()) throw QuicStateException(QStringLiteral("download_cancelled"));
    auto readPiece = header.stream.read(QuicHttpWire::kReadPiece, timeout);
    std::optional<QByteArray> piece = co_await readPiece;
    if (!piece) break;
    if (piece->isEmpty()) continue;
    writeOrThrow(file, *piece);
    d.written += piece->size();
    if (onChunk) {
      auto chunk = onChunk(piece->size());
      co_await chunk;
    }
  }
  if (!file.flush()) {
    throw AppException(QStringLiteral("FileSystemException: Flush failed, path = '%1'").arg(targetFile));
  }
  file.close();
  const qint64 elapsed = started.elapsed();
  LoggerService::instance().info(QStringLiteral("[QuicFileDownloadService] QUIC file download %1 → %2 (%3ms, %4 bytes)")
                                     .arg(d.path)
                                     .arg(header.status)
                                     .arg(elapsed)
                                     .arg(d.written));
  d.log(QStringLiteral("completed"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "status", "bytes_written", "duration_ms",
         "debug_session_id"},
        LogLevel::info, std::nullopt, header.status, elapsed);
  co_return QuicFileDownloadResult{header.status};
}

}  // namespace tamrix
