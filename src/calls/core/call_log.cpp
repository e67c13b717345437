/*
 * Keeps a call's readable lines and its named events in two bounded lists and passes each on as it
 * arrives. Lines go to the local logger and out through a signal; events gather the standard
 * fields, lose their nulls and end in remote(), which stores them and forwards them if a remote
 * logger was given.
 */
#include "calls/core/call_log.h"

#include "core/clock.h"
#include "services/logging/logger.h"
#include "services/logging/remote_logger_service.h"

namespace tamrix {

CallLog::CallLog(Clock& clock, RemoteLoggerService* remote, QObject* parent)
    : QObject(parent), _clock(clock), _remote(remote) {}

void CallLog::add(const QString& text) {
  const QString line = QLatin1Char('[') + _clock.nowUtc().toLocalTime().toString(QStringLiteral("HH:mm:ss")) +
                       QStringLiteral("] ") + text;
  _lines.push_back(line);
  // A long call keeps its latest lines; the screen shows the tail anyway.
  while (_lines.size() > kMaxLines) _lines.removeFirst();
  _log.info(text);
  Q_EMIT lineAdded(line);
}

void CallLog::event(const QString& name, const Json& fields, bool warning) {
  Json entry = _standardFields ? _standardFields() : Json::object();
  if (!entry.is_object()) entry = Json::object();
  if (fields.is_object()) {
    // The caller's value replaces a standard field of the same key, so passing null removes that
    // field in the sweep below.
    for (const auto& [key, value] : fields.items()) entry[key] = value;
  }
  for (auto it = entry.begin(); it != entry.end();) {
    if (it->is_null())
      it = entry.erase(it);
    else
      ++it;
  }
  remote(name, entry, warning);
}

void CallLog::remote(const QString& message, const Json& fields, bool warning) {
  _events.push_back({message, fields, warning});
  while (_events.size() > static_cast<size_t>(kMaxLines)) _events.erase(_events.begin());
  if (_remote) _remote->log(warning ? LogLevel::warning : LogLevel::info, message, fields);
}

int CallLog::eventsNamed(const QString& name) const {
  int count = 0;
  // Counts only events still held; trimmed ones no longer show.
  for (const Event& event : _events) count += event.name == name ? 1 : 0;
  return count;
}

}  // namespace tamrix
