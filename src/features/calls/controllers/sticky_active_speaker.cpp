/*
 * Chooses whom the main tile shows: the first unmuted speaker in list order, or the first
 * participant when nobody speaks, held back by a minimum stay. With no remote participants the
 * last choice is returned unchanged, or 0.
 */
#include "features/calls/controllers/sticky_active_speaker.h"

#include <algorithm>

namespace tamrix {

int64_t StickyActiveSpeaker::resolve(const std::vector<CallScreenParticipant>& remote,
                                     const std::set<int64_t>& speaking, TimePoint now) {
  if (remote.empty()) return _userId.value_or(0);
  int64_t candidate = remote.front().userId;
  for (const CallScreenParticipant& p : remote) {
    if (p.audioEnabled && speaking.count(p.userId)) {
      candidate = p.userId;
      break;
    }
  }
  const bool present = _userId && std::any_of(remote.begin(), remote.end(),
                                              [this](const CallScreenParticipant& p) { return p.userId == *_userId; });
  if (!present) {
    pin(candidate, now);
    return candidate;
  }
  // The hold must be exceeded: a speaker set at 10000 ms stays at 11500 and can be replaced from
  // 11501. One who has left is replaced above without waiting.
  if (candidate == *_userId || !_changedAt || now - *_changedAt <= kHold) return *_userId;
  pin(candidate, now);
  return candidate;
}

void StickyActiveSpeaker::pin(int64_t userId, TimePoint now) {
  _userId = userId;
  _changedAt = now;
}

}  // namespace tamrix
