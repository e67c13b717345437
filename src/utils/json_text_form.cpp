#include "utils/json_text_form.h"

namespace tamrix {

std::optional<QString> jsonTextForm(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return std::nullopt;
    case Json::value_t::string:
      return toQString(value.get_ref<const std::string&>());
    // Whole numbers are read this way for every id of every message a page maps: written by
    // QString's own digits, as JSON writes them, rather than through the JSON writer's stream.
    case Json::value_t::number_integer:
      return QString::number(value.get<int64_t>());
    case Json::value_t::number_unsigned:
      return QString::number(value.get<uint64_t>());
    case Json::value_t::boolean:
      return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    default:
      return QString::fromUtf8(dumpJson(value));
  }
}

QString jsonTextOrEmpty(const Json& value) { return jsonTextForm(value).value_or(QString()); }

}  // namespace tamrix
