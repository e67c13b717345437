/*
 * Formats tagged lines for the local console through one shared printer, which does nothing when
 * NDEBUG is defined. The single instance is built on first use and announces itself from its
 * constructor.
 */
#include "logging/logger_service.h"

#include "logging/console_writer.h"
#include "logging/log_redactor.h"

namespace tamrix {
namespace {

void servicePrintLocal(const char* tag, const QString& message, const std::optional<QString>& error = std::nullopt) {
#ifndef NDEBUG
  QString line =
      QStringLiteral("[LoggerService] %1 %2").arg(QString::fromLatin1(tag), LogRedactor::redactText(message));
  // Message and error are masked separately and then joined, so "saved" with the error "timeout"
  // under tag W prints "[LoggerService] W saved | timeout".
  if (error) line += QStringLiteral(" | ") + LogRedactor::redactText(*error);
  ConsoleWriter::line(line);
#else
  (void)tag;
  (void)message;
  (void)error;
#endif
}

}  // namespace

LoggerService& LoggerService::instance() {
  static LoggerService service;
  return service;
}

// Runs while instance() is still initialising its static, so it calls its own methods directly:
// entering instance() again from here would be undefined behaviour.
LoggerService::LoggerService() {
  _persistToStorage = false;
  // The one line of this logger that release builds print too.
  ConsoleWriter::line(QStringLiteral("[LoggerService] ═══ ИНИЦИАЛИЗАЦИЯ (v2.0) ═══"));
  const QString bar(39, QChar(0x2550));
  info(bar);
  info(QStringLiteral("🚀 LoggerService READY (v2.0 - Buffered)"));
  info(QStringLiteral("📊 Max logs: 1000"));
  info(QStringLiteral("💾 Persist to storage: ") + (_persistToStorage ? "true" : "false"));
  info(QStringLiteral("⏱️  Save interval: 5s"));
  info(bar);
}

void LoggerService::debug(const QString& message) { servicePrintLocal("D", message); }

void LoggerService::info(const QString& message) { servicePrintLocal("I", message); }

void LoggerService::warning(const QString& message, const std::optional<QString>& error) {
  servicePrintLocal("W", message, error);
}

void LoggerService::error(const QString& message, const std::optional<QString>& error) {
  servicePrintLocal("E", message, error);
}

}  // namespace tamrix
