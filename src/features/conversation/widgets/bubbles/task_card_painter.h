#pragma once

#include "features/conversation/widgets/bubbles/task_card_layout.h"
#include "features/tasks/controllers/task_card_view.h"

#include <QImage>

#include <vector>

class QPainter;

namespace tamrix {

struct GlassStyle;

// Draws a measured task card at `origin`: the done box (cyan and ticked when done), the title and
// description struck through when done, the info lines, letter avatars and the three-dot menu
// button; the whole card at 75 % while its message is sending.
class TaskCardPainter {
public:
  // `pictures` holds the assignees' avatars in order; a null picture draws the name's letter.
  static void paint(QPainter& painter, const QPointF& origin, const TaskCardView& view,
                    const TaskCardGeometry& geometry, const GlassStyle& style, bool sending, bool busy,
                    const std::vector<QImage>& pictures = {});
};

}  // namespace tamrix
