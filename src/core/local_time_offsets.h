#pragma once

#include <QDateTime>

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace tamrix {

// The local zone's offset from UTC, asked of the C library once per UTC day it holds through and
// remembered, so that labelling thousands of rows costs no zone lookup each (a `toLocalTime` reads
// the zone again every call). A day the offset changes in falls back to Qt's exact conversion.
// `refresh` forgets what was read, so a changed system zone shows from then on.
class LocalTimeOffsets {
public:
  // Reads the zone again and forgets every remembered day.
  void refresh();
  // The local wall-clock time of the instant `utcMs`, as a fixed-offset (or, on a changeover day,
  // local) QDateTime.
  QDateTime toLocal(int64_t utcMs);

private:
  std::optional<int> _offsetThroughout(int64_t day);

  std::unordered_map<int64_t, std::optional<int>> _offsetOfDay;
  bool _zoneRead = false;
};

}  // namespace tamrix
