/*
 * Listens to the process-wide logger from construction to destruction and sorts each entry's
 * message into a list for its level. Tests read the lists or search them by text, and can empty
 * them between steps.
 */
#pragma once

#include "logging/remote_logger_service.h"

#include <QObject>
#include <QStringList>

namespace tamrix::testing {

// Collects the log entries made while it lives.
class LogCapture {
public:
  LogCapture() {
    // The lambda holds `this` and the connection has no receiver object to end it, so the
    // destructor must disconnect by the stored handle. A copy would share that handle while the
    // lambda still filled the first object, hence the deleted copying.
    _connection = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                                   [this](LogLevel level, const QString& message) {
                                     if (level == LogLevel::info) _infos.push_back(message);
                                     if (level == LogLevel::warning) _warnings.push_back(message);
                                     if (level == LogLevel::error) _errors.push_back(message);
                                     if (level == LogLevel::fatal) _fatals.push_back(message);
                                   });
  }
  ~LogCapture() { QObject::disconnect(_connection); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // These accessors return the live lists: later entries and `clear()` show through a reference
  // that a test has kept.
  const QStringList& warnings() const { return _warnings; }
  const QStringList& errors() const { return _errors; }
  const QStringList& infos() const { return _infos; }
  const QStringList& fatals() const { return _fatals; }
  // The info entries that start with `prefix`, in the order they were made.
  QStringList infosStartingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& message : _infos) {
      if (message.startsWith(prefix)) out.push_back(message);
    }
    return out;
  }
  // The warnings that contain `part`.
  QStringList warningsWith(const QString& part) const { return _warnings.filter(part); }
  // Drops what was collected but keeps the connection, so capturing goes on.
  void clear() {
    _warnings.clear();
    _errors.clear();
    _infos.clear();
    _fatals.clear();
  }

private:
  QMetaObject::Connection _connection;
  QStringList _warnings;
  QStringList _errors;
  QStringList _infos;
  QStringList _fatals;
};

}  // namespace tamrix::testing
