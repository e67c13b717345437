#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// The glyphs of the call screens that the kit's icon set does not have, drawn as strokes in a
// 24-unit box scaled to `box`.
enum class CallIcon {
  mic,
  micOff,
  videocam,
  videocamOff,
  switchCamera,
  volumeUp,
  hearing,
  bluetooth,
  headphones,
  voiceSettings,
  callEnd,
  call,
  message,
  arrowDown,
  close,
  add,
  star,
  starOutline,
  shield,
  lock,
  warning,
  hourglass,
  bolt,
  equalizer,
  personOutline,
  personRemove
};

void paintCallIcon(QPainter& painter, CallIcon icon, const QRectF& box, const QColor& color);

}  // namespace tamrix
