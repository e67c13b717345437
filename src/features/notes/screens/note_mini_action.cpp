/*
 * Paints a round icon button from the bottom up: a faint disc while it is pressed or under the
 * mouse, then the icon, then the focus ring.
 */
#include "features/notes/screens/note_mini_action.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>

namespace tamrix {

NoteMiniAction::NoteMiniAction(GlassIcon icon, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
  setFixedSize(kSide, kSide);
  setCursor(Qt::PointingHandCursor);
  if (!tooltip.isEmpty()) setToolTip(tooltip);
  setAccessibleName(tooltip);
  GlassKeyActivation::install(this);
}

void NoteMiniAction::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (isDown() || underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.onSurface, 0.08));
    p.drawEllipse(QRectF(rect()));
  }
  const double icon = 15;
  // In the fixed side of 22 this leaves (22 - 15) / 2 = 3.5 px on each side of the icon.
  paintGlassIcon(p, _icon, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), s.scheme.onSurfaceVariant);
  // A radius of half the height, 11, makes the ring a circle around the disc.
  GlassFocusRing::paintFor(p, this, QRectF(rect()), height() / 2.0);
}

}  // namespace tamrix
