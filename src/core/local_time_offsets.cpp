#include "core/local_time_offsets.h"

#include <ctime>

namespace tamrix {

namespace {

constexpr int64_t kDayMs = 86'400'000;
// Days from 1970-01-01 to 2038-01-01: within them `time_t` arithmetic is safe everywhere.
constexpr int64_t kDaysTo2038 = 24'837;

int64_t dayOf(int64_t utcMs) { return utcMs >= 0 ? utcMs / kDayMs : (utcMs - kDayMs + 1) / kDayMs; }

}  // namespace

void LocalTimeOffsets::refresh() {
  _offsetOfDay.clear();
  _zoneRead = false;
}

QDateTime LocalTimeOffsets::toLocal(int64_t utcMs) {
  const int64_t day = dayOf(utcMs);
  auto found = _offsetOfDay.find(day);
  if (found == _offsetOfDay.end()) found = _offsetOfDay.emplace(day, _offsetThroughout(day)).first;
  if (found->second) return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::OffsetFromUTC, *found->second);
  return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toLocalTime();
}

std::optional<int> LocalTimeOffsets::_offsetThroughout(int64_t day) {
  if (day < 0 || day >= kDaysTo2038) return std::nullopt;
  if (!_zoneRead) {
    // localtime_r leaves the zone as it was read last; this reads it once per refresh.
    tzset();
    _zoneRead = true;
  }
  const time_t first = time_t(day * 86'400), last = first + 86'399;
  std::tm a{}, b{};
  if (!localtime_r(&first, &a) || !localtime_r(&last, &b) || a.tm_gmtoff != b.tm_gmtoff) return std::nullopt;
  return int(a.tm_gmtoff);
}

}  // namespace tamrix
