/*
 * Draws and runs one tappable row: an icon, an elided label and a chevron on a gradient wash. The
 * row has no child widgets, so the paint handler places everything by hand from the widget's size.
 * A left click released inside the row and the Return, Enter and Space keys end in the same stored
 * callback. The icon painter uses no widget state, so other code can draw the same glyphs into a
 * box of its own.
 */
#include "features/conversation/screens/conversation_action_tile.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

ConversationActionTile::ConversationActionTile(Icon icon, QString label, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), _icon(icon), _label(std::move(label)), _onTap(std::move(onTap)) {
  // Strong focus lets both Tab and a click focus the row, which the key handler depends on. The
  // label is painted, not held in a QLabel, so a screen reader learns it from the accessible name.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kHeight);
  setAccessibleName(_label);
}

// Three icons come from the shared glass set and return before the painter is changed. The rest
// are stroked between save and restore, so the caller's pen and brush survive.
void ConversationActionTile::paintIcon(QPainter& p, Icon icon, const QRectF& box, const QColor& color) {
  switch (icon) {
    case Icon::person:
      paintGlassIcon(p, GlassIcon::person, box, color);
      return;
    case Icon::remove:
      paintGlassIcon(p, GlassIcon::deleteBin, box, color);
      return;
    case Icon::close:
      paintGlassIcon(p, GlassIcon::close, box, color);
      return;
    default:
      break;
  }
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the box but not below 1.5: a 20-pixel box gives 20 / 11, about 1.8,
  // while a 14-pixel one is held at 1.5.
  QPen pen(color, std::max(1.5, box.width() / 11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const double w = box.width(), h = box.height();
  const QPointF o = box.topLeft();
  // Maps fractions of the box to painter coordinates, so the glyphs scale with it: at(0.5, 0.5) is
  // the centre.
  auto at = [&](double x, double y) { return o + QPointF(x * w, y * h); };
  if (icon == Icon::forward) {
    QPainterPath path(at(0.18, 0.8));
    path.quadTo(at(0.22, 0.42), at(0.78, 0.42));
    p.drawPath(path);
    p.drawPolyline(QPolygonF{at(0.58, 0.22), at(0.8, 0.42), at(0.58, 0.62)});
  } else if (icon == Icon::copy) {
    p.drawRoundedRect(QRectF(at(0.34, 0.3), at(0.84, 0.88)), w * 0.08, w * 0.08);
    p.drawPolyline(QPolygonF{at(0.2, 0.7), at(0.2, 0.14), at(0.66, 0.14)});
  } else if (icon == Icon::people) {
    p.drawEllipse(QRectF(at(0.2, 0.16), at(0.5, 0.46)));
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // The shoulders end at its middle, 0.81 of the height, although its rectangle reaches below
    // the box.
    p.drawArc(QRectF(at(0.08, 0.54), at(0.62, 1.08)), 0, 180 * 16);
    p.drawEllipse(QRectF(at(0.56, 0.22), at(0.8, 0.46)));
    p.drawArc(QRectF(at(0.56, 0.58), at(0.94, 0.98)), 0, 180 * 16);
  } else if (icon == Icon::preview) {
    // An eye.
    QPainterPath lid(at(0.08, 0.5));
    // A quadratic curve goes only halfway to its control point, so the lids reach 0.3 and 0.7 of
    // the height and leave room for the pupil between 0.38 and 0.62.
    lid.quadTo(at(0.5, 0.1), at(0.92, 0.5));
    lid.quadTo(at(0.5, 0.9), at(0.08, 0.5));
    p.drawPath(lid);
    p.drawEllipse(QRectF(at(0.38, 0.38), at(0.62, 0.62)));
  } else if (icon == Icon::open) {
    // A box with an arrow leaving it.
    p.drawPolyline(QPolygonF{at(0.5, 0.16), at(0.16, 0.16), at(0.16, 0.84), at(0.84, 0.84), at(0.84, 0.5)});
    p.drawLine(at(0.46, 0.54), at(0.86, 0.14));
    p.drawPolyline(QPolygonF{at(0.6, 0.14), at(0.86, 0.14), at(0.86, 0.4)});
  } else if (icon == Icon::share) {
    // Three joined dots.
    const double d = 0.11;
    for (const QPointF c : {at(0.74, 0.2), at(0.26, 0.5), at(0.74, 0.8)}) p.drawEllipse(c, d * w, d * h);
    // The joining lines start about 0.117 from a dot's centre, just outside its 0.11 radius, so
    // they don't cross the outlines.
    p.drawLine(at(0.36, 0.44), at(0.64, 0.26));
    p.drawLine(at(0.36, 0.56), at(0.64, 0.74));
  } else if (icon == Icon::download || icon == Icon::saveAs) {
    // An arrow into a tray; saving under a name adds a pen stroke.
    p.drawLine(at(0.5, 0.12), at(0.5, 0.62));
    p.drawPolyline(QPolygonF{at(0.3, 0.44), at(0.5, 0.64), at(0.7, 0.44)});
    p.drawPolyline(QPolygonF{at(0.14, 0.66), at(0.14, 0.86), at(0.86, 0.86), at(0.86, 0.66)});
    if (icon == Icon::saveAs) p.drawLine(at(0.7, 0.2), at(0.9, 0.08));
  } else if (icon == Icon::folder) {
    p.drawPolygon(QPolygonF{at(0.1, 0.24), at(0.4, 0.24), at(0.5, 0.36), at(0.9, 0.36), at(0.9, 0.82), at(0.1, 0.82)});
  } else if (icon == Icon::link) {
    // Two chain links.
    p.save();
    // With the origin at the centre and the axes turned, both links can be laid out as level
    // rectangles; they overlap from -0.04 to 0.04 of the width.
    p.translate(at(0.5, 0.5));
    p.rotate(-45);
    p.drawRoundedRect(QRectF(-0.44 * w, -0.14 * h, 0.48 * w, 0.28 * h), 0.14 * w, 0.14 * h);
    p.drawRoundedRect(QRectF(-0.04 * w, -0.14 * h, 0.48 * w, 0.28 * h), 0.14 * w, 0.14 * h);
    p.restore();
  }
  p.restore();
}

void ConversationActionTile::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the one-pixel outline inside the widget and on pixel centres.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient wash(r.topLeft(), r.bottomRight());
  wash.setColorAt(0, withAlpha(s.accent, 0.12));
  wash.setColorAt(1, withAlpha(s.accentViolet, 0.08));
  // The brighter outline is the row's sign of keyboard focus.
  p.setPen(QPen(withAlpha(Qt::white, hasFocus() ? 0.4 : 0.14), 1));
  p.setBrush(wash);
  p.drawRoundedRect(r, 16, 16);

  const QColor content = s.scheme.onSurface;
  const QRectF iconBox(14, (height() - 20) / 2.0, 20, 20);
  paintIcon(p, _icon, iconBox, content);
  QFont f = font();
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(content);
  // Takes off the icon side, the 14 margin and 18 for the chevron: at a width of 240 the label
  // runs from 44 to 208 and the chevron starts at 212.
  const QRectF text(iconBox.right() + 10, 0, width() - iconBox.right() - 10 - 14 - 18, height());
  p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
             fontMetrics().elidedText(_label, Qt::ElideRight, int(text.width())));
  paintGlassIcon(p, GlassIcon::chevronRight, QRectF(width() - 14 - 14, (height() - 14) / 2.0, 14, 14),
                 withAlpha(content, 0.7));
}

void ConversationActionTile::mouseReleaseEvent(QMouseEvent* event) {
  // Acting on release lets the user slide off the row to cancel. The callback is tested because
  // calling an empty std::function throws.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
}

void ConversationActionTile::keyPressEvent(QKeyEvent* event) {
  // With no callback these keys aren't swallowed but go to QWidget like the others.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) && _onTap) {
    _onTap();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix
