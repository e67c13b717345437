#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// One text frame of the realtime WebSocket: a JSON object with an optional `type` text and an
// optional `data` map.
struct WebSocketFrame {
  std::optional<QString> type;  // none when the frame has no type or a null one
  Json object;

  // Throws `AppException` for a frame that is not JSON ("FormatException: not JSON"), not an
  // object ("FormatException: frame is not a JSON object") or whose type is no text
  // ("TypeError: type is not a String").
  static WebSocketFrame decode(const QString& frame);
  // The frame's `data` map; an empty map when there is none or it is null. Any other `data`
  // throws `AppException` ("TypeError: data is not a Map").
  static Json dataOf(const Json& object);
};

}  // namespace tamrix
