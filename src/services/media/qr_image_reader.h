#pragma once

#include <QImage>
#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// Reads a QR code out of a picture (zxing-cpp, QR codes only): the first code whose text, trimmed,
// is not empty. Shared by every place that scans a code from a picture file.
class QrImageReader {
public:
  QrImageReader() = delete;

  static std::optional<QString> readImage(const QImage& image);
  // Every QR code of a picture with its raw text (an empty text included), in the order zxing
  // finds them.
  static std::vector<QString> readCodes(const QImage& image);
  // The same over an 8-bit luminance buffer (a camera frame's Y plane), stopping after `maxCodes`.
  static std::vector<QString> readLuma(const uchar* data, int width, int height, int bytesPerLine, int maxCodes = 0);
  // A picked picture file: auto-transformed and read at most 1920 × 1920; none when it is no
  // picture.
  static std::optional<std::vector<QString>> readFileCodes(const QString& path);
  // None when the file is no picture or holds no code.
  static std::optional<QString> readFile(const QString& path);
};

}  // namespace tamrix
