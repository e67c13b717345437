/*
 * Builds one prefixed, masked line per call, sends it to the local logger at the matching level
 * and then hands the same line to the observer, if one is set. The observer lives in a single
 * function-local slot shared by all loggers, whatever their name.
 */
#include "logging/leveled_logger.h"

#include "logging/log_redactor.h"
#include "logging/logger_service.h"

namespace tamrix {
namespace {

LeveledLogger::Observer& observerSlot() {
  static LeveledLogger::Observer observer;
  return observer;
}

}  // namespace

LeveledLogger::Observer LeveledLogger::setObserver(Observer observer) {
  Observer previous = std::move(observerSlot());
  observerSlot() = std::move(observer);
  return previous;
}

void LeveledLogger::fine(const QString& message) const { _write(Level::fine, message, std::nullopt); }
void LeveledLogger::info(const QString& message) const { _write(Level::info, message, std::nullopt); }
void LeveledLogger::warning(const QString& message, const std::optional<QString>& error) const {
  _write(Level::warning, message, error);
}
void LeveledLogger::severe(const QString& message, const std::optional<QString>& error) const {
  _write(Level::severe, message, error);
}

void LeveledLogger::_write(Level level, const QString& message, const std::optional<QString>& error) const {
  // The two-argument arg() substitutes both places in one pass, so a "%1" or "%2" inside the name
  // is not filled in.
  QString line = QStringLiteral("[%1] %2").arg(_name, message);
  if (error) line += QStringLiteral(": ") + *error;
  // Masking comes after the error is appended, so it covers both parts before either receiver sees
  // them.
  line = LogRedactor::redactText(line);
  auto& local = LoggerService::instance();
  switch (level) {
    case Level::fine:
      local.debug(line);
      break;
    case Level::info:
      local.info(line);
      break;
    case Level::warning:
      local.warning(line);
      break;
    case Level::severe:
      local.error(line);
      break;
  }
  if (const auto& observer = observerSlot()) observer(level, _name, line);
}

}  // namespace tamrix
