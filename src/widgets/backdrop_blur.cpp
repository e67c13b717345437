#include "widgets/backdrop_blur.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix {

namespace {

bool gCapturing = false;

// One horizontal box pass of radius `r` over premultiplied ARGB rows, written transposed so the
// next call blurs the other axis.
QImage boxPassTransposed(const QImage& src, int r) {
  const int w = src.width(), h = src.height();
  QImage dst(h, w, QImage::Format_ARGB32_Premultiplied);
  const int window = 2 * r + 1;
  for (int y = 0; y < h; ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
    long sa = 0, sr = 0, sg = 0, sb = 0;
    auto at = [&](int x) { return row[std::clamp(x, 0, w - 1)]; };
    for (int x = -r; x <= r; ++x) {
      const QRgb px = at(x);
      sa += qAlpha(px), sr += qRed(px), sg += qGreen(px), sb += qBlue(px);
    }
    for (int x = 0; x < w; ++x) {
      reinterpret_cast<QRgb*>(dst.scanLine(x))[y] = qRgba(static_cast<int>(sr / window), static_cast<int>(sg / window),
                                                          static_cast<int>(sb / window), static_cast<int>(sa / window));
      const QRgb out = at(x - r), in = at(x + r + 1);
      sa += qAlpha(in) - qAlpha(out), sr += qRed(in) - qRed(out), sg += qGreen(in) - qGreen(out),
          sb += qBlue(in) - qBlue(out);
    }
  }
  return dst;
}

}  // namespace

QImage BackdropBlur::blur(const QImage& source, double sigma) {
  if (source.isNull() || sigma <= 0.0) return source;
  // Work at a quarter of the size for large blurs; the result is smooth enough to scale back.
  const double scale = sigma > 4.0 ? 0.25 : 1.0;
  QImage small = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (scale < 1.0) {
    small = small.scaled(std::max(1, int(source.width() * scale)), std::max(1, int(source.height() * scale)),
                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  const double s = sigma * scale;
  // Three box passes of this radius approximate a Gaussian of sigma s.
  const int r = std::max(1, static_cast<int>(std::lround((std::sqrt(12.0 * s * s / 3.0 + 1.0) - 1.0) / 2.0)));
  for (int pass = 0; pass < 3; ++pass) {
    small = boxPassTransposed(small, r);
    small = boxPassTransposed(small, r);
  }
  if (scale < 1.0) small = small.scaled(source.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  small.setDevicePixelRatio(source.devicePixelRatio());
  return small;
}

bool BackdropBlur::isCapturing() { return gCapturing; }

QImage BackdropBlur::capture(QWidget* widget, double sigma) {
  QWidget* root = widget ? widget->window() : nullptr;
  if (!root || gCapturing || widget->size().isEmpty()) return {};
  const QRect area(widget->mapTo(root, QPoint(0, 0)), widget->size());
  QImage image(area.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  gCapturing = true;
  {
    QPainter painter(&image);
    root->render(&painter, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  gCapturing = false;
  return blur(image, sigma);
}

}  // namespace tamrix
