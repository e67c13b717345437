#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace tamrix {

class Clock;
class RemoteLoggerService;

// What one call writes down: the call's UI log, which the call screen shows line by line
// ("[hh:mm:ss] " and a text that starts with its emoji), and the machine-readable events that go
// to the remote log. Each UI line is printed to the console (a repeat of the same text within
// 350 ms only once), and warnings, errors, phase lines and fallbacks go on to the remote log in
// full, one in four of the other lines. Structured call events carry the call's standard fields (call id, phase,
// counts, call type) from whoever holds the call; the caller's fields win over them and absent
// values are left out.
class CallLog : public QObject {
  Q_OBJECT
public:
  struct Event {
    QString name;
    Json fields;
    bool warning = false;
  };
  static constexpr int kMaxLines = 50;
  static constexpr int kMaxEvents = 400;
  static constexpr int64_t kConsoleRepeatMs = 350;
  static constexpr int kConsoleKeyLength = 180;
  static constexpr size_t kConsoleMemoLimit = 256;
  static constexpr int64_t kConsoleMemoAgeMs = 120000;
  // The call id and the phase name a UI line sent to the remote log carries.
  using Context = std::function<std::pair<QString, QString>()>;

  // `remote` may be null (no remote log in this process).
  CallLog(Clock& clock, RemoteLoggerService* remote, QObject* parent = nullptr);

  void setStandardFields(std::function<Json()> fields) { _standardFields = std::move(fields); }
  void setContext(Context context) { _context = std::move(context); }

  void add(const QString& text);
  // A structured call event: the standard fields, then `fields` over them, nulls removed. Qt's
  // own event handler keeps its name beside it.
  using QObject::event;
  void event(const QString& name, const Json& fields, bool warning = false);
  // A plain remote entry (no standard fields), such as a routing diagnostic or a metric.
  void remote(const QString& message, const Json& fields, bool warning = false);

  const QStringList& lines() const { return _lines; }
  // Each call starts with a log of its own.
  void clearLines() { _lines.clear(); }
  // The call's end: the console memo empties and the remote sampling starts again; the lines stay
  // on screen until the next call clears them.
  void resetCall() {
    _printedAtMs.clear();
    _remoteSample = 0;
  }
  int linesWith(const QString& part) const { return static_cast<int>(_lines.filter(part).size()); }
  const std::vector<Event>& events() const { return _events; }
  int eventsNamed(const QString& name) const;

  // Whether a UI line goes on to the remote log: always for errors, warnings, alarms and phase
  // lines and for anything strict, failed or a fallback; otherwise one line in four.
  bool shouldSendToRemote(const QString& text);

Q_SIGNALS:
  void lineAdded(const QString& line);

private:
  Clock& _clock;
  RemoteLoggerService* _remote;
  std::function<Json()> _standardFields;
  Context _context;
  std::map<QString, int64_t> _printedAtMs;
  int _remoteSample = 0;
  QStringList _lines;
  std::vector<Event> _events;
  LeveledLogger _log{QStringLiteral("CallService")};
};

}  // namespace tamrix
