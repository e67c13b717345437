/*
 * Turns a text into a grid of QR modules with libqrencode and paints that grid as plain
 * rectangles. The widget encodes once per new text and repaints from the stored grid, so each
 * paint can fit the modules to the pixel ratio in force. The image renderer uses the same encoding
 * and painting at a ratio of 1. A text that cannot be encoded leaves a grid of size 0, which shows
 * as a blank light square.
 */
#include "widgets/qr/qr_code_view.h"

#include <QPainter>
#include <qrencode.h>

#include <cmath>

namespace tamrix {

namespace {

// The modules drawn into `box` (device pixels), snapped to whole pixels per module.
void paintModules(QPainter& painter, const QrCodeView::Modules& modules, const QRectF& box, double dpr,
                  const QColor& dark, const QColor& light) {
  painter.fillRect(box, light);
  if (modules.size == 0) return;
  const int span = modules.size + 2 * QrCodeView::kQuietZone;
  // Rounded down so that the code and its quiet zone fit: 41 modules make a span of 45, and a 220
  // point box at ratio 1 gives floor(4.88) = 4 pixels each. The lower bound of 1 keeps modules
  // visible in a tiny box, where the code may then exceed it.
  const double devicePerModule = std::max(1.0, std::floor(box.width() * dpr / span));
  const double module = devicePerModule / dpr;
  const double drawn = module * modules.size;
  const QPointF origin(box.x() + std::round((box.width() - drawn) / 2 * dpr) / dpr,
                       box.y() + std::round((box.height() - drawn) / 2 * dpr) / dpr);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (int y = 0; y < modules.size; ++y)
    for (int x = 0; x < modules.size; ++x)
      if (modules.at(x, y))
        painter.fillRect(QRectF(origin.x() + x * module, origin.y() + y * module, module, module), dark);
  painter.restore();
}

}  // namespace

QrCodeView::Modules QrCodeView::encode(const QString& text) {
  Modules modules;
  const QByteArray bytes = text.toUtf8();
  QRcode* code =
      QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0, QR_ECLEVEL_L);
  if (!code) return modules;
  modules.size = code->width;
  modules.dark.resize(size_t(code->width) * size_t(code->width));
  // Only the lowest bit of a libqrencode module byte is its colour; the higher bits describe the
  // module's role.
  for (size_t i = 0; i < modules.dark.size(); ++i) modules.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return modules;
}

QImage QrCodeView::renderImage(const QString& text, int side, QColor dark, QColor light) {
  QImage image(side, side, QImage::Format_RGB32);
  QPainter painter(&image);
  paintModules(painter, encode(text), QRectF(0, 0, side, side), 1.0, dark, light);
  return image;
}

QrCodeView::QrCodeView(int side, QWidget* parent) : QWidget(parent), _side(side) {
  setFixedSize(side, side);
  setObjectName(QStringLiteral("qr_code"));
}

void QrCodeView::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  _modules = encode(text);
  update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Device pixels per point as the painter maps them: also right when the widget is drawn into a
  // picture of more pixels than its screen's.
  const double scale = std::max(devicePixelRatioF(), std::abs(painter.deviceTransform().m11()));
  paintModules(painter, _modules, rect(), scale, Qt::black, Qt::white);
}

}  // namespace tamrix
