/*
 * Connections live in one vector of owning pointers, searched front to back, so a pointer or
 * reference handed out stays good while the vector grows and ends only with the record that `take`
 * hands over.
 */
#include "calls/webrtc/webrtc_peer_registry.h"

#include "calls/webrtc/webrtc_peer.h"

#include <algorithm>

namespace tamrix {

WebRtcPeerRegistry::WebRtcPeerRegistry() = default;
WebRtcPeerRegistry::~WebRtcPeerRegistry() = default;

WebRtcPeer* WebRtcPeerRegistry::find(int peer) const {
  for (const auto& p : _peers) {
    if (p->userId == peer) return p.get();
  }
  return nullptr;
}

WebRtcPeer* WebRtcPeerRegistry::find(int peer, quint64 generation) const {
  WebRtcPeer* found = find(peer);
  // A report queued under generation 3 finds nothing once the same user's connection has
  // generation 4, though `find(peer)` alone would succeed.
  return found && found->generation == generation ? found : nullptr;
}

std::vector<int> WebRtcPeerRegistry::ids() const {
  std::vector<int> ids;
  for (const auto& p : _peers) ids.push_back(p->userId);
  return ids;
}

WebRtcPeer& WebRtcPeerRegistry::add(std::unique_ptr<WebRtcPeer> peer) {
  WebRtcPeer& added = *peer;
  _peers.push_back(std::move(peer));
  return added;
}

std::unique_ptr<WebRtcPeer> WebRtcPeerRegistry::take(int peer) {
  auto it = std::find_if(_peers.begin(), _peers.end(), [&](const auto& p) { return p->userId == peer; });
  if (it == _peers.end()) return nullptr;
  std::unique_ptr<WebRtcPeer> taken = std::move(*it);
  _peers.erase(it);
  return taken;
}

}  // namespace tamrix
