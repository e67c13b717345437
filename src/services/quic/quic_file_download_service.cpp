/*
 * Fetches one file over a QUIC stream of its own and writes it to disk as it arrives.
 * downloadRange dials, sends the authentication line and the request line, ends its sending side,
 * opens the target, then reads the header and the body. A Download record collects host, path and
 * byte counts along the way, and each log line picks its fields from it by name. Failures and
 * cancellation leave as exceptions; a result is returned only after the file was flushed.
 */
#include "services/quic/quic_file_download_service.h"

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
#include <QStringDecoder>
#include <QUrl>

namespace tamrix {
namespace {

const QString kFileDownloadTag = QStringLiteral("QUIC_FILE_DOWNLOAD");

// Adds the download's own values to the shared transfer log. They are read when a line is written,
// so bytes_written shows the count at that moment.
struct Download : QuicTransferLog {
  Download() : QuicTransferLog(kFileDownloadTag) {}
  qint64 rangeStart = 0;
  qint64 written = 0;

protected:
  // Returning false says that the key is not one of the download's own.
  bool ownField(const std::string& key, Json& line) const override {
    if (key == "range_start")
      line[key] = rangeStart;
    else if (key == "bytes_written")
      line[key] = written;
    else
      return false;
    return true;
  }
  std::vector<const char*> dialKeys() const override { return {"range_start"}; }
};

// A short write counts as a failure too: if 65536 bytes are given and 40000 are taken, this
// throws. QFile buffers, so success here does not yet mean that the bytes reached the file; the
// flush at the end of downloadRange covers that.
void writeOrThrow(QFile& file, const QByteArray& bytes) {
  if (file.write(bytes) != bytes.size()) {
    throw AppException(
        QStringLiteral("FileSystemException: Write failed, path = '%1' (%2)").arg(file.fileName(), file.errorString()));
  }
}

}  // namespace

QuicFileDownloadService::QuicFileDownloadService(std::optional<QString> debugSessionId, QString url, QString token)
    : _debugSessionId(std::move(debugSessionId)), _url(std::move(url)), _token(std::move(token)) {}

// Escapes stay encoded and the fragment is left out: a path of /files/a%20b.bin with query v=2 and
// fragment top gives "/files/a%20b.bin?v=2".
QString QuicFileDownloadService::buildRequestPath(const QString& url) {
  const QUrl u(url);
  QString path = u.path(QUrl::FullyEncoded);
  if (u.hasQuery()) path += '?' + u.query(QUrl::FullyEncoded);
  return path;
}

// The caller must keep append and rangeStart in step, as they are used independently: to resume a
// file holding 1000 bytes, pass append true and rangeStart 1000; for a fresh download, false and
// 0.
QCoro::Task<QuicFileDownloadResult> QuicFileDownloadService::downloadRange(bool append, qint64 rangeStart,
                                                                           QString targetFile,
                                                                           std::function<bool()> isCancelled,
                                                                           OnChunk onChunk) const {
  const std::chrono::milliseconds timeout = kStepTimeout;
  // Checked before dialing, so a missing token costs no connection and leaves the target file
  // alone.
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

  // Cut down to the server's root, since the candidates depend on the server and not on the file
  // being fetched.
  QUrl root = url;
  root.setPath(QString());
  root.setQuery(QString());
  root.setFragment(QString());
  const QStringList candidates = QuicServerAddressing::candidates(d.host, root.toString());
  // The endpoint and connection stay held while the stream is used.
  auto dialing =
      QuicCandidateDialer::dialOwnStream(candidates, d.host, timeout, d.dialStages(), QStringLiteral("file_download"),
                                         QStringLiteral("QUIC file download"));
  QuicCandidateDialer::OwnStream own = co_await dialing;
  QuicStream& stream = own.stream;

  // The authentication line has to be the first thing on the stream, ahead of the request line.
  // Each write is awaited before the next begins, which keeps that order.
  auto auth =
      stream.writeAll(QuicHttpWire::authLine(QStringLiteral("file_download"), token, d.debugSessionId), timeout);
  co_await auth;
  d.log(QStringLiteral("auth_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});
  auto request = stream.writeAll(QuicHttpWire::downloadRequestLine(d.path, rangeStart), timeout);
  co_await request;
  d.log(QStringLiteral("request_write_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});
  // Ends only the sending side, telling the server that the request is complete; the answer is
  // still read from the same stream.
  auto finish = stream.finish(timeout);
  co_await finish;
  d.log(QStringLiteral("request_finish_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "debug_session_id"});

  // Opened only after the request has gone out, so a failed dial or write leaves an existing
  // target as it was, even when it is to be truncated.
  QFile file(targetFile);
  if (!file.open(append ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate))) {
    throw AppException(
        QStringLiteral("FileSystemException: Cannot open file, path = '%1' (%2)").arg(targetFile, file.errorString()));
  }
  // From here every failure closes the file (QFile closes on destruction); what was written stays.
  auto readHeader = QuicHttpWire::readResponseHeader(stream, timeout, QuicHttpWire::downloadMessages);
  QuicHttpWire::ResponseHeader header = co_await readHeader;
  d.log(QStringLiteral("response_header_ok"),
        {"host", "candidate_host", "resolved_host", "path", "range_start", "status", "debug_session_id"},
        LogLevel::info, std::nullopt, header.status);
  // A 200 carries the whole file from byte 0. Appended to 1000 bytes already present, a 5000-byte
  // file would become 6000 bytes with its start doubled, so a resumed download goes on only with
  // 206.
  if (rangeStart > 0 && header.status == 200) {
    throw QuicIoException(QStringLiteral("QUIC file download server ignored range request"));
  }
  // The body of a refused request is an error message, not file content: it is gathered to the end
  // of the stream, put into the exception and kept out of the target file.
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
  // Reading the header can also bring in the start of the body. Those bytes must be written before
  // the next read, or the file would lack its beginning.
  if (!header.firstBodyBytes.isEmpty()) {
    if (isCancelled && isCancelled()) throw QuicStateException(QStringLiteral("download_cancelled"));
    writeOrThrow(file, header.firstBodyBytes);
    d.written += header.firstBodyBytes.size();
    // onChunk receives the size of this piece, not a running total, and is awaited, so a slow
    // callback holds back the next read.
    if (onChunk) {
      auto chunk = onChunk(header.firstBodyBytes.size());
      co_await chunk;
    }
  }
  while (true) {
    // Cancelling takes effect between pieces: a read already under way first has to return or time
    // out. Without an isCancelled function the download cannot be cancelled here.
    if (isCancelled && isCancelled()) throw QuicStateException(QStringLiteral("download_cancelled"));
    auto readPiece = header.stream.read(QuicHttpWire::kReadPiece, timeout);
    std::optional<QByteArray> piece = co_await readPiece;
    // No value means that the stream has ended, while an empty piece only means nothing to write
    // yet; treating the two alike would cut the file short.
    if (!piece) break;
    if (piece->isEmpty()) continue;
    writeOrThrow(file, *piece);
    // Counts the bytes of this call only: resuming at 1000 and receiving 4000 logs bytes_written
    // 4000, with range_start giving the rest.
    d.written += piece->size();
    if (onChunk) {
      auto chunk = onChunk(piece->size());
      co_await chunk;
    }
  }
  // Buffered bytes are pushed out here because a late error, such as a full disk, may only show
  // now; it must surface before the download is logged as completed.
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
