/*
 * Turns log calls into one line on stderr and one Qt signal. The per-level methods and logHttp
 * only choose a level and pass their arguments on, so every entry goes through log, which formats
 * the line, writes it and then emits entryLogged.
 */
#include "services/remote_logger_service.h"

#include <cstdio>

namespace tamrix {
namespace {

const char* levelTag(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::info:
      return "INFO";
    case LogLevel::warning:
      return "WARNING";
    case LogLevel::error:
      return "ERROR";
    case LogLevel::fatal:
      return "FATAL";
  }
  return "INFO";
}

}  // namespace

RemoteLoggerService& RemoteLoggerService::instance() {
  // The object is never deleted, so code that logs while other statics are being destroyed still
  // finds it alive. Initialising a local static is thread-safe.
  static RemoteLoggerService* service = new RemoteLoggerService();
  return *service;
}

RemoteLoggerService::RemoteLoggerService() = default;

void RemoteLoggerService::log(LogLevel level, const QString& message, const std::optional<Json>& extra,
                              const std::optional<QString>& error, const std::optional<QString>& stackTrace) {
  (void)extra;
  (void)stackTrace;
  // Both values go in with one arg call, so a %1 inside the message is printed as it stands.
  QString line = QStringLiteral("[%1] %2").arg(levelTag(level), message);
  if (error) line += " | " + *error;
  std::fprintf(stderr, "%s\n", line.toUtf8().constData());
  // Listeners get the bare message, without the error text that was added to the printed line.
  Q_EMIT entryLogged(level, message);
}

void RemoteLoggerService::i(const QString& message, const std::optional<Json>& extra) {
  log(LogLevel::info, message, extra);
}

void RemoteLoggerService::w(const QString& message, const std::optional<QString>& error,
                            const std::optional<QString>& stackTrace, const std::optional<Json>& extra) {
  log(LogLevel::warning, message, extra, error, stackTrace);
}

void RemoteLoggerService::e(const QString& message, const std::optional<QString>& error,
                            const std::optional<QString>& stackTrace, const std::optional<Json>& extra) {
  log(LogLevel::error, message, extra, error, stackTrace);
}

void RemoteLoggerService::fatal(const QString& message, const std::optional<QString>& error,
                                const std::optional<QString>& stackTrace) {
  log(LogLevel::fatal, message, std::nullopt, error, stackTrace);
}

void RemoteLoggerService::logHttp(const QString& method, const QString& url, int statusCode, int64_t durationMs) {
  // A 304 is logged as debug, a 404 as error.
  log(statusCode < 400 ? LogLevel::debug : LogLevel::error, "HTTP " + method + " " + url,
      Json{{"status_code", statusCode}, {"duration_ms", durationMs}});
}

}  // namespace tamrix
