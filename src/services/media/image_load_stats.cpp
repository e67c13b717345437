/*
 * Counts image lookups and sums the time they took, handing the totals to the given reporter, or
 * to the remote logger when there is none, each time the count reaches a multiple of the reporting
 * interval.
 */
#include "services/media/image_load_stats.h"

#include "logging/remote_logger_service.h"

#include <algorithm>

namespace tamrix {

ImageLoadStats& ImageLoadStats::instance() {
  static ImageLoadStats stats;
  return stats;
}

ImageLoadStats::ImageLoadStats(Reporter reporter) : _reporter(std::move(reporter)) {}

void ImageLoadStats::record(bool hit, int64_t elapsedMs) {
  ++_total;
  _sumMs += std::max<int64_t>(0, elapsedMs);
  if (hit)
    ++_hits;
  else
    ++_network;
  if (_total % kReportEvery != 0) return;
  const Json extra = report();
  try {
    if (_reporter)
      _reporter(QLatin1String(kEvent), extra);
    else
      RemoteLoggerService::instance().i(QLatin1String(kEvent), extra);
  } catch (...) {
    // Statistics never disturb drawing.
  }
}

// Whole-number division: 2 hits in 3 lookups give 66 percent, and zero lookups give 0 instead of a
// division by zero.
Json ImageLoadStats::report() const {
  return Json{{"total", _total},
              {"cache_hits", _hits},
              {"network", _network},
              {"avg_resolve_ms", _total > 0 ? _sumMs / _total : 0},
              {"hit_rate_pct", _total > 0 ? _hits * 100 / _total : 0}};
}

}  // namespace tamrix
