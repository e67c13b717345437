#pragma once

#include <QtGlobal>

#include <cstddef>
#include <memory>
#include <vector>

namespace tamrix {

struct WebRtcPeer;

// The peer connections of a call, at most one per remote user, in creation order. Each connection
// has a generation of its own, so that what a closed or re-created connection reports late finds
// nothing.
class WebRtcPeerRegistry {
public:
  WebRtcPeerRegistry();
  ~WebRtcPeerRegistry();
  WebRtcPeerRegistry(const WebRtcPeerRegistry&) = delete;
  WebRtcPeerRegistry& operator=(const WebRtcPeerRegistry&) = delete;

  WebRtcPeer* find(int peer) const;
  // The peer's connection while it is still the one of `generation`.
  WebRtcPeer* find(int peer, quint64 generation) const;
  std::vector<int> ids() const;
  bool empty() const { return _peers.empty(); }
  std::size_t size() const { return _peers.size(); }
  const std::vector<std::unique_ptr<WebRtcPeer>>& all() const { return _peers; }

  quint64 nextGeneration() { return _nextGeneration++; }
  WebRtcPeer& add(std::unique_ptr<WebRtcPeer> peer);
  // Out of the registry; none when the peer has no connection.
  std::unique_ptr<WebRtcPeer> take(int peer);

private:
  std::vector<std::unique_ptr<WebRtcPeer>> _peers;
  quint64 _nextGeneration = 1;
};

}  // namespace tamrix
