/*
 * Lays out a 44 px box, which radius 22 turns into a circle, beside two fixed-width bars; the
 * column's stretch takes the rest of the row, so the bars stay next to the circle.
 */
#include "widgets/glass/states/contact_tile_skeleton.h"

#include "widgets/glass/states/skeleton_box.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

ContactTileSkeleton::ContactTileSkeleton(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(12);
  row->addWidget(new SkeletonBox(44, 44, 22), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setSpacing(6);
  column->addWidget(new SkeletonBox(160, 14, 6), 0, Qt::AlignLeft);
  column->addWidget(new SkeletonBox(100, 11, 6), 0, Qt::AlignLeft);
  row->addLayout(column, 1);
}

}  // namespace tamrix
