/*
 * Holds the drawing primitives for glass surfaces, from blur and rounded paths to a finished
 * panel. A shadow is made by filling a rounded path into an off-screen image, blurring it with
 * repeated box passes and keeping the result in a cache, from which later paints copy. The panel
 * combines a path, a gradient and an outline. The shadow cache is the one piece of shared state;
 * it has no lock, so shadows have to be painted from a single thread.
 */
#include "design/glass_painter.h"

#include <QCache>
#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// One horizontal and one vertical running-sum pass of a box of radius r over premultiplied ARGB.
void boxBlurPass(QImage& img, int r) {
  if (r < 1) return;
  const int w = img.width(), h = img.height();
  // Results go to a side buffer first: the window still has to subtract the original pixel at x -
  // r, which would already be blurred if it were written in place.
  std::vector<quint32> line(std::max(w, h));
  const int div = 2 * r + 1;
  auto run = [&](auto get, auto set, int len) {
    int sum[4] = {0, 0, 0, 0};
    auto ch = [](quint32 p, int i) { return int((p >> (8 * i)) & 0xFF); };
    // Positions off either end repeat the edge pixel. With r = 1 the first window holds pixel 0
    // twice and pixel 1 once, and its sum is divided by 3.
    for (int k = -r; k <= r; ++k) {
      const quint32 p = get(std::clamp(k, 0, len - 1));
      for (int i = 0; i < 4; ++i) sum[i] += ch(p, i);
    }
    for (int x = 0; x < len; ++x) {
      quint32 out = 0;
      for (int i = 0; i < 4; ++i) out |= quint32(sum[i] / div) << (8 * i);
      line[x] = out;
      const quint32 add = get(std::min(x + r + 1, len - 1));
      const quint32 sub = get(std::max(x - r, 0));
      for (int i = 0; i < 4; ++i) sum[i] += ch(add, i) - ch(sub, i);
    }
    for (int x = 0; x < len; ++x) set(x, line[x]);
  };
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
    run([row](int x) { return row[x]; }, [row](int x, quint32 v) { row[x] = v; }, w);
  }
  for (int x = 0; x < w; ++x) {
    run([&img, x](int y) { return reinterpret_cast<const quint32*>(img.constScanLine(y))[x]; },
        [&img, x](int y, quint32 v) { reinterpret_cast<quint32*>(img.scanLine(y))[x] = v; }, h);
  }
}

// Holds up to 64 images, as each is inserted at cost 1. The cache owns them and deletes old ones
// to make room, so a pointer from it should not be kept past the next insert.
QCache<QString, QImage>& shadowCache() {
  static QCache<QString, QImage> cache(64);
  return cache;
}

}  // namespace

void blurImage(QImage& image, double sigma) {
  if (sigma <= 0.1 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Three boxes of this radius approximate a Gaussian of `sigma`.
  const int r = std::max(1, int(std::lround(std::sqrt(12.0 * sigma * sigma / 3 + 1) / 2)));
  // For sigma 4 the radius is sqrt(65) / 2 = 4.03, rounded to 4, a window of 9 pixels per pass.
  for (int i = 0; i < 3; ++i) boxBlurPass(image, r);
}

void paintShadows(QPainter& painter, const QRectF& rect, double radius, const std::vector<GlassShadow>& shadows) {
  // Cached at the device's pixel ratio, so drawing a shadow is a plain image copy.
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  for (const auto& s : shadows) {
    if (s.color.alpha() == 0) continue;
    const double blur = std::max(0.0, s.blur);
    // Room for the blur to spread: a 100 by 40 rectangle with blur 12 gets 13 on each side, an
    // image of 126 by 66 before the pixel ratio.
    const int pad = int(std::ceil(blur)) + 1;
    const QSizeF logical(std::ceil(rect.width()) + 2 * pad, std::ceil(rect.height()) + 2 * pad);
    if (logical.width() <= 0 || logical.height() <= 0) continue;
    // Position and offset stay out of the key, so equal panels in different places share one
    // image.
    const QString key = QStringLiteral("%1x%2/%3/%4/%5@%6")
                            .arg(logical.width())
                            .arg(logical.height())
                            .arg(radius)
                            .arg(blur)
                            .arg(s.color.rgba(), 0, 16)
                            .arg(dpr);
    QImage* cached = shadowCache().object(key);
    if (!cached) {
      auto* img = new QImage((logical * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
      img->setDevicePixelRatio(dpr);
      img->fill(Qt::transparent);
      {
        // The painter's scope ends before the blur, which must not touch the pixels while a
        // painter is still active on them.
        QPainter p(img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(s.color);
        p.drawPath(roundedPath(QRectF(pad, pad, rect.width(), rect.height()), radius));
      }
      // The blur radius of a box shadow is about twice its sigma.
      blurImage(*img, blur / 2 * dpr);
      img->setDevicePixelRatio(dpr);
      shadowCache().insert(key, img, 1);
      cached = img;
    }
    // Moves back by the padding so that the shape, not the image's edge, lands on the rectangle
    // plus its offset.
    painter.drawImage(rect.topLeft() + s.offset - QPointF(pad, pad), *cached);
  }
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

QPainterPath topRoundedPath(const QRectF& rect, double radius) {
  // Two corners share the width but just one uses the height: 40 by 15 with radius 30 gives
  // min(20, 15) = 15.
  const double r = std::clamp(radius, 0.0, std::min(rect.width() / 2, rect.height()));
  QPainterPath path;
  path.moveTo(rect.left(), rect.bottom());
  path.lineTo(rect.left(), rect.top() + r);
  path.arcTo(QRectF(rect.left(), rect.top(), 2 * r, 2 * r), 180, -90);
  path.lineTo(rect.right() - r, rect.top());
  path.arcTo(QRectF(rect.right() - 2 * r, rect.top(), 2 * r, 2 * r), 90, -90);
  path.lineTo(rect.right(), rect.bottom());
  path.closeSubpath();
  return path;
}

void fillSurfaceBase(QPainter& painter, const QPainterPath& path, const GlassStyle& style) {
  painter.fillPath(path, withAlpha(style.scheme.surface, 1.0));
}

QLinearGradient diagonalGradient(const QRectF& rect, const QColor& from, const QColor& to) {
  QLinearGradient g(rect.topLeft(), rect.bottomRight());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  return g;
}

QLinearGradient verticalGradient(const QRectF& rect, const QColor& from, const QColor& to) {
  QLinearGradient g(rect.topLeft(), rect.bottomLeft());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  return g;
}

QLinearGradient horizontalGradient(const QRectF& rect, const QColor& from, const QColor& to) {
  QLinearGradient g(rect.topLeft(), rect.topRight());
  g.setColorAt(0, from);
  g.setColorAt(1, to);
  return g;
}

QFont glassFont(const GlassStyle& style, double pixelSize, int weight, bool italic) {
  QFont f;
  if (!style.fontFamily.isEmpty()) f.setFamily(style.fontFamily);
  // Qt rejects pixel sizes of 0 or less, so tiny values become 1; 13.5 rounds to 14.
  f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  f.setWeight(QFont::Weight(weight));
  f.setItalic(italic);
  return f;
}

void paintListGlassPanel(QPainter& p, const QRectF& rect, double radius, double opacity, const GlassStyle& s,
                         std::optional<std::pair<QColor, QColor>> gradient) {
  if (rect.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPainterPath path = roundedPath(rect, radius);
  if (gradient) {
    p.fillPath(path, diagonalGradient(rect, withAlpha(gradient->first, opacity), withAlpha(gradient->second, opacity)));
  } else {
    // Fades to 60 percent of the opacity at the lower right: 0.5 becomes 0.3.
    p.fillPath(path, diagonalGradient(rect, withAlpha(s.tamrixColors.glassFill, opacity),
                                      withAlpha(s.tamrixColors.glassFill, opacity * 0.6)));
  }
  p.setPen(QPen(s.tamrixColors.glassOutline, 1));
  p.setBrush(Qt::NoBrush);
  // A pen 1 wide is centred on its path, so half a unit of inset keeps the outline inside the
  // rectangle.
  p.drawPath(roundedPath(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius));
  p.restore();
}

}  // namespace tamrix
