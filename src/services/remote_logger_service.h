#pragma once

#include "core/json.h"
#include "utils/logger.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

// Collects diagnostic entries from every part of the program, prints each on the console, and
// uploads the ones worth sending to the server's client-log endpoint.
class RemoteLoggerService : public QObject {
  Q_OBJECT
public:
  static RemoteLoggerService& instance();

  void log(LogLevel level, const QString& message, const std::optional<Json>& extra = std::nullopt,
           const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stackTrace = std::nullopt);
  void i(const QString& message, const std::optional<Json>& extra = std::nullopt);
  void w(const QString& message, const std::optional<QString>& error = std::nullopt,
         const std::optional<QString>& stackTrace = std::nullopt, const std::optional<Json>& extra = std::nullopt);
  void e(const QString& message, const std::optional<QString>& error = std::nullopt,
         const std::optional<QString>& stackTrace = std::nullopt, const std::optional<Json>& extra = std::nullopt);
  void fatal(const QString& message, const std::optional<QString>& error = std::nullopt,
             const std::optional<QString>& stackTrace = std::nullopt);
  void logHttp(const QString& method, const QString& url, int statusCode, int64_t durationMs);

Q_SIGNALS:
  // Every entry as it was made (after redaction): for diagnostics screens and tests.
  void entryLogged(tamrix::LogLevel level, const QString& message);

private:
  RemoteLoggerService();
};

// The process-wide remote logger.
inline RemoteLoggerService& remoteLogger() { return RemoteLoggerService::instance(); }

}  // namespace tamrix
