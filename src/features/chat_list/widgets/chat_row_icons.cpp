/*
 * Stateless painters draw the small marks of chat rows and menus straight from vector shapes,
 * scaled or placed by the box they are given. Each one saves the painter and restores it before
 * returning, so callers keep their own pen, brush and hints. Colours come from the caller, the
 * style or fixed tokens, depending on the mark.
 */
#include "features/chat_list/widgets/chat_row_icons.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

// Vertical offsets are fractions of the width too, so the shapes keep their proportions only in a
// square box. A 16 px box leaves 11 px after the inset, which also gives the 1.5 px strokes room.
void paintRowMark(QPainter& p, ChatRowMark mark, const QRectF& box, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF b = box.adjusted(2.5, 2.5, -2.5, -2.5);
  const double w = b.width();
  p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (mark) {
    case ChatRowMark::pin: {
      p.setBrush(c);
      QPolygonF head{{b.left() + w * 0.3, b.top()},
                     {b.left() + w * 0.7, b.top()},
                     {b.left() + w * 0.65, b.top() + w * 0.45},
                     {b.left() + w * 0.85, b.top() + w * 0.62},
                     {b.left() + w * 0.15, b.top() + w * 0.62},
                     {b.left() + w * 0.35, b.top() + w * 0.45}};
      p.drawPolygon(head);
      // The needle starts at 0.62 of the width, exactly where the filled head ends.
      p.drawLine(QPointF(b.center().x(), b.top() + w * 0.62), QPointF(b.center().x(), b.bottom()));
      break;
    }
    case ChatRowMark::muted: {
      QPainterPath bell;
      bell.moveTo(b.left() + w * 0.15, b.top() + w * 0.75);
      bell.lineTo(b.left() + w * 0.25, b.top() + w * 0.6);
      bell.lineTo(b.left() + w * 0.25, b.top() + w * 0.4);
      // Qt counts angles counter-clockwise from three o'clock: starting at 180 and sweeping -180
      // goes from the left side over the top to the right, forming the dome. A positive sweep
      // would bulge downwards.
      bell.arcTo(b.left() + w * 0.25, b.top() + w * 0.1, w * 0.5, w * 0.5, 180, -180);
      bell.lineTo(b.left() + w * 0.75, b.top() + w * 0.6);
      bell.lineTo(b.left() + w * 0.85, b.top() + w * 0.75);
      bell.closeSubpath();
      p.drawPath(bell);
      p.drawLine(QPointF(b.left() + w * 0.4, b.bottom() - w * 0.1), QPointF(b.left() + w * 0.6, b.bottom() - w * 0.1));
      // The slash across the bell is what says muted.
      p.drawLine(b.topLeft(), b.bottomRight());
      break;
    }
    case ChatRowMark::archived: {
      p.drawRect(QRectF(b.left(), b.top() + w * 0.1, w, w * 0.25));
      p.drawRect(QRectF(b.left() + w * 0.08, b.top() + w * 0.35, w * 0.84, w * 0.55));
      p.drawLine(QPointF(b.left() + w * 0.38, b.top() + w * 0.55), QPointF(b.left() + w * 0.62, b.top() + w * 0.55));
      break;
    }
  }
  p.restore();
}

void paintMessageStatus(QPainter& p, MessageDisplayStatus status, const QRectF& box, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // Read is told apart from delivered by its colour, the cyan of the bubble's read mark: in the
  // row's colour the two double ticks read alike.
  const QColor colour = status == MessageDisplayStatus::read ? FixedColors::accentCyan() : c;
  p.setPen(QPen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF b = box.adjusted(1, 2, -1, -2);
  // `dx` shifts the whole tick. In a 16 px box the inner width is 14, so the pair at -1.5 and 2.5
  // spans -1.5 to 9 and 2.5 to 13: two ticks 4 px apart that overlap.
  auto tick = [&](double dx) {
    p.drawPolyline(QPolygonF{{b.left() + dx, b.center().y()},
                             {b.left() + dx + b.width() * 0.3, b.bottom()},
                             {b.left() + dx + b.width() * 0.75, b.top()}});
  };
  switch (status) {
    case MessageDisplayStatus::sending:
      p.drawEllipse(b.center(), b.height() / 2, b.height() / 2);
      p.drawLine(b.center(), b.center() - QPointF(0, b.height() * 0.35));
      break;
    case MessageDisplayStatus::sent:
      tick(0);
      break;
    case MessageDisplayStatus::delivered:
    case MessageDisplayStatus::read:
      tick(-1.5);
      tick(2.5);
      break;
    case MessageDisplayStatus::failed:
      // A failure ignores the caller's colour and uses the full box, not the inset one.
      paintGlassIcon(p, GlassIcon::errorOutline, box, FixedHues::redAccent());
      break;
  }
  p.restore();
}

void paintCallPill(QPainter& p, const QRectF& box, const ActiveGroupCallPillData& pill, const GlassStyle& s) {
  // Returns before `save`, so the painter's state stack stays balanced.
  if (box.isEmpty()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor cyan = FixedColors::accentCyan();
  p.setPen(QPen(withAlpha(cyan, 0.28), 1));
  p.setBrush(horizontalGradient(box, withAlpha(cyan, 0.18), withAlpha(FixedColors::accentViolet(), 0.14)));
  p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
  const QRectF inner = box.adjusted(10, 2, -10, -2);
  const QRectF icon(inner.left(), inner.center().y() - 7, 14, 14);
  if (pill.video) {
    // The camera is a 9 × 7 body and a triangle narrowing towards it, both centred in the 14 px
    // icon square.
    p.setPen(Qt::NoPen);
    p.setBrush(cyan);
    p.drawRoundedRect(QRectF(icon.left(), icon.top() + 3.5, 9, 7), 1.5, 1.5);
    p.drawPolygon(QPolygonF{
        {icon.left() + 9.5, icon.center().y()}, {icon.right(), icon.top() + 3.5}, {icon.right(), icon.bottom() - 3.5}});
  } else {
    paintGlassIcon(p, GlassIcon::phone, icon, cyan);
  }
  const QFont action = glassFont(s, 12, 800);
  const QString join = QStringLiteral("Присоединиться");
  // The action text is measured first because it is drawn whole at the right edge, while the label
  // gets what is left. With a 260 px box and a 110 px action, the label starts at 32 and has 250 -
  // 110 - 8 - 32 = 100 px.
  const double joinW = QFontMetricsF(action).horizontalAdvance(join);
  const QFont label = glassFont(s, 12, 700);
  const double labelLeft = inner.left() + 14 + 8;
  // Clamped at zero, since in a narrow pill the action and margins can exceed the room.
  const double labelW = std::max(0.0, inner.right() - joinW - 8 - labelLeft);
  p.setFont(label);
  p.setPen(s.scheme.onSurface);
  p.drawText(QRectF(labelLeft, inner.top(), labelW, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(label).elidedText(pill.label, Qt::ElideRight, labelW));
  p.setFont(action);
  p.setPen(s.scheme.primary);
  p.drawText(QRectF(inner.right() - joinW, inner.top(), joinW, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
             join);
  p.restore();
}

}  // namespace tamrix

namespace tamrix {

void paintMenuDivider(QPainter& p, const QRectF& row) {
  p.save();
  p.setPen(QPen(withAlpha(Qt::white, 0.08), 0.6));
  // Half a pixel below the row is the middle of the 1 px gap that the menu's layout leaves between
  // rows.
  const double y = row.bottom() + 0.5;
  p.drawLine(QPointF(row.left() + 48, y), QPointF(row.right() - 12, y));
  p.restore();
}

}  // namespace tamrix
