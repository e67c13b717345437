#include "services/realtime/websocket_frame.h"

#include "core/errors/app_exception.h"

namespace tamrix {

WebSocketFrame WebSocketFrame::decode(const QString& frame) {
  std::optional<Json> parsed = parseJson(frame.toUtf8());
  if (!parsed) throw AppException(QStringLiteral("FormatException: not JSON"));
  if (!parsed->is_object()) throw AppException(QStringLiteral("FormatException: frame is not a JSON object"));
  WebSocketFrame out;
  const auto typeIt = parsed->find("type");
  if (typeIt != parsed->end() && !typeIt->is_null()) {
    if (!typeIt->is_string()) throw AppException(QStringLiteral("TypeError: type is not a String"));
    out.type = toQString(typeIt->get_ref<const std::string&>());
  }
  out.object = std::move(*parsed);
  return out;
}

Json WebSocketFrame::dataOf(const Json& object) {
  const auto dataIt = object.find("data");
  if (dataIt == object.end() || dataIt->is_null()) return Json::object();
  if (!dataIt->is_object()) throw AppException(QStringLiteral("TypeError: data is not a Map"));
  return *dataIt;
}

}  // namespace tamrix
