/*
 * Finds QR codes by handing zxing an 8-bit grey view of the pixels. readImage and readFile yield
 * one trimmed text, while readCodes and readFileCodes go through readLuma and yield the raw texts.
 */
#include "services/media/qr_image_reader.h"

#include <QImageReader>

#include <algorithm>

// Must be defined before the zxing header: it makes text() return UTF-8 in a std::string, which
// fromStdString expects.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace tamrix {

std::optional<QString> QrImageReader::readImage(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  // The view below only points into these pixels, so the grey image has to outlive the scan.
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  // The row stride is passed separately because QImage pads rows to four bytes: a grey image 101
  // pixels wide has 104 bytes per line.
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              int(gray.bytesPerLine()));
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (!result.isValid()) continue;
    const QString text = QString::fromStdString(result.text()).trimmed();
    if (!text.isEmpty()) return text;
  }
  return std::nullopt;
}

std::vector<QString> QrImageReader::readLuma(const uchar* data, int width, int height, int bytesPerLine, int maxCodes) {
  std::vector<QString> codes;
  if (!data || width <= 0 || height <= 0) return codes;
  const ZXing::ImageView view(data, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  // The hint holds one byte, so 300 is clamped to 255 rather than wrapping to 44. Zero or less
  // leaves zxing's own limit in place.
  if (maxCodes > 0) hints.setMaxNumberOfSymbols(uint8_t(std::min(maxCodes, 255)));
  for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
    if (result.isValid()) codes.push_back(QString::fromStdString(result.text()));
  }
  return codes;
}

std::vector<QString> QrImageReader::readCodes(const QImage& image) {
  if (image.isNull()) return {};
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  return readLuma(gray.constBits(), gray.width(), gray.height(), int(gray.bytesPerLine()));
}

std::optional<std::vector<QString>> QrImageReader::readFileCodes(const QString& path) {
  constexpr int kSide = 1920;
  QImageReader reader(path);
  reader.setAutoTransform(true);
  // Usually known from the file's header before any pixels are decoded. A 4000 × 3000 picture is
  // then read as 1920 × 1440, and a smaller one is never enlarged.
  const QSize size = reader.size();
  if (size.isValid() && (size.width() > kSide || size.height() > kSide))
    reader.setScaledSize(size.scaled(kSide, kSide, Qt::KeepAspectRatio));
  const QImage image = reader.read();
  // None means an unreadable picture, in contrast to the empty list for a picture without codes.
  if (image.isNull()) return std::nullopt;
  return readCodes(image);
}

std::optional<QString> QrImageReader::readFile(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  return readImage(reader.read());
}

}  // namespace tamrix
