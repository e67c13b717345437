#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamrix {

// The QUIC realtime stream's framing: one compact JSON event a line, each ending in a line feed.
// Bytes are kept until a whole line is there, so a character split across two reads is only
// decoded once both halves arrived.
class RealtimeLineDecoder {
public:
  struct Line {
    QString type;  // never empty
    Json object;   // the whole line
  };

  void append(const QByteArray& chunk) { _buffer += chunk; }
  void clear() { _buffer.clear(); }
  // The bytes not yet cut into lines.
  qsizetype bufferedSize() const { return _buffer.size(); }

  // The next line that names an event type, or nullopt when no whole line is left. Blank lines,
  // lines that are no JSON object and lines without a non-empty `type` text are passed over.
  // A line that is not UTF-8 or not JSON is consumed and throws `AppException`
  // ("FormatException: Unexpected extension byte" / "FormatException: Unexpected character").
  std::optional<Line> next();

  // What listeners of an event receive: its `data` map when the line has one, else the whole
  // line. A `data` that is no map throws `AppException` ("TypeError: data is not a Map").
  static Json payloadOf(const Json& line);

private:
  QByteArray _buffer;
};

}  // namespace tamrix
