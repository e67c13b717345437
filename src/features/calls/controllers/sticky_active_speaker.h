#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

// The main tile of the active-speaker layout: a new speaker takes it only once the current one
// has held it for 1.5 s, so two people talking in turn do not flicker the stage.
class StickyActiveSpeaker {
public:
  // The monotonic clock's reading.
  using TimePoint = std::chrono::milliseconds;
  static constexpr std::chrono::milliseconds kHold{1500};

  // The speaker among `remote` at `now`; `speaking` already excludes muted participants.
  int64_t resolve(const std::vector<CallScreenParticipant>& remote, const std::set<int64_t>& speaking, TimePoint now);
  // A tapped thumbnail is the speaker at once.
  void pin(int64_t userId, TimePoint now);
  std::optional<int64_t> userId() const { return _userId; }

private:
  std::optional<int64_t> _userId;
  std::optional<TimePoint> _changedAt;
};

}  // namespace tamrix
