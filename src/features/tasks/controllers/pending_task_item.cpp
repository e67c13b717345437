/*
 * Converts a queued creation to JSON and back, checking the kind of each value before it is used.
 * Reading stops with an exception at the first bad value, so a caller gets either a complete item
 * or none. Only the retry count and last error may be absent; they then take their defaults.
 */
#include "features/tasks/controllers/pending_task_item.h"

#include "core/errors/app_exception.h"

#include <QRegularExpression>

namespace tamrix {
namespace {

QString requiredText(const Json& json, const char* key) {
  // A missing key becomes null here and so fails the same test as a value of the wrong kind.
  const Json value = json.value(key, Json());
  if (!value.is_string()) throw AppException(QStringLiteral("%1 is not a text").arg(QLatin1String(key)));
  return toQString(value.get<std::string>());
}

// Written with microseconds by other builds: Qt reads milliseconds, so the digits past the third
// are dropped before parsing.
QDateTime parseStamp(const QString& text) {
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (parsed.isValid()) return parsed;
  // Only a fraction of four or more digits matches: "09:07:00.123456Z" becomes "09:07:00.123Z",
  // with the zone suffix left in place. Text that still cannot be read gives an invalid time,
  // which fromJson rejects.
  static const QRegularExpression longFraction(QStringLiteral("(\\.\\d{3})\\d+"));
  QString trimmed = text;
  trimmed.replace(longFraction, QStringLiteral("\\1"));
  return QDateTime::fromString(trimmed, Qt::ISODateWithMs);
}

}  // namespace

Json PendingTaskItem::toJson() const {
  Json json = Json::object();
  json["id"] = toStd(id);
  json["endpoint"] = toStd(endpoint);
  json["payload"] = payload;
  // A UTC time is converted first, so 09:07 UTC is written as 12:07 on a machine at UTC+3. With no
  // zone in the text, parsing takes it as local time again.
  json["createdAt"] = toStd(createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  json["retryCount"] = retryCount;
  json["lastError"] = lastError ? Json(toStd(*lastError)) : Json();
  return json;
}

PendingTaskItem PendingTaskItem::fromJson(const Json& json) {
  if (!json.is_object()) throw AppException(QStringLiteral("item is not an object"));
  PendingTaskItem item;
  item.id = requiredText(json, "id");
  item.endpoint = requiredText(json, "endpoint");
  const Json payload = json.value("payload", Json());
  if (!payload.is_object()) throw AppException(QStringLiteral("payload is not an object"));
  item.payload = payload;
  item.createdAt = parseStamp(requiredText(json, "createdAt"));
  if (!item.createdAt.isValid()) throw AppException(QStringLiteral("createdAt is not an ISO-8601 time"));
  const Json retries = json.value("retryCount", Json());
  // Missing and null both mean no retries yet, while "2" and 2.0 are refused.
  if (!retries.is_null() && !retries.is_number_integer())
    throw AppException(QStringLiteral("retryCount is not an integer"));
  item.retryCount = retries.is_null() ? 0 : retries.get<int>();
  const Json error = json.value("lastError", Json());
  if (!error.is_null()) {
    if (!error.is_string()) throw AppException(QStringLiteral("lastError is not a text"));
    item.lastError = toQString(error.get<std::string>());
  }
  return item;
}

}  // namespace tamrix
