/*
 * Stacks two placeholder bars in a column, both pushed to the right or the left edge by `mine`;
 * the layout makes them children of this widget, which deletes them.
 */
#include "widgets/glass/message_bubble_skeleton.h"

#include "widgets/glass/skeleton_box.h"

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

}  // namespace tamrix
