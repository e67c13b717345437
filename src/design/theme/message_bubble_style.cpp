/*
 * Names a bubble style by its type and enumerator; a value outside the four enumerators falls past
 * the switch and gives a null string.
 */
#include "design/theme/message_bubble_style.h"

namespace tamrix {

QString toString(MessageBubbleStyle style) {
  switch (style) {
    case MessageBubbleStyle::classic:
      return QStringLiteral("MessageBubbleStyle.classic");
    case MessageBubbleStyle::modern:
      return QStringLiteral("MessageBubbleStyle.modern");
    case MessageBubbleStyle::bubble:
      return QStringLiteral("MessageBubbleStyle.bubble");
    case MessageBubbleStyle::minimal:
      return QStringLiteral("MessageBubbleStyle.minimal");
  }
  return {};
}

}  // namespace tamrix
