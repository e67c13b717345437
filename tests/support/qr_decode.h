#pragma once

#include <QImage>
#include <QString>

#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <optional>

namespace tamrix::testing {

// The text of the QR code in `image`, read by an independent decoder; none when it finds none.
inline std::optional<QString> decodeQr(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                              int(gray.bytesPerLine()));
  const ZXing::Result result = ZXing::ReadBarcode(view, ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode));
  if (!result.isValid()) return std::nullopt;
  return QString::fromStdString(result.text());
}

}  // namespace tamrix::testing
