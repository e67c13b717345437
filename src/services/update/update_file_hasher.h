#pragma once

#include <QCoroTask>
#include <QString>

namespace tamrix {

// The SHA-256 of an update file, read as a stream on a worker thread so that hashing a large
// image neither holds it in memory nor stalls the window.
class UpdateFileHasher {
public:
  UpdateFileHasher() = delete;

  // 64 lower-case hexadecimal digits; throws `std::runtime_error` when the file cannot be read.
  static QCoro::Task<QString> sha256Hex(QString path);
  // The same, on the calling thread.
  static QString sha256HexNow(const QString& path);
};

}  // namespace tamrix
