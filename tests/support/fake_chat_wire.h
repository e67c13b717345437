#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QDateTime>
#include <QString>

#include <set>
#include <string>

// What the loopback chat endpoints read and write alike: their error answers, times and the
// fields of a stored message the server owns.
namespace tamrix::testing::chatwire {

inline FakeResponse error(int status, const char* detail) {
  return FakeResponse::json(Json{{"detail", detail}}, status);
}

inline QString isoNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

inline QDateTime timeOf(const Json& message) {
  return QDateTime::fromString(toQString(message.value("created_at", std::string())), Qt::ISODateWithMs);
}

inline QString uuidOf(const Json& message) { return toQString(message.value("uuid", std::string())); }

inline bool isTrue(const Json& value) { return value.is_boolean() && value.get<bool>(); }

inline int intQuery(const RecordedRequest& request, const char* key, int fallback) {
  bool ok = false;
  const int value = request.query.queryItemValue(QString::fromLatin1(key)).toInt(&ok);
  return ok && value >= 0 ? value : fallback;
}

// Server-owned fields of a stored message; a posted body cannot overwrite them.
inline const std::set<std::string>& reservedKeys() {
  static const std::set<std::string> keys{"id",          "uuid",       "chat_id",   "sender_id", "sender_slot_id",
                                          "sender_name", "created_at", "reactions", "edited"};
  return keys;
}

}  // namespace tamrix::testing::chatwire
