/*
 * Sends one local file over a QUIC stream of its own and returns the server's answer. After
 * checking token and file, upload dials, writes the authentication line, a request line with the
 * file's details, then the raw bytes, and ends its sending side before reading the answer. An
 * Upload record holds the values that the log lines pick by name, and its sent count also feeds
 * the progress callback. Local and transport failures are thrown, whereas an HTTP error status
 * comes back as an ordinary response.
 */
#include "services/quic/quic_file_upload_service.h"

#include "core/errors/app_exception.h"
#include "logging/logger_service.h"
#include "logging/remote_logger_service.h"
#include "platform/quic/quic_exception.h"
#include "services/quic/quic_candidate_dialer.h"
#include "services/quic/quic_http_wire.h"
#include "services/quic/quic_server_addressing.h"
#include "services/quic/quic_transfer_log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace tamrix {
namespace {

const QString kUploadTag = QStringLiteral("QUIC_FILE_UPLOAD");

// Adds the file's details to the shared transfer log; sent_bytes is read when a line is written,
// so it shows the progress at that moment.
struct Upload : QuicTransferLog {
  Upload() : QuicTransferLog(kUploadTag) {}
  QString filename, contentType;
  qint64 fileSize = 0;
  qint64 sent = 0;

protected:
  bool ownField(const std::string& key, Json& line) const override {
    if (key == "filename")
      line[key] = filename.toStdString();
    else if (key == "content_type")
      line[key] = contentType.toStdString();
    else if (key == "file_size")
      line[key] = fileSize;
    else if (key == "sent_bytes")
      line[key] = sent;
    else
      return false;
    return true;
  }
};

}  // namespace

QuicFileUploadService::QuicFileUploadService(QString baseUrl, std::optional<QString> debugSessionId,
                                             std::optional<QString> token)
    : _baseUrl(std::move(baseUrl)), _debugSessionId(std::move(debugSessionId)), _token(std::move(token)) {}

// For /tmp/photo.jpg this gives "photo.jpg". The plain split at the last slash serves only when
// the URL form yields no name.
QString QuicFileUploadService::resolveFileName(const QString& filePath) {
  const QUrl url = QUrl::fromLocalFile(filePath);
  const QString segment = url.fileName(QUrl::FullyDecoded);
  if (!segment.isEmpty()) return segment;
  return filePath.section('/', -1);
}

QCoro::Task<QuicHttpResponse> QuicFileUploadService::upload(QString contentType, QString endpoint,
                                                            std::map<QString, QString> fields, QString filePath,
                                                            Progress onProgress, std::chrono::milliseconds timeout,
                                                            std::shared_ptr<bool> fullyWritten,
                                                            QString fileName) const {
  const QString token = _token.value_or(QString());
  if (token.isEmpty()) throw QuicStateException(QStringLiteral("QUIC file upload requires bearer token"));
  // A missing path or a directory is refused before dialing, so no connection is made for a file
  // that cannot be sent.
  QFileInfo info(filePath);
  if (!info.exists() || !info.isFile()) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot retrieve length of file, path = '%1'").arg(filePath));
  }
  Upload u;
  // Measured once and announced in the request line ahead of the bytes, so the file must keep this
  // size until it has been sent.
  u.fileSize = info.size();
  u.filename = fileName.isEmpty() ? resolveFileName(filePath) : fileName;
  u.host = QUrl(_baseUrl).host();
  // Joined without a separator, so endpoint must bring its own leading slash: "/files" becomes
  // "/api/v1/files".
  u.path = QStringLiteral("/api/v1") + endpoint;
  u.contentType = contentType;
  u.debugSessionId = _debugSessionId;
  const QString baseUrl = _baseUrl;
  QElapsedTimer started;
  started.start();
  u.log(QStringLiteral("connect_started"),
        {"host", "path", "filename", "content_type", "file_size", "debug_session_id"});

  const QStringList candidates = QuicServerAddressing::candidates(u.host, baseUrl);
  // The endpoint and connection stay held while the stream is used.
  auto dialing = QuicCandidateDialer::dialOwnStream(candidates, u.host, timeout, u.dialStages(),
                                                    QStringLiteral("file_upload"), QStringLiteral("QUIC file upload"));
  // Candidates are tried only up to this point. Once a stream is open, a later failure ends the
  // upload instead of moving on to the next host.
  QuicCandidateDialer::OwnStream own = co_await dialing;
  QuicStream& stream = own.stream;

  auto auth = stream.writeAll(QuicHttpWire::authLine(QStringLiteral("file_upload"), token, u.debugSessionId), timeout);
  co_await auth;
  u.log(QStringLiteral("auth_write_ok"), {"host", "candidate_host", "resolved_host", "path", "debug_session_id"});
  // Name, type, size and form fields all travel in this one line, so it has to precede the file
  // bytes, which follow without further framing.
  auto requestLine =
      stream.writeAll(QuicHttpWire::uploadRequestLine(u.path, u.filename, u.contentType, u.fileSize, fields), timeout);
  co_await requestLine;
  u.log(QStringLiteral("request_write_ok"), {"host", "candidate_host", "resolved_host", "path", "debug_session_id"});

  // Each piece is handed to the transport before the next is read: memory stays flat.
  QFile file(filePath);
  if (!file.open(QIODevice::ReadOnly)) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)").arg(filePath, file.errorString()));
  }
  while (true) {
    // A file of 600 KiB goes out as pieces of 256, 256 and 88 KiB; the fourth read is empty and
    // ends the loop. An empty file ends it at once, with no write and no progress call.
    const QByteArray piece = file.read(kPieceSize);
    if (piece.isEmpty()) {
      // An empty read stands for both the end of the file and a read error. Without this check a
      // disk error halfway would pass for a complete upload.
      if (file.error() != QFileDevice::NoError) {
        throw AppException(
            QStringLiteral("FileSystemException: Read failed, path = '%1' (%2)").arg(filePath, file.errorString()));
      }
      break;
    }
    auto write = stream.writeAll(piece, timeout);
    co_await write;
    // Counted only after the write has completed, so progress does not run ahead of the stream.
    // The 600 KiB file reports 262144, 524288 and 614400 out of 614400. The callback is awaited
    // and so delays the next piece.
    u.sent += piece.size();
    if (onProgress) {
      auto progress = onProgress(u.sent, u.fileSize);
      co_await progress;
    }
  }
  file.close();
  // Set before finish, because a failure while ending the stream no longer proves that the server
  // lacks the file. It is shared with the caller, who can read it after an exception.
  if (fullyWritten) *fullyWritten = true;
  u.log(QStringLiteral("body_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "sent_bytes", "debug_session_id"});
  // Ends the sending side so that the server sees the end of the request; the answer is read only
  // afterwards.
  auto finish = stream.finish(timeout);
  co_await finish;
  u.log(QStringLiteral("request_finish_ok"),
        {"host", "candidate_host", "resolved_host", "path", "sent_bytes", "debug_session_id"});

  auto readHeader = QuicHttpWire::readResponseHeader(stream, timeout, QuicHttpWire::uploadMessages);
  QuicHttpWire::ResponseHeader header = co_await readHeader;
  u.log(QStringLiteral("response_header_ok"),
        {"host", "candidate_host", "resolved_host", "path", "status", "debug_session_id"}, LogLevel::info, std::nullopt,
        header.status);
  // firstBodyBytes, which arrived together with the header, is passed in as the start of the body.
  // The answer is held in memory, hence the limit given here.
  auto readBody = QuicHttpWire::readResponseBody(header.stream, header.firstBodyBytes, QuicHttpWire::kUploadBodyLimit,
                                                 timeout, QuicHttpWire::uploadMessages);
  QByteArray body = co_await readBody;

  // The clock started before dialing, so the duration covers resolving, connecting, sending and
  // the server's answer.
  const qint64 elapsed = started.elapsed();
  LoggerService::instance().info(QStringLiteral("[QuicFileUploadService] QUIC file upload %1 → %2 (%3ms, %4 bytes)")
                                     .arg(u.path)
                                     .arg(header.status)
                                     .arg(elapsed)
                                     .arg(u.sent));
  u.log(QStringLiteral("completed"),
        {"host", "candidate_host", "resolved_host", "path", "status", "sent_bytes", "duration_ms", "debug_session_id"},
        LogLevel::info, std::nullopt, header.status, elapsed);
  // The status is not judged here: a 404 or 500 is returned with its headers and body, and the
  // caller must look at statusCode.
  QuicHttpResponse response;
  response.statusCode = header.status;
  response.headers = header.headers;
  response.body = body;
  co_return response;
}

}  // namespace tamrix
