/*
 * Sends errors, warnings and fatal reports to the remote logger and echoes their text to stderr in
 * debug builds. The three reporting methods build one text, pass it to `d` and then to the remote
 * logger. `d` by itself reports nothing remotely and prints nothing when NDEBUG is defined.
 */
#include "utils/logger.h"

#include "services/remote_logger_service.h"

#include <cstdio>

namespace tamrix {

AppLogger& AppLogger::instance() {
  static AppLogger logger;
  return logger;
}

// Readable text rather than JSON, as keys and texts lose their quotes: {"id":5,"tag":"x"} gives
// "{id: 5, tag: x}".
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
  const QString text = message + " ";
  d(text);
  // Error and stack trace go only to the remote logger; the local echo has the message alone.
  remoteLogger().e(text, error, stackTrace);
}

void AppLogger::w(const QString& message, const std::optional<Json>& data, const std::optional<QString>& error,
                  const std::optional<QString>& stackTrace) {
  QString text = message + " ";
  if (data) text += "| " + dataText(*data);
  d(text);
  remoteLogger().w(text, error, stackTrace);
}

void AppLogger::fatal(const QString& message, const std::optional<QString>& error,
                      const std::optional<QString>& stackTrace) {
  d(message);
  remoteLogger().fatal(message, error, stackTrace);
}

void AppLogger::d(const QString& message) {
#ifndef NDEBUG
  std::fprintf(stderr, "%s\n", message.toUtf8().constData());
#else
  (void)message;
#endif
}

}  // namespace tamrix
