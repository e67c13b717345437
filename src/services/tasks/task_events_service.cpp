/*
 * Reduces a realtime payload to a type and a task id and emits them as `arrived`; a payload
 * without a readable id is dropped silently.
 */
#include "services/tasks/task_events_service.h"

#include <cmath>
#include <limits>

namespace tamrix {

std::optional<int64_t> TaskEventsService::readTaskId(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) {
    // A larger unsigned value would not fit the signed result.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    return value.get<int64_t>();
  }
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    // The bound lies just under 2^63, so the cast cannot overflow; 7.9 gives 7.
    if (!std::isfinite(d) || std::abs(d) >= 9.2e18) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  // Any other value by its text form: only a plain decimal integer counts.
  const QString text = value.is_string() ? toQString(value.get<std::string>()) : toQString(value.dump());
  bool ok = false;
  const qlonglong parsed = text.toLongLong(&ok, 10);
  // `toLongLong` ignores surrounding blanks, so the comparison rejects " 42".
  if (!ok || text.trimmed() != text) return std::nullopt;
  return parsed;
}

void TaskEventsService::publish(const QString& type, const Json& payload) {
  if (!payload.is_object()) return;
  std::optional<int64_t> id = readTaskId(payload.value("taskId", Json()));
  // Also tried when "taskId" is present but unreadable.
  if (!id) id = readTaskId(payload.value("task_id", Json()));
  if (!id) return;
  Q_EMIT arrived(TaskEvent{type, *id});
}

}  // namespace tamrix
