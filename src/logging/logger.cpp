/*
 * Translates severities to and from their names, and passes each error, warning and fatal call
 * first to the local console and then to the remote logger. Debug lines stop at the local printer,
 * and console text skips both and is written immediately. The local line carries the message and
 * any data; the error and stack trace go to the remote logger only.
 */
#include "logging/logger.h"

#include "logging/console_writer.h"
#include "logging/log_redactor.h"
#include "logging/remote_logger_service.h"

namespace tamrix {
namespace {

// Local lines exist for developers only; release builds print none of them.
void printLocal(const char* tag, const QString& text) {
#ifndef NDEBUG
  const QString line = QStringLiteral("[AppLogger] %1 %2").arg(QString::fromLatin1(tag), LogRedactor::redactText(text));
  ConsoleWriter::line(line);
#else
  (void)tag;
  (void)text;
#endif
}

}  // namespace

QString logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("debug");
    case LogLevel::info:
      return QStringLiteral("info");
    case LogLevel::warning:
      return QStringLiteral("warning");
    case LogLevel::error:
      return QStringLiteral("error");
    case LogLevel::fatal:
      return QStringLiteral("fatal");
  }
  return QStringLiteral("info");
}

LogLevel logLevelFromName(const QString& name) {
  // Searching through logLevelName keeps the spellings in one place, but a new level has to be
  // added to this list too, or its name reads back as info. The comparison is case-sensitive, so
  // "Error" also gives info.
  for (LogLevel level : {LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error, LogLevel::fatal}) {
    if (logLevelName(level) == name) return level;
  }
  return LogLevel::info;
}

AppLogger& AppLogger::instance() {
  static AppLogger logger;
  return logger;
}

// Strings lose their quotes at the top level and as direct members of a map: {"id": 7, "name":
// "Ann"} becomes "{id: 7, name: Ann}". Anything nested deeper stays in the JSON form that dumpJson
// gives it.
QString AppLogger::dataText(const Json& data) {
  if (!data.is_object())
    return data.is_string() ? toQString(data.get<std::string>()) : QString::fromUtf8(dumpJson(data));
  QStringList parts;
  for (const auto& [key, value] : data.items()) {
    const QString text = value.is_string() ? toQString(value.get<std::string>()) : QString::fromUtf8(dumpJson(value));
    parts.push_back(toQString(key) + ": " + text);
  }
  return "{" + parts.join(", ") + "}";
}

void AppLogger::e(const QString& message, const std::optional<QString>& error,
                  const std::optional<QString>& stackTrace) {
  // The trailing space is part of the forwarded text even when nothing follows it; fatal sends its
  // message without one.
  const QString text = message + " ";
  printLocal("E", text);
  remoteLogger().e(text, error, stackTrace);
}

void AppLogger::w(const QString& message, const std::optional<Json>& data, const std::optional<QString>& error,
                  const std::optional<QString>& stackTrace) {
  QString text = message + " ";
  // A map's secrets are masked before it becomes text, where its keys could no longer be told.
  if (data) text += "| " + dataText(LogRedactor::redactJson(*data));
  printLocal("W", text);
  remoteLogger().w(text, error, stackTrace);
}

void AppLogger::fatal(const QString& message, const std::optional<QString>& error,
                      const std::optional<QString>& stackTrace) {
  printLocal("F", message);
  remoteLogger().fatal(message, error, stackTrace);
}

void AppLogger::d(const QString& message) { printLocal("D", message); }

void AppLogger::console(const QString& text) {
  // Markers and failure reports, few and wanted at once: out before the call returns.
  ConsoleWriter::lineNow(LogRedactor::redactText(text));
}

}  // namespace tamrix
