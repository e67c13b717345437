#include "core/json.h"

namespace tamrix {

std::optional<Json> parseJson(const std::string& text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::optional<Json> parseJson(const QByteArray& text) {
  return parseJson(std::string(text.constData(), static_cast<size_t>(text.size())));
}

QByteArray dumpJson(const Json& value) {
  const std::string out = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

QString toQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string toStd(const QString& text) { return text.toStdString(); }

std::optional<QString> jsonString(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return toQString(value.get_ref<const std::string&>());
}

}  // namespace tamrix
