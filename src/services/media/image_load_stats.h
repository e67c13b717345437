#pragma once

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tamrix {

// How the cached image views found their pictures, over the whole process: lookups answered by
// the media cache ("hits") and lookups that fell through to the network, with the time each
// lookup took. Every 20th lookup reports the totals as "IMAGE_LOAD_STATS".
class ImageLoadStats {
public:
  static constexpr int kReportEvery = 20;
  static constexpr const char* kEvent = "IMAGE_LOAD_STATS";
  using Reporter = std::function<void(const QString& event, const Json& extra)>;

  // The process-wide counters, reporting to the remote logger.
  static ImageLoadStats& instance();

  // `reporter` empty: the remote logger's info entry.
  explicit ImageLoadStats(Reporter reporter = {});

  void record(bool hit, int64_t elapsedMs);

  int64_t total() const { return _total; }
  int64_t hits() const { return _hits; }
  int64_t network() const { return _network; }
  int64_t sumMs() const { return _sumMs; }
  // The extra fields of the report for the counters as they are now.
  Json report() const;

private:
  Reporter _reporter;
  int64_t _total = 0;
  int64_t _sumMs = 0;
  int64_t _hits = 0;
  int64_t _network = 0;
};

}  // namespace tamrix
