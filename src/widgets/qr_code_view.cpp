/*
 * Renders a text once into a square image with libqrencode and lets the paint event copy that
 * image. A null image stands for a text that could not be encoded and is painted as plain white.
 */
#include "widgets/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <memory>

namespace tamrix {

QrCodeView::QrCodeView(int side, QWidget* parent) : QWidget(parent), _side(side) {
  setFixedSize(side, side);
  setAccessibleName(QStringLiteral("QR-код"));
}

void QrCodeView::setText(const QString& text) {
  // The null test lets a repeated text be tried again while there is no image, including an empty
  // text set first.
  if (text == _text && !_image.isNull()) return;
  _text = text;
  _image = render(text, _side);
  update();
}

QImage QrCodeView::render(const QString& text, int side) {
  const QByteArray bytes = text.toUtf8();
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_M),
      &QRcode_free);
  if (!code || side <= 0) return {};
  constexpr int kQuiet = 4;
  const int modules = code->width + 2 * kQuiet;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  // Usually a fraction: 25 modules make 33 with the quiet zone, so 220 pixels give 6.67 each.
  // Truncated edges then fall at 26, 33, 40 and 46, making modules 7, 7 and 6 pixels wide.
  const double unit = double(side) / modules;
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;
      // Whole pixels on both edges, so that neighbouring modules leave no seams.
      const int left = int((x + kQuiet) * unit), top = int((y + kQuiet) * unit);
      const int right = int((x + kQuiet + 1) * unit), bottom = int((y + kQuiet + 1) * unit);
      painter.drawRect(left, top, right - left, bottom - top);
    }
  }
  return image;
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (_image.isNull()) {
    painter.fillRect(rect(), Qt::white);
    return;
  }
  painter.drawImage(rect(), _image);
}

}  // namespace tamrix
