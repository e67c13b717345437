#pragma once

#include "features/chat/presentation/controllers/task_card_view.h"
#include "widgets/bubbles/task_card_layout.h"

class QPainter;

namespace tamrix {

struct GlassStyle;

// Draws a measured task card at `origin`: the done box (cyan and ticked when done), the title and
// description struck through when done, the info lines, letter avatars and the three-dot menu
// button; the whole card at 75 % while its message is sending.
class TaskCardPainter {
public:
  static void paint(QPainter& painter, const QPointF& origin, const TaskCardView& view,
                    const TaskCardGeometry& geometry, const GlassStyle& style, bool sending, bool busy);
};

}  // namespace tamrix
