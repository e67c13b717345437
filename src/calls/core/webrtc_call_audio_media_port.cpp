/*
 * Answers questions about the local audio tracks from the JSON snapshot that the WebRTC service
 * returns, and passes the microphone switch on to that service; nothing is cached here, so each
 * query reads a new snapshot.
 */
#include "calls/core/webrtc_call_audio_media_port.h"

#include "calls/webrtc/webrtc_service.h"
#include "logging/leveled_logger.h"

namespace tamrix {

namespace {

const LeveledLogger& portLog() {
  static const LeveledLogger log(QStringLiteral("CallAudio"));
  return log;
}

}  // namespace

bool WebRtcCallAudioMediaPort::hasLocalStream() const { return !localAudioTracks().empty(); }

std::vector<CallAudioMediaPort::Track> WebRtcCallAudioMediaPort::localAudioTracks() const {
  std::vector<Track> tracks;
  const Json state = _webrtc.getAudioTrackState();
  const auto list = state.find("tracks");
  // Without a track array the result is empty, and hasLocalStream then reports false.
  if (list == state.end() || !list->is_array()) return tracks;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    Track track;
    track.id = QString::fromStdString(entry.value("id", std::string()));
    // A track entry without these fields counts as enabled and not muted.
    track.enabled = entry.value("enabled", true);
    track.muted = entry.value("muted", false);
    tracks.push_back(track);
  }
  return tracks;
}

void WebRtcCallAudioMediaPort::setLocalAudioTrackEnabled(const QString&, bool enabled) {
  // One microphone track serves every peer connection.
  _webrtc.setAudioEnabled(enabled);
}

void WebRtcCallAudioMediaPort::setAudioOutput(const CallAudioDevice& output) {
  portLog().info(QStringLiteral("🔊 WebRTC playback keeps its sink until the next call: ") + output.id);
}

}  // namespace tamrix
