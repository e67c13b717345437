#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

// A named local logger with the usual levels (fine, info, warning, severe). Lines go to the
// local `LoggerService` prefixed with the name; they never reach the remote log. A process-wide
// observer sees every line, so diagnostics screens and tests can read what a service said.
class LeveledLogger {
public:
  enum class Level { fine, info, warning, severe };
  using Observer = std::function<void(Level level, const QString& name, const QString& line)>;

  explicit LeveledLogger(QString name) : _name(std::move(name)) {}

  const QString& name() const { return _name; }
  void fine(const QString& message) const;
  void info(const QString& message) const;
  void warning(const QString& message, const std::optional<QString>& error = std::nullopt) const;
  void severe(const QString& message, const std::optional<QString>& error = std::nullopt) const;

  // One observer for the process (none by default); returns the one it replaced.
  static Observer setObserver(Observer observer);

private:
  void _write(Level level, const QString& message, const std::optional<QString>& error) const;
  QString _name;
};

}  // namespace tamrix
