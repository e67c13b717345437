/*
 * Paints one wide button in layers: shadow, gradient, moving light band, outline, icons, title and
 * focus ring. The band's place is read from the sweep function during each paint, so the tile
 * keeps no animation state and needs a repaint from outside for the band to move.
 */
#include "features/notes/screens/notes_picker_tile.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tamrix {

NotesPickerTile::NotesPickerTile(const QString& title, std::function<double()> sweep, QWidget* parent)
    : QAbstractButton(parent), _sweep(std::move(sweep)) {
  setText(title);
  setAccessibleName(title);
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  GlassKeyActivation::install(this);
}

void NotesPickerTile::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The 1 px inset leaves room for the outline, which would otherwise be cut at the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const QPainterPath shape = roundedPath(box, 16);
  paintShadows(p, box, 16, {{withAlpha(FixedColors::accentCyan(), 0.08), {0, 4}, 10}});
  p.fillPath(shape, horizontalGradient(box, withAlpha(FixedColors::accentCyan(), 0.12),
                                       withAlpha(FixedColors::accentViolet(), 0.08)));
  if (_sweep) {
    // The light band: a faint diagonal highlight at the sweep's place.
    const double t = _sweep();
    // For a sweep from 0 to 1 on a box 300 px wide, x goes from 90 px left of the box to 90 px
    // right of it, so the band enters and leaves out of sight. Its end colours are fully
    // transparent, which leaves the rest of the tile unchanged.
    const double x = box.left() - box.width() * 0.3 + t * box.width() * 1.6;
    QLinearGradient band(QPointF(x - 60, box.top()), QPointF(x + 60, box.bottom()));
    band.setColorAt(0, withAlpha(Qt::white, 0));
    band.setColorAt(0.5, withAlpha(Qt::white, s.dark ? 0.07 : 0.18));
    band.setColorAt(1, withAlpha(Qt::white, 0));
    p.fillPath(shape, band);
  }
  p.setPen(QPen(withAlpha(Qt::white, s.dark ? 0.12 : 0.5), 1));
  p.drawPath(shape);
  paintGlassIcon(p, GlassIcon::chatBubble, QRectF(box.left() + 14, box.center().y() - 10, 20, 20), s.accent);
  paintGlassIcon(p, GlassIcon::forward, QRectF(box.right() - 30, box.center().y() - 8, 16, 16),
                 s.scheme.onSurfaceVariant);
  const QFont font = glassFont(s, 14, 600);
  p.setFont(font);
  p.setPen(s.scheme.onSurface);
  // 46 px clears the left icon (14 + 20) with a 12 px gap; 40 px clears the arrow, which starts 30
  // px from the right edge, with a 10 px gap.
  const QRectF text(box.left() + 46, box.top(), box.width() - 46 - 40, box.height());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(font).elidedText(this->text(), Qt::ElideRight, text.width()));
  GlassFocusRing::paintFor(p, this, box, 16);
}

}  // namespace tamrix
