#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// The kinds of line in the splash screen's start-up log, in this order.
enum class LogType { info, success, warning, error, debug };

// One line of the splash screen's start-up log.
struct SplashLogEntry {
  QString text;
  LogType type = LogType::info;
  bool operator==(const SplashLogEntry&) const = default;
};

// The entry the splash screen shows: the last of those added but not yet shown, else the last
// shown one, else none.
inline std::optional<SplashLogEntry> latestSplashLogEntry(const std::vector<SplashLogEntry>& pending,
                                                          const std::vector<SplashLogEntry>& shown) {
  if (!pending.empty()) return pending.back();
  if (!shown.empty()) return shown.back();
  return std::nullopt;
}

}  // namespace tamrix
