#include "services/quic/quic_file_upload_service.h"

#include "core/errors/app_exception.h"
#include "platform/quic/quic_exception.h"
#include "services/logging/logger_service.h"
#include "services/quic/quic_candidate_dialer.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"
#include "services/logging/remote_logger_service.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace tamrix {
namespace {

const QString kTag = QStringLiteral("QUIC_FILE_UPLOAD");

Json orNull(const std::optional<QString>& v) { return v ? Json(v->toStdString()) : Json(nullptr); }

QString textOf(const std::exception_ptr& e) {
  return exceptionMessage(e, QStringLiteral("unknown_error"));
}

struct Upload {
  QString host, path, filename, contentType, candidate;
  std::optional<QString> debugSessionId, resolved;
  int candidateIndex = 0;
  qint64 fileSize = 0;
  qint64 sent = 0;

  // Fields in the order of the event table; "stage" first.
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
      else if (key == "filename")
        j[key] = filename.toStdString();
      else if (key == "content_type")
        j[key] = contentType.toStdString();
      else if (key == "file_size")
        j[key] = fileSize;
      else if (key == "candidate_host")
        j[key] = candidate.toStdString();
      else if (key == "candidate_index")
        j[key] = candidateIndex;
      else if (key == "resolved_host")
        j[key] = orNull(resolved);
      else if (key == "sent_bytes")
        j[key] = sent;
      else if (key == "status")
        j[key] = status ? Json(*status) : Json(nullptr);
      else if (key == "duration_ms")
        j[key] = durationMs ? Json(*durationMs) : Json(nullptr);
      else if (key == "debug_session_id")
        j[key] = orNull(debugSessionId);
    }
    remoteLogger().log(level, kTag, j, error);
  }
};

}  // namespace

QuicFileUploadService::QuicFileUploadService(QString baseUrl, std::optional<QString> debugSessionId,
                                             std::optional<QString> token)
    : _baseUrl(std::move(baseUrl)), _debugSessionId(std::move(debugSessionId)), _token(std::move(token)) {}

QString QuicFileUploadService::resolveFileName(const QString& filePath) {
  const QUrl url = QUrl::fromLocalFile(filePath);
  const QString segment = url.fileName(QUrl::FullyDecoded);
  if (!segment.isEmpty()) return segment;
  return filePath.section('/', -1);
}

QCoro::Task<QuicHttpResponse> QuicFileUploadService::upload(QString contentType, QString endpoint,
                                                            std::map<QString, QString> fields, QString filePath,
                                                            Progress onProgress,
                                                            std::chrono::milliseconds timeout,
                                                            std::shared_ptr<bool> fullyWritten) const {
  const QString token = _token.value_or(QString());
  if (token.isEmpty()) throw QuicStateException(QStringLiteral("QUIC file upload requires bearer token"));
  QFileInfo info(filePath);
  if (!info.exists() || !info.isFile()) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot retrieve length of file, path = '%1'").arg(filePath));
  }
  Upload u;
  u.fileSize = info.size();
  u.filename = resolveFileName(filePath);
  u.host = QUrl(_baseUrl).host();
  u.path = QStringLiteral("/api/v1") + endpoint;
  u.contentType = contentType;
  u.debugSessionId = _debugSessionId;
  const QString baseUrl = _baseUrl;
  QElapsedTimer started;
  started.start();
  u.log(QStringLiteral("connect_started"),
        {"host", "path", "filename", "content_type", "file_size", "debug_session_id"});

  const QStringList candidates = QuicServerAddressing::candidates(u.host, baseUrl);
  using Dialer = QuicCandidateDialer;
  Upload* transfer = &u;
  const Dialer::StageLog stages = [transfer](Dialer::Stage stage, const Dialer::Attempt& attempt) {
    Upload& t = *transfer;
    t.candidate = attempt.candidate;
    t.candidateIndex = attempt.index;
    // A candidate that fails before its lookup keeps the address of the one before.
    if (attempt.resolved) t.resolved = attempt.resolved;
    switch (stage) {
      case Dialer::Stage::dnsStarted:
        t.log(QStringLiteral("dns_started"), {"host", "candidate_host", "candidate_index", "path", "debug_session_id"});
        break;
      case Dialer::Stage::dnsOk:
        t.log(QStringLiteral("dns_ok"),
              {"host", "candidate_host", "candidate_index", "resolved_host", "path", "debug_session_id"});
        break;
      case Dialer::Stage::connected:
        t.log(QStringLiteral("endpoint_connect_ok"),
              {"host", "candidate_host", "candidate_index", "resolved_host", "path", "debug_session_id"});
        break;
      case Dialer::Stage::opened:
        break;
      case Dialer::Stage::failed:
        t.log(QStringLiteral("candidate_failed"),
              {"host", "candidate_host", "candidate_index", "path", "debug_session_id"}, LogLevel::error,
              textOf(attempt.error));
        break;
    }
  };
  auto dialing = Dialer::dialOwnStream(candidates, u.host, timeout, stages, QStringLiteral("file_upload"),
                                       QStringLiteral("QUIC file upload"));
  // The endpoint and connection stay held while the stream is used.
  const Dialer::OwnStream own = co_await dialing;
  std::optional<QuicStream> stream = own.stream;

  auto auth = stream->writeAll(QuicHttpWire::authLine(QStringLiteral("file_upload"), token, u.debugSessionId), timeout);
  co_await auth;
  u.log(QStringLiteral("auth_write_ok"), {"host", "candidate_host", "resolved_host", "path", "debug_session_id"});
  auto requestLine =
      stream->writeAll(QuicHttpWire::uploadRequestLine(u.path, u.filename, u.contentType, u.fileSize, fields), timeout);
  co_await requestLine;
  u.log(QStringLiteral("request_write_ok"), {"host", "candidate_host", "resolved_host", "path", "debug_session_id"});

  // Each piece is handed to the transport before the next is read: memory stays flat.
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)").arg(filePath, file.errorString()));
  }
  while (true) {
    const QByteArray piece = file.read(kPieceSize);
    if (piece.isEmpty()) {
      if (file.error() != QFileDevice::NoError) {
        throw AppException(
            QStringLiteral("FileSystemException: Read failed, path = '%1' (%2)").arg(filePath, file.errorString()));
      }
      break;
    }
    auto write = stream->writeAll(piece, timeout);
    co_await write;
    u.sent += piece.size();
    if (onProgress) {
      auto progress = onProgress(u.sent, u.fileSize);
      co_await progress;
    }
  }
  file.close();
  if (fullyWritten) *fullyWritten = true;
  u.log(QStringLiteral("body_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "sent_bytes", "debug_session_id"});
  auto finish = stream->finish(timeout);
  co_await finish;
  u.log(QStringLiteral("request_finish_ok"),
        {"host", "candidate_host", "resolved_host", "path", "sent_bytes", "debug_session_id"});

  auto readHeader = QuicHttpWire::readResponseHeader(*stream, timeout, QuicHttpWire::uploadMessages);
  QuicHttpWire::ResponseHeader header = co_await readHeader;
  u.log(QStringLiteral("response_header_ok"),
        {"host", "candidate_host", "resolved_host", "path", "status", "debug_session_id"}, LogLevel::info, std::nullopt,
        header.status);
  auto readBody = QuicHttpWire::readResponseBody(header.stream, header.firstBodyBytes, QuicHttpWire::kUploadBodyLimit,
                                                 timeout, QuicHttpWire::uploadMessages);
  QByteArray body = co_await readBody;

  const qint64 elapsed = started.elapsed();
  LoggerService::instance().info(QStringLiteral("[QuicFileUploadService] QUIC file upload %1 → %2 (%3ms, %4 bytes)")
                                     .arg(u.path)
                                     .arg(header.status)
                                     .arg(elapsed)
                                     .arg(u.sent));
  u.log(QStringLiteral("completed"),
        {"host", "candidate_host", "resolved_host", "path", "status", "sent_bytes", "duration_ms", "debug_session_id"},
        LogLevel::info, std::nullopt, header.status, elapsed);
  QuicHttpResponse response;
  response.statusCode = header.status;
  response.headers = header.headers;
  response.body = body;
  co_return response;
}

}  // namespace tamrix
