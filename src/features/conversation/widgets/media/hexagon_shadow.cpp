/*
 * Draws a rounded hexagon into an alpha mask, blurs it and tints the result into a picture that is
 * kept for later requests. A request first looks in the cache; on a miss the mask is painted at
 * device resolution, blurred by rows and then by columns, and multiplied by the colour. The cache
 * and the count of made pictures are function-local statics shared between calls.
 */
#include "features/conversation/widgets/media/hexagon_shadow.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix {

namespace {

int& hexagonShadowMadeCount() {
  static int made = 0;
  return made;
}

QHash<QString, QImage>& cache() {
  static QHash<QString, QImage> kept;
  return kept;
}

// A Gaussian of σ on one row of alpha values, as three box passes of matching width.
void boxBlurLine(std::vector<float>& line, std::vector<float>& scratch, int radius) {
  // Needs at least one value and a scratch of the same length; the swap at the end leaves the
  // result in `line`.
  const int n = int(line.size());
  const float scale = 1.0f / float(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += line[size_t(std::clamp(i, 0, n - 1))];
  // The window slides by one cell, so the cost per cell does not grow with the radius; past the
  // ends the edge value repeats. Radius 1 turns 0 0 3 0 0 into 0 1 1 1 0.
  for (int i = 0; i < n; ++i) {
    scratch[size_t(i)] = sum * scale;
    sum += line[size_t(std::min(i + radius + 1, n - 1))] - line[size_t(std::max(i - radius, 0))];
  }
  line.swap(scratch);
}

void gaussianBlurAlpha(std::vector<float>& alpha, int width, int height, double sigma) {
  // Three boxes of width w approximate σ: w = sqrt(12σ² / 3 + 1).
  const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  // σ 18 gives (36.01 - 1) / 2 = 17.51, rounded to radius 18: a window of 37 cells.
  std::vector<float> line, scratch;
  line.resize(size_t(width));
  scratch.resize(size_t(width));
  for (int y = 0; y < height; ++y) {
    std::copy_n(alpha.begin() + ptrdiff_t(y) * width, width, line.begin());
    for (int pass = 0; pass < 3; ++pass) boxBlurLine(line, scratch, radius);
    std::copy_n(line.begin(), width, alpha.begin() + ptrdiff_t(y) * width);
  }
  line.resize(size_t(height));
  scratch.resize(size_t(height));
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) line[size_t(y)] = alpha[size_t(y) * size_t(width) + size_t(x)];
    for (int pass = 0; pass < 3; ++pass) boxBlurLine(line, scratch, radius);
    for (int y = 0; y < height; ++y) alpha[size_t(y) * size_t(width) + size_t(x)] = line[size_t(y)];
  }
}

}  // namespace

QPainterPath HexagonShadow::path(const QSizeF& box, double cornerRadius, double inset) {
  const double r = std::min(box.width(), box.height()) / 2 - inset;
  const QPointF centre(box.width() / 2, box.height() / 2);
  QPainterPath out;
  if (r <= 0) return out;
  QPointF corners[6];
  for (int i = 0; i < 6; ++i) {
    const double angle = (i * 60.0 + 30.0) * M_PI / 180.0;
    corners[i] = centre + QPointF(r * std::cos(angle), r * std::sin(angle));
  }
  // Neighbouring corners lie r apart, so a limit of r / 2 keeps two curves from overlapping on
  // their shared side. A 240 × 240 box with inset 24 has r = 96 and a limit of 48.
  const double c = std::clamp(cornerRadius, 0.0, r / 2);
  auto towards = [c](const QPointF& from, const QPointF& to) {
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    return length > 0 ? from + d * (c / length) : from;
  };
  for (int i = 0; i < 6; ++i) {
    const QPointF& corner = corners[i];
    const QPointF before = towards(corner, corners[(i + 5) % 6]);
    const QPointF after = towards(corner, corners[(i + 1) % 6]);
    if (i == 0) {
      out.moveTo(before);
    } else {
      out.lineTo(before);
    }
    out.quadTo(corner, after);
  }
  out.closeSubpath();
  return out;
}

QImage HexagonShadow::image(const QSizeF& box, const QColor& colour, double cornerRadius, double devicePixelRatio) {
  const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const QString key = QStringLiteral("%1x%2|%3|%4|%5")
                          .arg(box.width())
                          .arg(box.height())
                          .arg(colour.rgba(), 8, 16)
                          .arg(cornerRadius)
                          .arg(ratio);
  if (auto it = cache().constFind(key); it != cache().constEnd()) return *it;
  // A box 240 wide at ratio 2 gives (240 + 108) * 2 = 696 pixels.
  const int width = std::max(1, int(std::ceil((box.width() + 2 * kMargin) * ratio)));
  const int height = std::max(1, int(std::ceil((box.height() + 2 * kMargin) * ratio)));
  QImage mask(width, height, QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The inner scope ends the painter before the mask's pixels are read. Scaling comes first, so
    // the margin, offset and path stay in box units.
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(ratio, ratio);
    p.translate(kMargin, kMargin + kOffset);
    p.fillPath(path(box, cornerRadius), Qt::black);
  }
  std::vector<float> alpha(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const uchar* line = mask.constScanLine(y);
    for (int x = 0; x < width; ++x) alpha[size_t(y) * size_t(width) + size_t(x)] = line[x] / 255.0f;
  }
  gaussianBlurAlpha(alpha, width, height, kSigma * ratio);
  QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
  const double a = colour.alphaF();
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x) {
      // Rounding in the running sums can leave a value slightly outside 0..1, which would push a
      // channel out of its byte. The colour channels are multiplied by k as well, because the
      // format is premultiplied: red 200 at k = 0.25 is stored as 50.
      const double k = std::clamp(double(alpha[size_t(y) * size_t(width) + size_t(x)]), 0.0, 1.0) * a;
      line[x] = qRgba(int(colour.red() * k), int(colour.green() * k), int(colour.blue() * k), int(255 * k));
    }
  }
  out.setDevicePixelRatio(ratio);
  ++hexagonShadowMadeCount();
  cache().insert(key, out);
  return out;
}

// Only cache misses count. Clearing the cache leaves the count as it is, so a picture made again
// adds one more.
int HexagonShadow::imagesMade() { return hexagonShadowMadeCount(); }

void HexagonShadow::clearCache() { cache().clear(); }

}  // namespace tamrix
