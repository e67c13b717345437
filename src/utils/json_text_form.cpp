#include "utils/json_text_form.h"

namespace tamrix {

std::optional<QString> jsonTextForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return toQString(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

QString jsonTextOrEmpty(const Json& value) { return jsonTextForm(value).value_or(QString()); }

}  // namespace tamrix
