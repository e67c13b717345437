/*
 * Formats a duration from its whole seconds, with a negative one shown as "00:00".
 */
#include "calls/models/call_duration_text.h"

#include <algorithm>

namespace tamrix {

QString callDurationText(std::chrono::microseconds duration) {
  const int64_t total = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(duration).count());
  const int64_t hours = total / 3600;
  const auto two = [](int64_t value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  // Minutes stay below 60 here: 65 s gives "01:05", while 3725 s takes the line below and gives
  // "1:02:05".
  if (hours == 0) return two(total / 60) + QLatin1Char(':') + two(total % 60);
  return QString::number(hours) + QLatin1Char(':') + two(total / 60 % 60) + QLatin1Char(':') + two(total % 60);
}

}  // namespace tamrix
