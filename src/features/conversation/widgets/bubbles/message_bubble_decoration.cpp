#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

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
  const QPainterPath path = roundedPath(box, topLeft, topRight, bottomRight, bottomLeft);
  painter.save();
  if (shadow) {
    // A few widening translucent passes stand in for the blur; cheap enough for a list frame.
    const int passes = 3;
    for (int i = passes; i >= 1; --i) {
      QColor c = shadow->color;
      c.setAlphaF(c.alphaF() / float(passes + 1));
      const double grow = shadow->blur * i / (2.0 * passes);
      painter.setPen(Qt::NoPen);
      painter.setBrush(c);
      painter.drawPath(roundedPath(box.translated(shadow->offset).adjusted(-grow, -grow, grow, grow), topLeft + grow,
                                   topRight + grow, bottomRight + grow, bottomLeft + grow));
    }
  }
  if (gradient) {
    QLinearGradient g(gradient->fromTopRight ? box.topRight() : box.topLeft(),
                      gradient->fromTopRight ? box.bottomLeft() : box.bottomRight());
    g.setColorAt(0, gradient->from);
    g.setColorAt(1, gradient->to);
    painter.setBrush(g);
  } else if (fill) {
    painter.setBrush(*fill);
  } else {
    painter.setBrush(Qt::NoBrush);
  }
  painter.setPen(QPen(border, 1));
  painter.drawPath(path);
  painter.restore();
}

}  // namespace tamrix
