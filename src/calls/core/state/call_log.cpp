#include "calls/core/state/call_log.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"

namespace tamrix {

CallLog::CallLog(Clock& clock, RemoteLoggerService* remote, QObject* parent)
    : QObject(parent), _clock(clock), _remote(remote) {}

void CallLog::add(const QString& text) {
  const QString line = QLatin1Char('[') + _clock.nowUtc().toLocalTime().toString(QStringLiteral("HH:mm:ss")) +
                       QStringLiteral("] ") + text;
  _lines.push_back(line);
  // The screen shows the latest lines; the remote log keeps what matters of the rest.
  while (_lines.size() > kMaxLines) _lines.removeFirst();
  Q_EMIT lineAdded(line);

  const int64_t now = _clock.monotonicMs();
  const QString key = text.size() > kConsoleKeyLength ? text.left(kConsoleKeyLength) : text;
  const auto printed = _printedAtMs.find(key);
  if (printed == _printedAtMs.end() || now - printed->second >= kConsoleRepeatMs) {
    _printedAtMs[key] = now;
    _log.info(QStringLiteral("📞 CALL_LOG: ") + text);
  }
  if (_printedAtMs.size() > kConsoleMemoLimit) {
    for (auto it = _printedAtMs.begin(); it != _printedAtMs.end();)
      it = now - it->second > kConsoleMemoAgeMs ? _printedAtMs.erase(it) : std::next(it);
  }

  if (_remote && shouldSendToRemote(text)) {
    const auto [callId, phase] = _context ? _context() : std::pair<QString, QString>{};
    _remote->i(QStringLiteral("CALL: ") + text,
               Json{{"call_id", callId.isEmpty() ? Json() : Json(toStd(callId))}, {"phase", toStd(phase)}});
  }
}

bool CallLog::shouldSendToRemote(const QString& text) {
  static const QString warningSign = QString::fromUtf8("\xE2\x9A\xA0\xEF\xB8\x8F");
  if (text.contains(QStringLiteral("❌")) || text.contains(warningSign) || text.contains(QStringLiteral("🚨")) ||
      text.contains(QLatin1String("CALL_PHASE")))
    return true;
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("strict")) || lower.contains(QLatin1String("failed")) ||
      lower.contains(QLatin1String("fallback")))
    return true;
  _remoteSample = (_remoteSample + 1) % 4;
  return _remoteSample == 0;
}

void CallLog::event(const QString& name, const Json& fields, bool warning) {
  Json entry = _standardFields ? _standardFields() : Json::object();
  if (!entry.is_object()) entry = Json::object();
  if (fields.is_object()) {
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
  while (_events.size() > static_cast<size_t>(kMaxEvents)) _events.erase(_events.begin());
  if (_remote) _remote->log(warning ? LogLevel::warning : LogLevel::info, message, fields);
}

int CallLog::eventsNamed(const QString& name) const {
  int count = 0;
  for (const Event& event : _events) count += event.name == name ? 1 : 0;
  return count;
}

}  // namespace tamrix
