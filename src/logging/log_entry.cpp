/*
 * Converts log entries to JSON and back. Writing leaves out unset optional fields; reading refuses
 * the whole entry on a malformed field, but takes an absent or null optional field as unset.
 */
#include "logging/log_entry.h"

namespace tamrix {

QString LogEntry::formatTimestamp(const QDateTime& time) {
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json LogEntry::toJson() const {
  Json json = Json::object();
  json["timestamp"] = toStd(formatTimestamp(timestamp));
  json["level"] = toStd(logLevelName(level));
  json["message"] = toStd(message);
  if (error) json["error"] = toStd(*error);
  if (stackTrace) json["stack_trace"] = toStd(*stackTrace);
  if (extra) json["extra"] = *extra;
  return json;
}

std::optional<LogEntry> LogEntry::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::optional<QString> {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    return toQString(it->get<std::string>());
  };
  // A wrong type clears `ok`, which both calls share, so one check after them rejects the entry.
  // Once it is false the string is not extracted, since get<std::string>() throws on another type.
  auto optionalText = [&](const char* key, bool& ok) -> std::optional<QString> {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) ok = false;
    return ok ? std::optional<QString>(toQString(it->get<std::string>())) : std::nullopt;
  };
  const auto timestamp = text("timestamp");
  const auto level = text("level");
  const auto message = text("message");
  if (!timestamp || !level || !message) return std::nullopt;
  LogEntry entry;
  // Text without a zone offset is read as local time, which matches what formatTimestamp writes.
  entry.timestamp = QDateTime::fromString(*timestamp, Qt::ISODateWithMs);
  if (!entry.timestamp.isValid()) return std::nullopt;
  // An unknown level name does not reject the entry; it becomes info.
  entry.level = logLevelFromName(*level);
  entry.message = *message;
  bool ok = true;
  entry.error = optionalText("error", ok);
  entry.stackTrace = optionalText("stack_trace", ok);
  if (!ok) return std::nullopt;
  if (auto it = json.find("extra"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    entry.extra = *it;
  }
  return entry;
}

}  // namespace tamrix
