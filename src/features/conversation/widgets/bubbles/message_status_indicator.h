#pragma once

#include "features/chat/domain/entities/message_display_status.h"

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// The moving parts of a status icon at one frame.
struct StatusIndicatorFrame {
  // 0..1 of the spinner's turn.
  double spin = 0;
  // 0..1 of the read colour run from grey to cyan (1 once it has run).
  double readColor = 1;
};

// The delivery-status icon of an own message, for the bubble footer and the chat-list row:
// spinner, check, double check, the read double check turning cyan, or the error outline (with
// "Повторить" when a retry is offered). Painted without a widget; the caller's ticker gives the
// animation phases.
class MessageStatusIndicator {
public:
  static void paint(QPainter& painter, const QRectF& box, MessageDisplayStatus status, const QColor& color,
                    const QColor& errorColor, const StatusIndicatorFrame& frame = StatusIndicatorFrame());
  static void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, double spin);
  // The read mark's colour `t` of the way from grey #9E9E9E to cyan #00D9FF (ease-in-out).
  static QColor readColorAt(double t);
};

}  // namespace tamrix
