/*
 * Turns a theme preset into background settings and paints the optional overlay, stars or paper
 * grain. resolve() picks the layers and colours, the geometry functions scatter points with fixed
 * seeds, and paintOverlay() draws them. The cache calls paintOverlay() only when the size, the
 * pixel ratio or the configuration changes, and hands out the same picture otherwise.
 */
#include "features/conversation/widgets/chat_background_resolver.h"

#include <QPainter>

#include <cmath>
#include <random>

namespace tamrix {

namespace {

// Uniform numbers in [0, 1) of 53 bits, from a 26-bit and a 27-bit draw of a generator seeded the
// same at every paint.
class UniformDraws {
public:
  explicit UniformDraws(uint32_t seed) : _engine(seed) {}
  double next() {
    const uint64_t a = _engine() >> 6;  // 26 bits
    const uint64_t b = _engine() >> 5;  // 27 bits
    // The first draw is shifted up by 27 bits and the second fills the gap; dividing by 2^53 keeps
    // even the largest result below 1.
    return double(a * 134217728.0 + b) / 9007199254740992.0;
  }
  QPointF point(const QSizeF& size) {
    // Two statements fix the order of the draws. As arguments of one call they could be evaluated
    // in either order, and the pattern would depend on the compiler.
    const double x = next() * size.width();
    const double y = next() * size.height();
    return QPointF(x, y);
  }

private:
  std::mt19937 _engine;
};

QColor withOpacity(QColor colour, double opacity) {
  colour.setAlphaF(float(opacity));
  return colour;
}

void drawDots(QPainter& painter, const std::vector<QPointF>& dots, const QColor& colour, double width) {
  if (dots.empty()) return;
  QPen pen(colour, width);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.drawPoints(dots.data(), int(dots.size()));
}

}  // namespace

ChatBackgroundConfig ChatBackgroundResolver::resolve(const AppThemePresetData* preset) {
  static const ChatBackgroundConfig kDefault{};
  // The flags are waves, grid and glow, in that order.
  static const ChatBackgroundConfig kGradient{false, false, true};
  if (!preset) return kDefault;
  const AppThemePalette& dark = preset->darkPalette;  // whatever the brightness shown
  switch (preset->backgroundPattern) {
    case ChatBackgroundPattern::waves:
    case ChatBackgroundPattern::plain:
      return kDefault;
    case ChatBackgroundPattern::gradient:
      return kGradient;
    case ChatBackgroundPattern::starfield: {
      ChatBackgroundConfig config{false, false, true, ChatBackgroundOverlayKind::starfield};
      config.starColor = dark.tertiary;
      config.brightStarColor = dark.primary;
      return config;
    }
    case ChatBackgroundPattern::paper: {
      ChatBackgroundConfig config{false, true, false, ChatBackgroundOverlayKind::paper};
      config.grainColor = dark.surface;
      return config;
    }
  }
  return kDefault;
}

ChatBackgroundOverlayGeometry ChatBackgroundResolver::starfieldGeometry(const QSizeF& size) {
  ChatBackgroundOverlayGeometry geometry;
  UniformDraws draws(42);
  // The indexes 0, 7, ... 84 give 13 bright stars; the other 77 are small.
  for (int i = 0; i < 90; ++i) {
    const QPointF p = draws.point(size);
    (i % 7 == 0 ? geometry.brightDots : geometry.smallDots).push_back(p);
  }
  return geometry;
}

ChatBackgroundOverlayGeometry ChatBackgroundResolver::paperGrainGeometry(const QSizeF& size) {
  ChatBackgroundOverlayGeometry geometry;
  UniformDraws draws(17);
  for (int i = 0; i < 240; ++i) geometry.smallDots.push_back(draws.point(size));
  // Lines sit about 22 apart, each shifted by at most 0.75, with none at the top edge or in the
  // last stretch. A height of 100 gives n = 4 and lines near 22, 44 and 66; a height under 44
  // gives none.
  const int n = int(std::floor(size.height() / 22));
  for (int i = 1; i <= n - 1; ++i) geometry.lineYs.push_back(i * 22 + (draws.next() - 0.5) * 1.5);
  return geometry;
}

void ChatBackgroundResolver::paintOverlay(QPainter& painter, const QSizeF& size, const ChatBackgroundConfig& config) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  if (config.overlay == ChatBackgroundOverlayKind::starfield) {
    const auto geometry = starfieldGeometry(size);
    drawDots(painter, geometry.smallDots, withOpacity(config.starColor, 0.55), 1.2);
    drawDots(painter, geometry.brightDots, withOpacity(config.brightStarColor, 0.45), 2.4);
  } else if (config.overlay == ChatBackgroundOverlayKind::paper) {
    const auto geometry = paperGrainGeometry(size);
    drawDots(painter, geometry.smallDots, withOpacity(config.grainColor, 0.06), 1.0);
    painter.setPen(QPen(withOpacity(config.grainColor, 0.04), 0.6));
    for (double y : geometry.lineYs) painter.drawLine(QPointF(0, y), QPointF(size.width(), y));
  }
  painter.restore();
}

const QImage& ChatBackgroundOverlayCache::imageFor(const QSize& size, const ChatBackgroundConfig& config,
                                                   qreal devicePixelRatio) {
  // The configuration is empty before the first call, so that call never matches. The returned
  // reference points to the member, and a later call with other arguments changes the picture
  // behind it.
  if (_size == size && _ratio == devicePixelRatio && _config == config) return _image;
  _size = size;
  _ratio = devicePixelRatio;
  _config = config;
  // The key is already stored, so an empty result is remembered like a painted one.
  _image = QImage();
  if (config.overlay == ChatBackgroundOverlayKind::none || size.isEmpty()) return _image;
  _image = QImage(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, painting uses logical units: 100 x 50 at a ratio of 2 is a picture of 200
  // x 100 pixels.
  _image.setDevicePixelRatio(devicePixelRatio);
  // A new QImage has undefined pixels, and the overlay covers only some of them.
  _image.fill(Qt::transparent);
  QPainter painter(&_image);
  ChatBackgroundResolver::paintOverlay(painter, QSizeF(size), config);
  ++_paints;
  return _image;
}

}  // namespace tamrix
