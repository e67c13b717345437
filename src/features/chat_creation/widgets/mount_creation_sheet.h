#pragma once

#include "design/glass_icons.h"

#include <QString>

class QWidget;

namespace tamrix {

class GlassBottomSheet;
class SheetActionFooter;

// The creation sheets share one frame: the content in a bottom sheet with the footer under it,
// padded 16 by 8, opening at 0.62 of the window and dragged down to 0.35 at the least, filling
// the host edge to edge. Only the icon, the title and how high the sheet may grow differ.
GlassBottomSheet* mountCreationSheet(QWidget* host, QWidget* content, SheetActionFooter* footer, GlassIcon icon,
                                     QString title, double maxSize);

}  // namespace tamrix
