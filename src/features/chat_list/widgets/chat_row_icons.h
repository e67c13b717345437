#pragma once

#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "features/chat_list/widgets/chat_list_tile.h"
#include "widgets/avatars/encryption_icon.h"

#include <QColor>
#include <QRectF>

#include <optional>
#include <utility>

class QPainter;

namespace tamrix {

// The small drawn marks of chat rows: the title marks, the encryption badge's lock, the delivery
// state of the own last message and the running-call pill.
void paintRowMark(QPainter& painter, ChatRowMark mark, const QRectF& box, const QColor& color);
void paintMessageStatus(QPainter& painter, MessageDisplayStatus status, const QRectF& box, const QColor& color);
void paintCallPill(QPainter& painter, const QRectF& box, const ActiveGroupCallPillData& pill, const GlassStyle& style);

}  // namespace tamrix

namespace tamrix {

// A divider of the painted menus: 1 px high, 0.6 px thick, indented 48 px and 12 px, white at 8 %.
void paintMenuDivider(QPainter& painter, const QRectF& rowRect);

}  // namespace tamrix
