/*
 * Draws a task card from rectangles measured beforehand and decides no positions of its own beyond
 * the details inside each part. The painter is moved to the card's origin, so the geometry is used
 * unchanged. Its state is saved first and restored last, and the parts in between set the pen,
 * brush and font they need. The text and avatars must come from the same view the geometry was
 * measured with.
 */
#include "features/conversation/widgets/bubbles/task_card_painter.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

const QColor kCyan = FixedColors::accentCyan();

// The strike is set on the painter's current font, so the caller must choose the font first; it
// lasts until the next setFont.
void paintLines(QPainter& p, const QRectF& box, const QStringList& lines, double lineHeight, bool struck) {
  QFont font = p.font();
  font.setStrikeOut(struck);
  p.setFont(font);
  double y = box.top();
  for (const QString& line : lines) {
    p.drawText(QRectF(box.left(), y, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += lineHeight;
  }
}

}  // namespace

void TaskCardPainter::paint(QPainter& p, const QPointF& origin, const TaskCardView& view, const TaskCardGeometry& g,
                            const GlassStyle& style, bool sending, bool busy, const std::vector<QImage>& pictures) {
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  // Multiplied rather than set, so a caller's own opacity still counts: 0.5 while sending gives
  // 0.375.
  p.setOpacity(p.opacity() * (sending ? 0.75 : 1.0));
  const QColor onSurface = style.scheme.onSurface;
  const QColor variant = style.scheme.onSurfaceVariant;

  // The done box.
  const QRectF box = g.doneBox.adjusted(2, 2, -2, -2);
  if (view.done) {
    p.setPen(Qt::NoPen);
    p.setBrush(kCyan);
    p.drawRoundedRect(box, 3, 3);
    QPainterPath tick;
    tick.moveTo(box.left() + box.width() * 0.22, box.center().y());
    tick.lineTo(box.left() + box.width() * 0.43, box.bottom() - box.height() * 0.25);
    tick.lineTo(box.right() - box.width() * 0.2, box.top() + box.height() * 0.28);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Without this the tick's open path would be filled as a closed triangle.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
  } else {
    p.setPen(QPen(variant, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, 3, 3);
  }
  if (busy) {
    p.setPen(QPen(kCyan, 1.5, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree: the arc starts at twelve o'clock and runs 270 degrees
    // clockwise to nine, leaving the upper left quarter open.
    p.drawArc(g.doneBox.adjusted(-3, -3, 3, 3), 90 * 16, -270 * 16);
  }

  p.setFont(TaskCardLayout::titleFont(style));
  p.setPen(onSurface);
  paintLines(p, g.title, g.titleLines, QFontMetricsF(p.font()).lineSpacing(), view.done);
  if (!g.descriptionLines.isEmpty()) {
    p.setFont(TaskCardLayout::descriptionFont(style));
    QColor faint = onSurface;
    faint.setAlphaF(0.85);
    p.setPen(faint);
    paintLines(p, g.description, g.descriptionLines, QFontMetricsF(p.font()).height() * 1.3, view.done);
  }
  p.setFont(TaskCardLayout::infoFont(style));
  p.setPen(variant);
  for (const auto& [rect, text] : g.infoLines) p.drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, text);

  // Letter avatars of the assignees.
  for (size_t i = 0; i < g.avatars.size() && i < view.avatars.size(); ++i) {
    const QRectF a = g.avatars[i];
    if (i < pictures.size() && !pictures[i].isNull()) {
      QPainterPath circle;
      circle.addEllipse(a);
      // The inner save and restore confine the round clip to this picture; otherwise the later
      // avatars and the menu dots would be cut away.
      p.save();
      p.setClipPath(circle);
      p.drawImage(a, pictures[i]);
      p.restore();
      continue;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(style.scheme.primaryContainer);
    p.drawEllipse(a);
    const QString name = view.avatars[i].name.trimmed();
    QFont letter = TaskCardLayout::infoFont(style);
    letter.setPixelSize(10);
    letter.setBold(true);
    p.setFont(letter);
    p.setPen(style.scheme.onPrimaryContainer);
    p.drawText(a, Qt::AlignCenter, name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
  }

  // The three-dot menu button.
  p.setPen(Qt::NoPen);
  p.setBrush(variant);
  const QPointF c = g.menuButton.center();
  for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x() + i * 5.0, c.y()), 1.7, 1.7);
  p.restore();
}

}  // namespace tamrix
