#pragma once

#include "services/remote_logger_service.h"

#include <QObject>
#include <QStringList>

namespace tamrix::testing {

// Collects the log entries made while it lives.
class LogCapture {
public:
  LogCapture() {
    _connection = QObject::connect(&remoteLogger(), &RemoteLoggerService::entryLogged,
                                   [this](LogLevel level, const QString& message) {
                                     if (level == LogLevel::warning) _warnings.push_back(message);
                                     if (level == LogLevel::error) _errors.push_back(message);
                                   });
  }
  ~LogCapture() { QObject::disconnect(_connection); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& warnings() const { return _warnings; }
  const QStringList& errors() const { return _errors; }
  // The warnings that contain `part`.
  QStringList warningsWith(const QString& part) const { return _warnings.filter(part); }
  void clear() {
    _warnings.clear();
    _errors.clear();
  }

private:
  QMetaObject::Connection _connection;
  QStringList _warnings;
  QStringList _errors;
};

}  // namespace tamrix::testing
