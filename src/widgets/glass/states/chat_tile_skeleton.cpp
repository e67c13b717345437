/*
 * Lays out four placeholder boxes in a row: radius 24 turns the 48 px box into a circle, and the
 * preview bar, given width 0, fills the column that stretch 1 widens to the space left.
 */
#include "widgets/glass/states/chat_tile_skeleton.h"

#include "widgets/glass/states/skeleton_box.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

ChatTileSkeleton::ChatTileSkeleton(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(12);
  row->addWidget(new SkeletonBox(48, 48, 24), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  column->addWidget(new SkeletonBox(140, 14, 6), 0, Qt::AlignLeft);
  column->addWidget(new SkeletonBox(0, 12, 6));
  row->addLayout(column, 1);
  row->addWidget(new SkeletonBox(36, 12, 6), 0, Qt::AlignVCenter);
}

}  // namespace tamrix
