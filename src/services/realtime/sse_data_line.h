#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

// One line of the notification event stream as this client reads it: a "data: " line carries a
// JSON object event; comments (":" keep-alives), event names, ids, retry hints and "data:"
// without the space carry nothing for it.
struct SseDataLine {
  enum class Kind { ignored, malformed, event };

  Kind kind = Kind::ignored;
  Json event;  // the object of an `event` line

  static SseDataLine read(const QString& line);
};

}  // namespace tamrix
