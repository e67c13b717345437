#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// A local-only logger with four levels, used by a few services. Its lines are printed in
// development builds only and never reach the remote log.
class LoggerService {
public:
  static LoggerService& instance();

  void debug(const QString& message);
  void info(const QString& message);
  void warning(const QString& message, const std::optional<QString>& error = std::nullopt);
  void error(const QString& message, const std::optional<QString>& error = std::nullopt);

  bool persistToStorage() const { return _persistToStorage; }

private:
  LoggerService();

  // Nothing sets or reads it: lines are never stored.
  bool _persistToStorage = false;
};

}  // namespace tamrix
