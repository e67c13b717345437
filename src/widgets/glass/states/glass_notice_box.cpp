/*
 * Lays out and paints a tinted box with an icon at the left and text beside it. The constructor
 * puts the texts into a layout whose left margin keeps the icon's place free, and `paintEvent()`
 * draws the fill, the border and the icon beneath those child widgets. Both work out the padding
 * and the icon size from the kind on their own, so these numbers must be changed in both places.
 */
#include "widgets/glass/states/glass_notice_box.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

GlassNoticeBox::GlassNoticeBox(Kind kind, GlassIcon icon, const QString& title, const QString& subtitle,
                               std::optional<QColor> color, QWidget* parent)
    : QWidget(parent), _kind(kind), _icon(icon), _color(std::move(color)) {
  const bool warning = kind == Kind::warning;
  const int pad = warning ? 12 : 16;
  const int iconSize = warning ? 22 : 24;
  auto* row = new QHBoxLayout(this);
  // The left margin is padding, icon and a 12 px gap: 12 + 22 + 12 = 46 for a warning, 16 + 24 +
  // 12 = 52 for info.
  row->setContentsMargins(pad + iconSize + 12, pad, pad, pad);
  row->setSpacing(0);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto onSurface = [](const GlassStyle& s) { return s.scheme.onSurface; };
  auto* titleText = new GlassText(title, warning ? 13 : 14, warning ? 400 : 600, onSurface);
  column->addWidget(titleText);
  // A warning shows no subtitle, even when one is given.
  if (!warning && !subtitle.isEmpty()) {
    column->addWidget(new GlassText(subtitle, 12, 400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  }
  row->addLayout(column, 1);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

// The accent is looked up at each call and not stored, so a box without its own colour takes it
// from the style in force when it paints.
QColor GlassNoticeBox::color() const { return _color.value_or(glassStyleOf(this).accent); }

void GlassNoticeBox::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  const bool warning = _kind == Kind::warning;
  const QColor c = color();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the middle of the 1 px pen on pixel centres, which keeps the border
  // sharp and inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  double a0, a1;
  if (warning) {
    a0 = s.dark ? 0.15 : 0.10;
    a1 = s.dark ? 0.08 : 0.05;
  } else {
    a0 = s.dark ? 0.12 : 0.08;
    a1 = s.dark ? 0.06 : 0.03;
  }
  const QPainterPath path = roundedPath(r, 12);
  p.fillPath(path, horizontalGradient(r, withAlpha(c, a0), withAlpha(c, a1)));
  p.setPen(QPen(withAlpha(c, warning ? 0.35 : 0.25), 1));
  p.drawPath(path);
  const int pad = warning ? 12 : 16;
  const int iconSize = warning ? 22 : 24;
  paintGlassIcon(p, _icon, QRectF(pad, (height() - iconSize) / 2.0, iconSize, iconSize), c);
}

}  // namespace tamrix
