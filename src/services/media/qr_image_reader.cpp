#include "services/media/qr_image_reader.h"

#include <QImageReader>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace tamrix {

std::optional<QString> QrImageReader::readImage(const QImage& image) {
  if (image.isNull()) return std::nullopt;
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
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

std::optional<QString> QrImageReader::readFile(const QString& path) {
  QImageReader reader(path);
  reader.setAutoTransform(true);
  return readImage(reader.read());
}

}  // namespace tamrix
