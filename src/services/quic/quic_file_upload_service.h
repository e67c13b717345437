#pragma once

#include "services/quic/quic_http_response.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tamrix {

// Uploads one local file to an API endpoint as an HTTP-over-QUIC exchange (service
// "file_upload"): its own endpoint and connection, the file streamed from disk piece by piece,
// only the answer held in memory. Steps go to the remote log under "QUIC_FILE_UPLOAD".
class QuicFileUploadService {
public:
  using Progress = std::function<QCoro::Task<void>(qint64 sent, qint64 total)>;

  QuicFileUploadService(QString baseUrl, std::optional<QString> debugSessionId, std::optional<QString> token);

  // `timeout` bounds each connect, stream opening, write, finish and read on its own.
  // `fullyWritten`, when given, turns true once the request line and every file byte were handed
  // to the stream: from then on the server may act on the upload, and a failure must not be
  // followed by sending the file again. `fileName` is the name the server is told (the file's own
  // when empty).
  QCoro::Task<QuicHttpResponse> upload(QString contentType, QString endpoint, std::map<QString, QString> fields,
                                       QString filePath, Progress onProgress, std::chrono::milliseconds timeout,
                                       std::shared_ptr<bool> fullyWritten = nullptr, QString fileName = {}) const;

  static constexpr qint64 kPieceSize = 256 * 1024;

  // The file's name as sent: the last path segment, percent-escapes decoded.
  static QString resolveFileName(const QString& filePath);

private:
  QString _baseUrl;
  std::optional<QString> _debugSessionId;
  std::optional<QString> _token;
};

}  // namespace tamrix
