/*
 * Small read-only lookups over a media snapshot, by track kind or by user id.
 */
#include "features/calls/controllers/call_screen_port.h"

#include <algorithm>

namespace tamrix {

bool CallScreenStream::hasVideo() const {
  return std::any_of(tracks.begin(), tracks.end(),
                     [](const CallScreenTrack& t) { return t.kind == QLatin1String("video"); });
}

// Only the enabled flag is checked; a muted track still counts.
bool CallScreenStream::hasEnabledVideo() const {
  return std::any_of(tracks.begin(), tracks.end(),
                     [](const CallScreenTrack& t) { return t.kind == QLatin1String("video") && t.enabled; });
}

// The pointer refers into remoteStreams, so it must not outlive this snapshot or a change to that
// vector. Null means no stream for the user.
const CallScreenStream* CallScreenMedia::streamOf(int64_t userId) const {
  for (const CallScreenStream& stream : remoteStreams)
    if (stream.userId == userId) return &stream;
  return nullptr;
}

std::vector<CallScreenParticipant> CallScreenMedia::remoteParticipants() const {
  std::vector<CallScreenParticipant> out;
  for (const CallScreenParticipant& p : participants)
    if (!p.isLocal) out.push_back(p);
  return out;
}

// A user without an entry counts as connecting, not offline.
CallScreenPresence CallScreenMedia::presenceOf(int64_t userId) const {
  const auto it = presence.find(userId);
  return it == presence.end() ? CallScreenPresence::connecting : it->second;
}

}  // namespace tamrix
