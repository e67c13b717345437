/*
 * Shows the same pair of bars in two ways: as child widgets in a layout, or painted without
 * widgets into a given row. Margins, sizes and radius are written out in both, so a change to one
 * must be repeated in the other.
 */
#include "widgets/glass/states/message_bubble_skeleton.h"

#include "design/glass_style.h"
#include "widgets/glass/states/skeleton_box.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

MessageBubbleSkeleton::MessageBubbleSkeleton(bool mine, QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 6, 16, 6);
  column->setSpacing(6);
  const Qt::Alignment side = mine ? Qt::AlignRight : Qt::AlignLeft;
  column->addWidget(new SkeletonBox(220, 14, 6), 0, side);
  column->addWidget(new SkeletonBox(160, 14, 6), 0, side);
}

void MessageBubbleSkeleton::paint(QPainter& painter, const QRectF& row, bool mine, const GlassStyle& style) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(style.tokens.glassBorder, 1));
  painter.setBrush(style.tokens.glassFill);
  const double top = row.top() + 6;
  // The second bar starts 20 lower: 14 for the first bar and 6 for the gap, as in the layout.
  for (const auto& [width, y] : {std::pair{220.0, top}, std::pair{160.0, top + 20}}) {
    const double left = mine ? row.right() - 16 - width : row.left() + 16;
    painter.drawRoundedRect(QRectF(left, y, width, 14), 6, 6);
  }
  painter.restore();
}

}  // namespace tamrix
