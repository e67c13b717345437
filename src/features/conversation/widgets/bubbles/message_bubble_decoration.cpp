#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/whole_device_scale.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace tamrix {

namespace {

QColor rgb(QColor c, double opacity = 1) {
  c.setAlphaF(float(opacity));
  return c;
}

QHash<QString, BubbleDecoration>& cache() {
  static QHash<QString, BubbleDecoration> c;
  return c;
}

// A real written as a real: 10 as "10.0", 7.5 as "7.5".
QString realText(double value) {
  QString text = QString::number(value, 'g', 15);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text;
}

QPainterPath roundedPath(const QRectF& r, double tl, double tr, double br, double bl) {
  QPainterPath path;
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

// A few widening translucent passes stand in for the blur; cheap enough to draw once per look.
void paintShadowPaths(const BubbleDecoration& d, QPainter& painter, const QRectF& box) {
  if (!d.shadow) return;
  const int passes = 3;
  painter.setPen(Qt::NoPen);
  for (int i = passes; i >= 1; --i) {
    QColor c = d.shadow->color;
    c.setAlphaF(c.alphaF() / float(passes + 1));
    const double grow = d.shadow->blur * i / (2.0 * passes);
    painter.setBrush(c);
    painter.drawPath(roundedPath(box.translated(d.shadow->offset).adjusted(-grow, -grow, grow, grow), d.topLeft + grow,
                                 d.topRight + grow, d.bottomRight + grow, d.bottomLeft + grow));
  }
}

QBrush bodyBrush(const BubbleDecoration& d, const QRectF& box) {
  if (d.gradient) {
    QLinearGradient g(d.gradient->fromTopRight ? box.topRight() : box.topLeft(),
                      d.gradient->fromTopRight ? box.bottomLeft() : box.bottomRight());
    g.setColorAt(0, d.gradient->from);
    g.setColorAt(1, d.gradient->to);
    return g;
  }
  if (d.fill) return *d.fill;
  return Qt::NoBrush;
}

bool opaqueBody(const BubbleDecoration& d) {
  if (d.gradient) return d.gradient->from.alpha() == 255 && d.gradient->to.alpha() == 255;
  return d.fill && d.fill->alpha() == 255;
}

// A layer drawn around a box on whole device pixels whose parts within `corners` of the box's edges
// hold its corners, and whose parts between them repeat one column or row along each edge: drawn
// once around a box just big enough, then laid around any box by copying the corners and stretching
// the edges' middle column or row.
struct SlicedLayer {
  QImage image;
  // Where the box sat in `image`.
  QRect box;
  // How far in from each edge of the box the corners reach.
  QMargins corners;

  bool fits(const QRect& target) const {
    return target.width() > corners.left() + corners.right() && target.height() > corners.top() + corners.bottom();
  }

  // What of the layer is laid: all of it; all but the part between the corners, which holds
  // nothing; or only what lies outside the box, which an opaque body will cover.
  enum class Parts { all, ring, outsideBox };

  void draw(QPainter& painter, const QRect& target, Parts parts) const {
    // Columns and rows of `image` and of the target: before the box's left corner part, the middle,
    // after its right corner part.
    const int xs[4] = {0, box.left() + corners.left(), box.right() + 1 - corners.right(), image.width()};
    const int ys[4] = {0, box.top() + corners.top(), box.bottom() + 1 - corners.bottom(), image.height()};
    const int tx[4] = {target.left() - box.left(), target.left() + corners.left(), target.right() + 1 - corners.right(),
                       target.right() + 1 + (image.width() - box.right() - 1)};
    const int ty[4] = {target.top() - box.top(), target.top() + corners.top(), target.bottom() + 1 - corners.bottom(),
                       target.bottom() + 1 + (image.height() - box.bottom() - 1)};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        if (row == 1 && col == 1 && parts != Parts::all) continue;
        QRect from(QPoint(xs[col], ys[row]), QPoint(xs[col + 1] - 1, ys[row + 1] - 1));
        QRect to(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
        if (parts == Parts::outsideBox) {
          // An edge's rows (or columns) are copied one to one across it: those inside the box go.
          if (row == 0 && col == 1) {
            from.setBottom(from.bottom() - (to.bottom() - (target.top() - 1)));
            to.setBottom(target.top() - 1);
          } else if (row == 2 && col == 1) {
            from.setTop(from.top() + (target.bottom() + 1 - to.top()));
            to.setTop(target.bottom() + 1);
          } else if (row == 1 && col == 0) {
            from.setRight(from.right() - (to.right() - (target.left() - 1)));
            to.setRight(target.left() - 1);
          } else if (row == 1 && col == 2) {
            from.setLeft(from.left() + (target.right() + 1 - to.left()));
            to.setLeft(target.right() + 1);
          }
        }
        if (from.isEmpty() || to.isEmpty()) continue;
        painter.drawImage(to, image, from);
      }
    }
  }
};

// The shadow and the border of one look at one device scale, drawn on whole device pixels.
struct Slices {
  SlicedLayer shadow;
  SlicedLayer border;
  // The body's corner squares: inside them its outline curves.
  int topLeft = 0, topRight = 0, bottomRight = 0, bottomLeft = 0;
};

int whole(double v) { return int(std::ceil(v - 1e-9)); }

template <typename Paint>
SlicedLayer renderLayer(const QMargins& corners, const QMargins& outside, double scale, Paint paint) {
  SlicedLayer layer;
  layer.corners = corners;
  layer.box =
      QRect(outside.left(), outside.top(), corners.left() + corners.right() + 1, corners.top() + corners.bottom() + 1);
  layer.image = QImage(layer.box.width() + outside.left() + outside.right(),
                       layer.box.height() + outside.top() + outside.bottom(), QImage::Format_ARGB32_Premultiplied);
  layer.image.fill(Qt::transparent);
  QPainter into(&layer.image);
  into.setRenderHint(QPainter::Antialiasing);
  into.scale(scale, scale);
  paint(into, QRectF(QPointF(layer.box.topLeft()) / scale, QSizeF(layer.box.size()) / scale));
  return layer;
}

Slices buildSlices(const BubbleDecoration& d, double scale) {
  Slices s;
  s.topLeft = whole(d.topLeft * scale);
  s.topRight = whole(d.topRight * scale);
  s.bottomRight = whole(d.bottomRight * scale);
  s.bottomLeft = whole(d.bottomLeft * scale);
  // The border's pen reaches half a pixel past the outline, and its corners a pixel past the squares.
  const QMargins borderCorners(std::max(s.topLeft, s.bottomLeft) + 1, std::max(s.topLeft, s.topRight) + 1,
                               std::max(s.topRight, s.bottomRight) + 1, std::max(s.bottomLeft, s.bottomRight) + 1);
  s.border = renderLayer(borderCorners, QMargins(2, 2, 2, 2), scale, [&](QPainter& p, const QRectF& box) {
    p.setPen(QPen(d.border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedPath(box, d.topLeft, d.topRight, d.bottomRight, d.bottomLeft));
  });
  if (d.shadow) {
    // Each pass is the outline moved by the offset and grown: its corners end where the body's
    // corners would, moved by the offset.
    const double dx = d.shadow->offset.x() * scale, dy = d.shadow->offset.y() * scale;
    const double grow = d.shadow->blur / 2 * scale;
    // They reach at least past the body's corner squares too: the edges between them are cut at the
    // box, which the body covers whole only there.
    const QMargins corners(
        std::max(whole(std::max(0.0, std::max(d.topLeft, d.bottomLeft) * scale + dx)),
                 std::max(s.topLeft, s.bottomLeft)) +
            2,
        std::max(whole(std::max(0.0, std::max(d.topLeft, d.topRight) * scale + dy)), std::max(s.topLeft, s.topRight)) +
            2,
        std::max(whole(std::max(0.0, std::max(d.topRight, d.bottomRight) * scale - dx)),
                 std::max(s.topRight, s.bottomRight)) +
            2,
        std::max(whole(std::max(0.0, std::max(d.bottomLeft, d.bottomRight) * scale - dy)),
                 std::max(s.bottomLeft, s.bottomRight)) +
            2);
    const QMargins outside(whole(std::max(0.0, grow - dx)) + 2, whole(std::max(0.0, grow - dy)) + 2,
                           whole(std::max(0.0, grow + dx)) + 2, whole(std::max(0.0, grow + dy)) + 2);
    s.shadow =
        renderLayer(corners, outside, scale, [&](QPainter& p, const QRectF& box) { paintShadowPaths(d, p, box); });
  }
  return s;
}

// The looks drawn so far on this thread, a few at most in a session (one per theme, side, style
// and scale; a voice bubble's own corners add theirs).
const Slices& slicesOf(const BubbleDecoration& d, double scale) {
  struct Entry {
    std::array<double, 7> shape;
    std::array<QRgb, 2> colours;
    double scale;
    std::shared_ptr<const Slices> slices;
  };
  thread_local std::vector<Entry> entries;
  const std::array<double, 7> shape{d.topLeft,
                                    d.topRight,
                                    d.bottomRight,
                                    d.bottomLeft,
                                    d.shadow ? d.shadow->offset.x() : 0,
                                    d.shadow ? d.shadow->offset.y() : 0,
                                    d.shadow ? d.shadow->blur : -1};
  const std::array<QRgb, 2> colours{d.border.rgba(), d.shadow ? d.shadow->color.rgba() : 0};
  for (const Entry& e : entries) {
    if (e.shape == shape && e.colours == colours && e.scale == scale) return *e.slices;
  }
  constexpr size_t kKept = 32;
  if (entries.size() >= kKept) entries.erase(entries.begin());
  entries.push_back({shape, colours, scale, std::make_shared<const Slices>(buildSlices(d, scale))});
  return *entries.back().slices;
}

// The body's corner inside its square `q`, the outline's arc of radius `r` about the square's outer
// corner: the square's inner sides lie on whole device pixels, so the corner's pixels are the
// outline's own.
QPainterPath cornerPath(const QRectF& q, double r, Qt::Corner corner) {
  QPainterPath path;
  switch (corner) {
    case Qt::TopLeftCorner:
      path.moveTo(q.left(), q.bottom());
      path.lineTo(q.left(), q.top() + r);
      path.arcTo(QRectF(q.left(), q.top(), 2 * r, 2 * r), 180, -90);
      path.lineTo(q.right(), q.top());
      path.lineTo(q.right(), q.bottom());
      break;
    case Qt::TopRightCorner:
      path.moveTo(q.left(), q.top());
      path.lineTo(q.right() - r, q.top());
      path.arcTo(QRectF(q.right() - 2 * r, q.top(), 2 * r, 2 * r), 90, -90);
      path.lineTo(q.right(), q.bottom());
      path.lineTo(q.left(), q.bottom());
      break;
    case Qt::BottomRightCorner:
      path.moveTo(q.right(), q.top());
      path.lineTo(q.right(), q.bottom() - r);
      path.arcTo(QRectF(q.right() - 2 * r, q.bottom() - 2 * r, 2 * r, 2 * r), 0, -90);
      path.lineTo(q.left(), q.bottom());
      path.lineTo(q.left(), q.top());
      break;
    case Qt::BottomLeftCorner:
      path.moveTo(q.right(), q.bottom());
      path.lineTo(q.left() + r, q.bottom());
      path.arcTo(QRectF(q.left(), q.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
      path.lineTo(q.left(), q.top());
      path.lineTo(q.right(), q.top());
      break;
  }
  path.closeSubpath();
  return path;
}

// The toolkit hands a fill of many rows to its thread pool, and for a bubble the hand-off costs more
// than the fill: the body's rectangles go in bands it keeps on the calling thread.
void fillInBands(QPainter& painter, const QRect& rect, const QTransform& toLogical, const QBrush& brush) {
  constexpr int kBand = 64;
  for (int y = rect.top(); y <= rect.bottom(); y += kBand) {
    const QRectF band(rect.left(), y, rect.width(), std::min(kBand, rect.bottom() + 1 - y));
    painter.fillRect(toLogical.mapRect(band), brush);
  }
}

// The decoration laid on whole device pixels from its look's slices: the box rounded to whole
// pixels, the shadow and the border copied, the body filled with plain rectangles and its four
// corners alone filled as outlines. False where the painter's mapping is not a whole scale, the
// box is too small for the slices, or the painter is translucent (the slices were blended at full
// opacity): the caller draws the outlines then.
bool paintSliced(const BubbleDecoration& d, QPainter& painter, const QRectF& box) {
  const std::optional<int> whole = wholeDeviceScale(painter);
  if (!whole || painter.opacity() < 1) return false;
  const double scale = *whole;
  const QTransform device = painter.deviceTransform();
  const QRectF mapped = device.mapRect(box);
  const QRect target(QPoint(int(std::lround(mapped.left())), int(std::lround(mapped.top()))),
                     QPoint(int(std::lround(mapped.right())) - 1, int(std::lround(mapped.bottom())) - 1));
  const Slices& s = slicesOf(d, scale);
  if (!s.border.fits(target) || (d.shadow && !s.shadow.fits(target))) return false;
  painter.save();
  // The slices go on device pixels, the painter's own mapping undone; the body is filled through it,
  // as the outlines are, so that its corners' curves are flattened as theirs.
  const QTransform logical = painter.worldTransform();
  const QTransform toLogical = device.inverted();
  const QTransform onDevice = toLogical * logical;
  painter.setWorldTransform(onDevice);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  if (d.shadow)
    s.shadow.draw(painter, target, opaqueBody(d) ? SlicedLayer::Parts::outsideBox : SlicedLayer::Parts::all);
  const QBrush brush = bodyBrush(d, toLogical.mapRect(QRectF(target)));
  if (brush.style() != Qt::NoBrush) {
    painter.setWorldTransform(logical);
    const QRect squares[4] = {
        QRect(target.left(), target.top(), s.topLeft, s.topLeft),
        QRect(target.right() + 1 - s.topRight, target.top(), s.topRight, s.topRight),
        QRect(target.right() + 1 - s.bottomRight, target.bottom() + 1 - s.bottomRight, s.bottomRight, s.bottomRight),
        QRect(target.left(), target.bottom() + 1 - s.bottomLeft, s.bottomLeft, s.bottomLeft)};
    QRegion straight(target);
    for (const QRect& q : squares) straight -= QRegion(q);
    for (const QRect& r : straight) fillInBands(painter, r, toLogical, brush);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    const double radii[4] = {d.topLeft, d.topRight, d.bottomRight, d.bottomLeft};
    const Qt::Corner corners[4] = {Qt::TopLeftCorner, Qt::TopRightCorner, Qt::BottomRightCorner, Qt::BottomLeftCorner};
    for (int i = 0; i < 4; ++i) {
      if (!squares[i].isEmpty())
        painter.drawPath(cornerPath(toLogical.mapRect(QRectF(squares[i])), radii[i], corners[i]));
    }
    painter.setWorldTransform(onDevice);
  }
  s.border.draw(painter, target, SlicedLayer::Parts::ring);
  painter.restore();
  return true;
}

}  // namespace

QString MessageBubbleDecoration::key(bool dark, bool own, bool flat, MessageBubbleStyle style, double cornerFactor) {
  auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  return flag(dark) + QLatin1Char('_') + flag(own) + QLatin1Char('_') + flag(flat) + QLatin1Char('_') +
         QString::number(int(style)) + QLatin1Char('_') + realText(20 * cornerFactor);
}

const BubbleDecoration& MessageBubbleDecoration::of(bool dark, bool own, bool flat, MessageBubbleStyle style,
                                                    double cornerFactor) {
  const QString k = key(dark, own, flat, style, cornerFactor);
  auto it = cache().find(k);
  if (it == cache().end()) it = cache().insert(k, _build(dark, own, flat, style, 20 * cornerFactor));
  return *it;
}

int MessageBubbleDecoration::cachedCount() { return int(cache().size()); }

BubbleDecoration MessageBubbleDecoration::_build(bool dark, bool own, bool flat, MessageBubbleStyle style, double r) {
  BubbleDecoration d;
  const BubbleDecoration::Shadow ownShadow{rgb(FixedColors::accentCyan(), 0.25), QPointF(0, 4), 14};
  const BubbleDecoration::Shadow otherShadow{rgb(Qt::black, 0.35), QPointF(0, 4), 12};
  const BubbleDecoration::Shadow lightOtherShadow{rgb(Qt::black, 0.08), QPointF(0, 2), 8};
  if (own) {
    d.border = rgb(FixedColors::accentCyan(), 0.4);
    if (!flat) {
      d.gradient = dark ? BubbleDecoration::Gradient{rgb(FixedHues::ownBubbleDarkTop()),
                                                     rgb(FixedHues::ownBubbleDarkBottom()), true}
                        : BubbleDecoration::Gradient{rgb(FixedHues::ownBubbleLightTop()),
                                                     rgb(FixedHues::ownBubbleLightBottom()), true};
      d.shadow = ownShadow;
    } else {
      d.fill = dark ? rgb(FixedHues::ownBubbleDarkFlat()) : rgb(FixedHues::ownBubbleLightFlat());
    }
  } else if (dark) {
    d.border = rgb(Qt::white, 0.08);
    if (!flat) {
      d.gradient = BubbleDecoration::Gradient{rgb(FixedHues::otherBubbleDarkTop()),
                                              rgb(FixedHues::otherBubbleDarkBottom()), false};
      d.shadow = otherShadow;
    } else {
      d.fill = rgb(FixedHues::otherBubbleDarkFlat());
    }
  } else {
    d.border = rgb(Qt::black, 0.08);
    d.fill = rgb(Qt::white);
    if (!flat) d.shadow = lightOtherShadow;
  }
  switch (style) {
    case MessageBubbleStyle::classic:
      d.topLeft = d.topRight = d.bottomLeft = d.bottomRight = r * 0.8;
      break;
    case MessageBubbleStyle::modern:
      d.topLeft = d.topRight = r;
      d.bottomRight = own ? r * 0.2 : r;
      d.bottomLeft = own ? r : r * 0.2;
      break;
    case MessageBubbleStyle::bubble:
      d.topLeft = d.topRight = d.bottomLeft = d.bottomRight = r * 1.2;
      break;
    case MessageBubbleStyle::minimal:
      d.topLeft = d.topRight = d.bottomLeft = d.bottomRight = r * 0.4;
      d.shadow.reset();
      if (d.gradient) {
        d.fill.reset();
      } else if (d.fill) {
        d.fill->setAlphaF(d.fill->alphaF() * 0.5f);
      }
      break;
  }
  return d;
}

void BubbleDecoration::paint(QPainter& painter, const QRectF& box) const {
  if (!paintSliced(*this, painter, box)) paintAsPaths(painter, box);
}

void BubbleDecoration::paintAsPaths(QPainter& painter, const QRectF& box) const {
  painter.save();
  paintShadowPaths(*this, painter, box);
  painter.setBrush(bodyBrush(*this, box));
  painter.setPen(QPen(border, 1));
  painter.drawPath(roundedPath(box, topLeft, topRight, bottomRight, bottomLeft));
  painter.restore();
}

}  // namespace tamrix
