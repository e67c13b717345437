#pragma once

#include "core/json.h"

#include <QString>

#include <optional>

namespace tamrix {

// Severities of log entries, in order: comparisons such as "warning or above" follow it.
enum class LogLevel { debug, info, warning, error, fatal };

// The member name ("debug" … "fatal"): the `level` of a remote log entry.
QString logLevelName(LogLevel level);
// The member of that name; `info` for a name that matches none.
LogLevel logLevelFromName(const QString& name);

// The logger nearly every service and screen calls. Each call writes a local line (development
// builds only) and forwards the text to `RemoteLoggerService`, which prints its console line and
// may upload the entry. Messages follow the house style: an emoji that marks the tone, or an
// upper-case tag for events meant for filtering on the server.
class AppLogger {
public:
  // The program's one deliberate global (docs/architecture.md, Globals): the sink of every log line,
  // as Qt's own message handler is; tests read what it logged from `RemoteLoggerService`.
  static AppLogger& instance();

  // Error: forwards "<message> " with the error and stack trace.
  void e(const QString& message, const std::optional<QString>& error = std::nullopt,
         const std::optional<QString>& stackTrace = std::nullopt);
  // Warning: forwards "<message> " and, with data, "| <data>" after it.
  void w(const QString& message, const std::optional<Json>& data = std::nullopt,
         const std::optional<QString>& error = std::nullopt, const std::optional<QString>& stackTrace = std::nullopt);
  void fatal(const QString& message, const std::optional<QString>& error = std::nullopt,
             const std::optional<QString>& stackTrace = std::nullopt);
  // A development-only line: printed in debug builds, nothing in release builds, never forwarded.
  void d(const QString& message);
  // Text for the console in every build (markers that developers and support grep for), masked
  // like every other line; never forwarded.
  void console(const QString& text);

  // The text `w` forwards for `data`: maps as "{k: v, k2: v2}", other values in their JSON form.
  static QString dataText(const Json& data);

private:
  AppLogger() = default;
};

}  // namespace tamrix
