#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace tamrix {

// Reads a QR code out of a picture (zxing-cpp, QR codes only): the first code whose text, trimmed,
// is not empty. Shared by every place that scans a code from a picture file.
class QrImageReader {
public:
  QrImageReader() = delete;

  static std::optional<QString> readImage(const QImage& image);
  // None when the file is no picture or holds no code.
  static std::optional<QString> readFile(const QString& path);
};

}  // namespace tamrix
