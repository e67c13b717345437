#pragma once

#include "core/json.h"
#include "logging/logger.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// One diagnostic entry of the remote log, as queued, buffered to disk and uploaded.
struct LogEntry {
  QDateTime timestamp;  // when it was made
  LogLevel level = LogLevel::info;
  QString message;
  std::optional<QString> error;
  std::optional<QString> stackTrace;
  std::optional<Json> extra;  // an object when set

  // {timestamp, level, message, error?, stack_trace?, extra?} in this order.
  Json toJson() const;
  // Nullopt when a field has the wrong type or the timestamp is not ISO-8601.
  static std::optional<LogEntry> fromJson(const Json& json);

  // ISO-8601 local time without zone offset, to the millisecond: "2024-03-01T14:05:09.120".
  static QString formatTimestamp(const QDateTime& time);
};

}  // namespace tamrix
