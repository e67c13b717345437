#pragma once

// The values in which the local store hands out a chat's cached messages a page at a time, and in
// which a walk over them says what it does.

#include "core/json.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// Where a page of cached messages ends: the next older page starts before it.
struct LocalCachePageCursor {
  std::optional<int64_t> time;
  QString id;
  int64_t row = 0;
  bool operator==(const LocalCachePageCursor&) const = default;
};

struct LocalCacheMessagePage {
  std::vector<Json> messages;  // ascending, like the whole list
  LocalCachePageCursor older;  // the oldest message of this page
};

// What a walk over a chat's cached messages does after one of them: the message's new map when it
// is to change, and whether the walk ends here.
struct LocalCacheMessageVisit {
  std::optional<Json> replacement;
  bool stop = false;
};

}  // namespace tamrix
