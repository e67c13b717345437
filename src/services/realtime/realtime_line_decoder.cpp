/*
 * Buffers raw bytes, cuts them at line feeds and turns whole lines into JSON events, from which
 * the payload for listeners is then picked.
 */
#include "services/realtime/realtime_line_decoder.h"

#include "core/errors/app_exception.h"

#include <QStringDecoder>

namespace tamrix {

std::optional<RealtimeLineDecoder::Line> RealtimeLineDecoder::next() {
  qsizetype lf;
  while ((lf = _buffer.indexOf('\n')) >= 0) {
    const QByteArray raw = _buffer.left(lf).trimmed();
    // The line leaves the buffer before it is checked, so after a throw the next call goes on with
    // the following line.
    _buffer.remove(0, lf + 1);
    if (raw.isEmpty()) continue;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(decoder.decode(raw));
    if (decoder.hasError()) throw AppException(QStringLiteral("FormatException: Unexpected extension byte"));
    std::optional<Json> parsed = parseJson(raw);
    if (!parsed) throw AppException(QStringLiteral("FormatException: Unexpected character"));
    if (!parsed->is_object()) continue;
    const auto typeIt = parsed->find("type");
    if (typeIt == parsed->end() || !typeIt->is_string() || typeIt->get_ref<const std::string&>().empty()) continue;
    Line line;
    line.type = toQString(typeIt->get_ref<const std::string&>());
    line.object = std::move(*parsed);
    return line;
  }
  return std::nullopt;
}

Json RealtimeLineDecoder::payloadOf(const Json& line) {
  const auto dataIt = line.find("data");
  // For {"type":"x","data":{"a":1}} the result is {"a":1}. A null `data` throws too, since it is
  // present but no object.
  if (dataIt == line.end()) return line;
  if (!dataIt->is_object()) throw AppException(QStringLiteral("TypeError: data is not a Map"));
  return *dataIt;
}

}  // namespace tamrix
