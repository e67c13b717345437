#pragma once

#include <QString>

#include <algorithm>
#include <vector>

namespace tamrix {

// A session description as signaling carries it: "offer", "answer", "pranswer" or "rollback".
struct WebRtcSessionDescription {
  QString type;
  QString sdp;
  bool operator==(const WebRtcSessionDescription&) const = default;
};

// A track received from a peer: its id (from the description's a=msid) and "audio" or "video".
struct WebRtcRemoteTrack {
  QString id;
  QString kind;
  bool operator==(const WebRtcRemoteTrack&) const = default;
};

struct WebRtcIceCandidate {
  QString candidate;
  QString sdpMid;
  int sdpMLineIndex = 0;
  bool operator==(const WebRtcIceCandidate&) const = default;
};

// The local media of a call: which tracks it has and whether they are on. Each track is captured
// once per call and serves every peer connection (see `WebRTCService`).
struct WebRtcLocalStream {
  struct Track {
    QString id;
    QString kind;  // "audio" or "video"
    bool enabled = true;
  };
  QString id;
  std::vector<Track> tracks;
  bool hasVideo() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const Track& t) { return t.kind == QLatin1String("video"); });
  }
};

}  // namespace tamrix
