#pragma once

#include "calls/core/state/call_log.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace tamrix::testing {

// Every UI line one or more call logs write while the tally lives, kept as it is written. A call
// log holds only its last lines, as the call screen shows them, and a call on real media writes
// enough QoS, transport and recovery lines to push the early ones out before a test reads them
// back; the tally keeps them all. Its connections hang on its own context, so lines written
// after it is gone (a fixture's teardown) reach nothing.
class CallLogTally {
public:
  CallLogTally() = default;
  explicit CallLogTally(const CallLog& log) { watch(log); }
  CallLogTally(const CallLogTally&) = delete;
  CallLogTally& operator=(const CallLogTally&) = delete;

  void watch(const CallLog& log) {
    QObject::connect(&log, &CallLog::lineAdded, &_context, [this](const QString& line) { _lines << line; });
  }

  // The lines written so far that contain `part`.
  QStringList with(const QString& part) const { return _lines.filter(part); }
  int count(const QString& part) const { return static_cast<int>(with(part).size()); }
  bool has(const QString& part) const { return count(part) > 0; }
  const QStringList& lines() const { return _lines; }
  // The whole tally for a failure message.
  std::string text() const { return _lines.join('\n').toStdString(); }

private:
  QStringList _lines;
  QObject _context;  // declared last: it goes first, and with it every connection
};

}  // namespace tamrix::testing
