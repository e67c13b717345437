#pragma once

#include "calls/webrtc/webrtc_media_types.h"
#include "core/json.h"

#include <QString>

#include <optional>
#include <vector>

typedef struct _GstElement GstElement;

namespace tamrix {

class WebRtcCallPipeline;

// The local media of a call: the stream and its tracks with their on/off flags, and each track's
// capture, opened once for the whole call (a real microphone or camera opens once): source →
// capture constraints (the microphone through `webrtcdsp`) → a tee that feeds every peer's branch,
// and for a camera the own preview's texture.
class WebRtcLocalCapture {
public:
  explicit WebRtcLocalCapture(WebRtcCallPipeline& pipeline);
  ~WebRtcLocalCapture();
  WebRtcLocalCapture(const WebRtcLocalCapture&) = delete;
  WebRtcLocalCapture& operator=(const WebRtcLocalCapture&) = delete;

  // The call's stream made anew, its tracks captured now; a device that cannot be opened throws,
  // and nothing of the stream stays.
  WebRtcLocalStream createStream(bool withVideo);
  // A camera captured without the call stream's upper bounds, joined to the stream; throws when
  // the camera fails. Needs a stream.
  WebRtcLocalStream::Track addVideoTrack();
  // None before the first stream and after `forgetStream`.
  const std::optional<WebRtcLocalStream>& stream() const { return _stream; }
  void forgetStream() { _stream.reset(); }
  // The tee of the track's capture; null when the track is not captured.
  GstElement* teeOf(const QString& trackId) const;

  // Sets the flags of the stream's tracks of `kind`; false without a stream.
  bool setTracksEnabled(const QString& kind, bool enabled);
  // Logs each audio track that is off, before they are forced on.
  void logForcedAudio() const;
  // "count" and "tracks" (id, kind, enabled, muted) of the stream's tracks of `kind`.
  Json trackState(const char* kind) const;
  void logTrackStates() const;

  // The own camera's texture while it captures.
  std::optional<int> localVideoTextureId() const { return _localVideoTexture; }
  // Every capture stopped and taken out of the pipeline; the preview's texture given back.
  void stop();

private:
  void _start(const WebRtcLocalStream::Track& track, bool capped);

  // A local track's capture: its source chain into a tee that feeds the peers.
  struct Capture {
    QString trackId;
    QString kind;
    GstElement* source = nullptr;  // references held
    GstElement* tee = nullptr;
    // The own preview of a camera: a branch of the tee into an appsink (a reference held).
    GstElement* preview = nullptr;
  };

  WebRtcCallPipeline& _pipeline;
  std::vector<Capture> _captures;
  std::optional<WebRtcLocalStream> _stream;
  std::optional<int> _localVideoTexture;
};

}  // namespace tamrix
