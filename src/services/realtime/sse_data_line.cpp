/*
 * Sorts a stream line by its six-character prefix and parses the rest: "data: {}" is an event,
 * "data: [1]" is malformed and "data:{}" is ignored.
 */
#include "services/realtime/sse_data_line.h"

#include <optional>

namespace tamrix {

SseDataLine SseDataLine::read(const QString& line) {
  SseDataLine out;
  if (!line.startsWith(QLatin1String("data: "))) return out;
  std::optional<Json> decoded = parseJson(line.mid(6).toUtf8());
  if (!decoded || !decoded->is_object()) {
    out.kind = Kind::malformed;
    return out;
  }
  out.kind = Kind::event;
  out.event = std::move(*decoded);
  return out;
}

}  // namespace tamrix
