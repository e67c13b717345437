#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// The outcome of a finished QUIC download: 200, or 206 for a resumed one.
struct QuicFileDownloadResult {
  int statusCode = 0;
};

// Downloads one file of the service into a local file as an HTTP-over-QUIC exchange (service
// "file_download"), optionally from a byte offset. Its own endpoint and connection; the body goes
// to the file piece by piece, with a cancel check before each read. Steps go to the remote log
// under "QUIC_FILE_DOWNLOAD".
class QuicFileDownloadService {
public:
  using OnChunk = std::function<QCoro::Task<void>(qint64 bytes)>;

  QuicFileDownloadService(std::optional<QString> debugSessionId, QString url, QString token);

  QCoro::Task<QuicFileDownloadResult> downloadRange(bool append, qint64 rangeStart, QString targetFile,
                                                    std::function<bool()> isCancelled, OnChunk onChunk) const;

  // The URL's path, plus "?" and its query when it has one, as they stand in the URL.
  static QString buildRequestPath(const QString& url);

  static constexpr std::chrono::seconds kStepTimeout{1800};

private:
  std::optional<QString> _debugSessionId;
  QString _url;
  QString _token;
};

}  // namespace tamrix
