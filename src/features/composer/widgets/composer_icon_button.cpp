/*
 * Draws a square glass button whose glyph can cross-fade into another. The setters only change
 * fields and ask for a repaint; paintEvent turns those fields into a cached layer and hands the
 * glyph itself to the static paintGlyph, which works without a button. During a fade two glyphs
 * are alive, _previous going out and _glyph coming in, and the single number _fade drives both
 * opacities. Outside a fade _previous is none and _fade is 1, and setGlyph restores that state
 * whether the change is animated or immediate.
 */
#include "features/composer/widgets/composer_icon_button.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/layer_cache.h"
#include "layout/avatar_shape_metrics.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace tamrix {
namespace {

constexpr double kIconButtonRadius = 14;

}  // namespace

// The side is held in _side besides the fixed widget size, because sizeHint and the glyph's box
// are both worked out from it.
ComposerIconButton::ComposerIconButton(Glyph glyph, int size, QWidget* parent)
    : QAbstractButton(parent), _glyph(glyph), _side(size) {
  setFixedSize(size, size);
  setCursor(Qt::PointingHandCursor);
  // Tab can reach the button, but a click does not take the keyboard focus, so a text field being
  // typed in keeps it.
  setFocusPolicy(Qt::TabFocus);
  // Makes Qt repaint when the pointer enters or leaves; paintEvent reads underMouse, and without
  // this the hover fill would not follow the pointer.
  setAttribute(Qt::WA_Hover);
}

// The glyph grows with the button, since its box is _side times _glyphScale; the corner radius
// stays fixed.
void ComposerIconButton::setSide(int size) {
  if (size == _side) return;
  _side = size;
  setFixedSize(size, size);
  update();
}

void ComposerIconButton::setGlyphScale(double scale) {
  _glyphScale = scale;
  update();
}

void ComposerIconButton::setHighlighted(bool highlighted) {
  if (_highlighted == highlighted) return;
  _highlighted = highlighted;
  update();
}

// The pointer is empty before the first fade and again once the animation has deleted itself. The
// state is tested too, because a stopped animation lives on until the event loop deletes it.
bool ComposerIconButton::isFading() const { return _animation && _animation->state() == QAbstractAnimation::Running; }

// Asking for the glyph already shown does nothing, so a running fade towards it is not restarted.
// A change in the middle of a fade drops the older outgoing glyph: the one that was coming in
// becomes _previous and fades out from full opacity.
void ComposerIconButton::setGlyph(Glyph glyph, int fadeMs) {
  if (glyph == _glyph) return;
  _previous = _glyph;
  _glyph = glyph;
  // Stopping early does not emit finished, so the handler below cannot clear the _previous that
  // was just set.
  if (_animation) _animation->stop();
  if (fadeMs <= 0 || glassStyleOf(this).reduceAnimations) {
    // An interrupted fade may have left _fade anywhere between 0 and 1, so both fields are put
    // back to rest by hand; otherwise the new glyph would stay half transparent.
    _fade = 1.0;
    _previous = Glyph::none;
    update();
    return;
  }
  _fade = 0.0;
  auto* animation = new QVariantAnimation(this);
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  animation->setDuration(fadeMs);
  connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _fade = v.toDouble();
    update();
  });
  // Reached only when the fade runs to its end. Clearing _previous here returns the button to its
  // resting state, where paintEvent draws a single glyph.
  connect(animation, &QVariantAnimation::finished, this, [this] {
    _fade = 1.0;
    _previous = Glyph::none;
    update();
  });
  _animation = animation;
  // The animation deletes itself when it ends or is stopped; _animation is a QPointer and turns
  // null with it, so it must not be deleted elsewhere.
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// The colour belongs to the glyph and not to the button, so in a cross-fade the outgoing and the
// incoming glyph each keep their own. Glyphs without a case share the muted surface colour.
QColor ComposerIconButton::_glyphColor(Glyph glyph) const {
  const GlassStyle& style = glassStyleOf(this);
  switch (glyph) {
    case Glyph::send:
    case Glyph::confirm:
      return style.dark ? QColor(Qt::white) : style.scheme.primary;
    case Glyph::keyboard:
      return style.accent;
    case Glyph::bin:
      return style.scheme.error;
    case Glyph::play:
    case Glyph::pause:
      return style.scheme.primary;
    case Glyph::emoji: {
      QColor c = style.dark ? QColor(Qt::white) : QColor(Qt::black);
      c.setAlphaF(style.dark ? 0.54f : 0.45f);
      return c;
    }
    default:
      return style.scheme.onSurfaceVariant;
  }
}

void ComposerIconButton::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  // Kept as a layer: the composer lies over the message list, which repaints it with every frame
  // of its scroll.
  const bool pressed = isDown() || underMouse();
  // Whatever the drawing below depends on has to be part of this key, or a change would leave the
  // old picture up. _fade is in it, so the layer is drawn anew for each step of a fade. Hover and
  // press look the same and share one flag.
  const QString key = layerKey(glassStyleRevisionOf(this), _highlighted, pressed, isEnabled(), _glyph, _previous,
                               _fade, _glyphScale, _side, size());
  _layer.paintWidget(painter, *this, key, [&](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    // The half pixel inset puts the 1 px border on pixel centres: for a 40 px button the box runs
    // from 0.5 to 39.5 and the stroke covers 0 to 40, sharp and unclipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = style.scheme.surface;
    fill.setAlphaF(style.dark ? 0.42f : 0.72f);
    QColor border = style.dark ? withAlpha(Qt::white, 36 / 255.0) : withAlpha(Qt::black, 22 / 255.0);
    if (_highlighted) {
      QLinearGradient gradient(box.topLeft(), box.bottomRight());
      QColor from = style.accent;
      from.setAlphaF(0.22f);
      QColor to = style.accentViolet;
      to.setAlphaF(0.18f);
      gradient.setColorAt(0, from);
      gradient.setColorAt(1, to);
      layer.setBrush(gradient);
      border = style.accent;
      border.setAlphaF(0.34f);
    } else {
      layer.setBrush(fill);
    }
    // Only the plain glass lightens, by 12%, under the pointer; a highlighted button keeps the
    // gradient set above.
    if (isDown() || underMouse()) layer.setBrush(_highlighted ? layer.brush() : QBrush(fill.lighter(112)));
    layer.setPen(QPen(border, 1));
    layer.drawRoundedRect(box, kIconButtonRadius, kIconButtonRadius);
    // Set after the glass is drawn, so a disabled button dims its glyph and not its background.
    if (!isEnabled()) layer.setOpacity(0.45);
    // A side of 44 with a scale of 0.5 gives a 22 px glyph, centred from 11 to 33.
    const double side = _side * _glyphScale;
    const QRectF glyphBox(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    // The fade multiplies this opacity instead of replacing it, so a disabled button stays dim
    // while fading. At _fade 0.25 the old glyph gets 0.45 * 0.75 = 0.34 and the new one 0.45 *
    // 0.25 = 0.11.
    const double base = layer.opacity();
    if (_previous != Glyph::none && _fade < 1.0) {
      layer.setOpacity(base * (1.0 - _fade));
      paintGlyph(layer, _previous, glyphBox, _glyphColor(_previous));
    }
    layer.setOpacity(base * _fade);
    paintGlyph(layer, _glyph, glyphBox, _glyphColor(_glyph));
  });
}

// Each shape is given in fractions of the box, so (0.5, 0.5) is its centre at any size. Heights
// scale with the box's height but strokes and radii with its width, so the box is expected to be
// square. The painter's state is saved and restored, which lets the cases change pen, brush and
// transform freely.
void ComposerIconButton::paintGlyph(QPainter& painter, Glyph glyph, const QRectF& r, const QColor& color) {
  painter.save();
  const double w = r.width();
  // The stroke is 9% of the width, but not under 1.5: a 22 px glyph gets 1.98, a 16 px one would
  // get 1.44 and is raised to 1.5.
  QPen pen(color, std::max(1.5, w * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * r.height()); };
  switch (glyph) {
    case Glyph::none:
      break;
    case Glyph::send: {
      // A paper plane pointing right, its fold drawn as a notch.
      QPainterPath plane;
      plane.moveTo(at(0.08, 0.12));
      plane.lineTo(at(0.94, 0.5));
      plane.lineTo(at(0.08, 0.88));
      plane.lineTo(at(0.22, 0.5));
      plane.closeSubpath();
      painter.setBrush(color);
      painter.drawPath(plane);
      // The fold lies on the filled plane, so it takes a darker shade of the fill to be seen.
      painter.setPen(QPen(painter.brush().color().darker(160), std::max(1.0, w * 0.05), Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(at(0.22, 0.5), at(0.55, 0.5));
      break;
    }
    case Glyph::confirm:
      painter.drawPolyline(QPolygonF{at(0.16, 0.52), at(0.4, 0.76), at(0.86, 0.26)});
      break;
    case Glyph::emoji:
      painter.drawEllipse(r.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06));
      painter.setBrush(color);
      painter.drawEllipse(at(0.36, 0.4), w * 0.045, w * 0.045);
      painter.drawEllipse(at(0.64, 0.4), w * 0.045, w * 0.045);
      painter.setBrush(Qt::NoBrush);
      // Qt counts arcs in sixteenths of a degree, counterclockwise from three o'clock: 200 to 340
      // degrees passes through the bottom and makes the smile.
      painter.drawArc(QRectF(at(0.3, 0.42), at(0.7, 0.74)), 200 * 16, 140 * 16);
      break;
    case Glyph::keyboard: {
      painter.drawRoundedRect(QRectF(at(0.04, 0.22), at(0.96, 0.8)), w * 0.08, w * 0.08);
      painter.setBrush(color);
      painter.setPen(Qt::NoPen);
      // Five keys in each of two rows: the last starts at 0.14 + 4 * 0.155 = 0.76 and ends at
      // 0.85, inside the frame that ends at 0.96.
      for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 5; ++col)
          painter.drawRect(QRectF(at(0.14 + col * 0.155, 0.32 + row * 0.15), QSizeF(w * 0.09, w * 0.08)));
      painter.drawRect(QRectF(at(0.26, 0.63), QSizeF(w * 0.48, w * 0.07)));
      break;
    }
    case Glyph::attach: {
      // A paper clip at a slant: two nested loops.
      painter.translate(r.center());
      // Turned about the box's centre, hence the moves before and after; the path below is written
      // as an upright clip.
      painter.rotate(40);
      painter.translate(-r.center());
      QPainterPath clip;
      clip.moveTo(at(0.62, 0.32));
      clip.lineTo(at(0.62, 0.74));
      // A negative sweep runs clockwise, so this arc goes round the bottom from right to left; the
      // next one goes over the top from left to right.
      clip.arcTo(QRectF(at(0.38, 0.62), at(0.62, 0.86)), 0, -180);
      clip.lineTo(at(0.38, 0.2));
      clip.arcTo(QRectF(at(0.38, 0.06), at(0.74, 0.34)), 180, -180);
      clip.lineTo(at(0.74, 0.72));
      painter.drawPath(clip);
      break;
    }
    case Glyph::close:
      painter.drawLine(at(0.22, 0.22), at(0.78, 0.78));
      painter.drawLine(at(0.78, 0.22), at(0.22, 0.78));
      break;
    case Glyph::play: {
      QPainterPath triangle;
      triangle.moveTo(at(0.26, 0.14));
      triangle.lineTo(at(0.86, 0.5));
      triangle.lineTo(at(0.26, 0.86));
      triangle.closeSubpath();
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawPath(triangle);
      break;
    }
    case Glyph::pause:
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawRoundedRect(QRectF(at(0.22, 0.14), at(0.42, 0.86)), w * 0.04, w * 0.04);
      painter.drawRoundedRect(QRectF(at(0.58, 0.14), at(0.78, 0.86)), w * 0.04, w * 0.04);
      break;
    case Glyph::bin:
      painter.drawLine(at(0.14, 0.24), at(0.86, 0.24));
      painter.drawPolyline(QPolygonF{at(0.38, 0.24), at(0.4, 0.1), at(0.6, 0.1), at(0.62, 0.24)});
      painter.drawPolyline(QPolygonF{at(0.22, 0.24), at(0.28, 0.9), at(0.72, 0.9), at(0.78, 0.24)});
      painter.drawLine(at(0.42, 0.4), at(0.42, 0.74));
      painter.drawLine(at(0.58, 0.4), at(0.58, 0.74));
      break;
    case Glyph::mic:
      painter.drawRoundedRect(QRectF(at(0.36, 0.06), at(0.64, 0.6)), w * 0.14, w * 0.14);
      // The lower half circle, a cradle under the capsule; its lowest point at 0.74 is where the
      // stand begins.
      painter.drawArc(QRectF(at(0.22, 0.24), at(0.78, 0.74)), 180 * 16, 180 * 16);
      painter.drawLine(at(0.5, 0.74), at(0.5, 0.92));
      break;
    case Glyph::videoCamera:
      painter.drawRoundedRect(QRectF(at(0.06, 0.26), at(0.66, 0.74)), w * 0.08, w * 0.08);
      painter.drawPolygon(QPolygonF{at(0.66, 0.44), at(0.94, 0.28), at(0.94, 0.72), at(0.66, 0.56)});
      break;
    case Glyph::hexagon: {
      // The video circle's own shape with a recording dot.
      const QRectF inner = r.adjusted(w * 0.06, w * 0.06, -w * 0.06, -w * 0.06);
      // The path is built from a size alone, so it is moved to the inner box afterwards.
      painter.drawPath(roundedHexagonPath(inner.size(), inner.width() * 0.12).translated(inner.topLeft()));
      painter.setPen(Qt::NoPen);
      painter.setBrush(color);
      painter.drawEllipse(r.center(), w * 0.13, w * 0.13);
      break;
    }
    case Glyph::refresh: {
      // The arc runs from 60 to 350 degrees and leaves a gap of 70 at the right; the arrow head
      // sits on its 60 degree end.
      painter.drawArc(r.adjusted(w * 0.14, w * 0.14, -w * 0.14, -w * 0.14), 60 * 16, 290 * 16);
      painter.setBrush(color);
      QPolygonF head{at(0.62, 0.06), at(0.86, 0.2), at(0.6, 0.34)};
      painter.drawPolygon(head);
      break;
    }
  }
  painter.restore();
}

}  // namespace tamrix
