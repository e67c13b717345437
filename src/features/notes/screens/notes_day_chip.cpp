/*
 * Paints a capsule-shaped label at the left of a fixed 36 px strip; setText stores the words,
 * which paintEvent measures and draws.
 */
#include "features/notes/screens/notes_day_chip.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tamrix {

NotesDayChip::NotesDayChip(QWidget* parent) : QWidget(parent) { setFixedHeight(36); }

void NotesDayChip::setText(const QString& text) {
  // The screen sets the text on each sync, so an equal text costs no repaint.
  if (text == _text) return;
  _text = text;
  setAccessibleName(text);
  update();
}

QSize NotesDayChip::sizeHint() const { return {200, 36}; }

void NotesDayChip::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = glassFont(s, 12, 600);
  // 12 px of padding on both sides: a text 100 px wide gets a 124 px box.
  const double w = QFontMetricsF(font).horizontalAdvance(_text) + 24;
  const QRectF box(16, 4, w, 28);
  p.fillPath(roundedPath(box, 14), withAlpha(s.accent, 0.16));
  p.setPen(QPen(withAlpha(s.accent, 0.4), 1));
  p.drawPath(roundedPath(box, 14));
  p.setFont(font);
  p.setPen(s.scheme.onSurface);
  p.drawText(box, Qt::AlignCenter, _text);
}

}  // namespace tamrix
