#pragma once

#include <QObject>

#include <map>
#include <mutex>
#include <optional>
#include <set>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tamrix {

class WebRtcCallPipeline;
class WebRtcFrameEncryption;
class WebRtcPeerRegistry;
struct WebRtcCallbacks;
struct WebRtcPeer;

// What the peers send: each received track's branch out of the peer's webrtcbin (depayloader →
// frame cryptor → decoder; audio then through `level` into the call's playback mixer, video into
// an appsink whose frames become the peer's texture), the decoded audio levels, and the mute of a
// peer's audio on this device alone.
class WebRtcRemoteMedia : public QObject {
  Q_OBJECT
public:
  WebRtcRemoteMedia(WebRtcPeerRegistry& peers, WebRtcCallPipeline& pipeline, WebRtcFrameEncryption& encryption,
                    const WebRtcCallbacks& callbacks, QObject* parent = nullptr);
  ~WebRtcRemoteMedia() override;

  // On webrtcbin's streaming thread: a source pad of the peer's connection carries a received
  // track. Its branch is linked at once, so no packet is lost; the track, its cryptor and the
  // owner's `onRemoteStream` follow on the main thread.
  void onRemotePad(int peer, quint64 generation, GstElement* webrtc, GstPad* pad);
  // A `level` window of the peer's decoded audio.
  void recordLevel(int peer, quint64 generation, double linear, double seconds);

  // The peer's received audio in the call's playback (true), or held out of it. It holds for the
  // peer's tracks that arrive later and its connections made anew, until `forgetMutes`.
  void setAudioEnabledForPeer(int peer, bool enabled);
  bool audioEnabledForPeer(int peer) const;
  void forgetMutes();

  // The texture of the peer's decoded video, once its video track arrived.
  std::optional<int> videoTextureIdForPeer(int peer) const;
  void releaseVideoTexture(int peer);

private:
  // Mutes or unmutes the playback mixer's inputs of the peer's received audio.
  void _applyMute(WebRtcPeer& peer, bool muted);

  WebRtcPeerRegistry& _peers;
  WebRtcCallPipeline& _pipeline;
  WebRtcFrameEncryption& _encryption;
  const WebRtcCallbacks& _callbacks;
  std::map<int, int> _videoTextures;  // peer → texture
  // The peers muted on this device; read on webrtcbin's streaming thread as a track arrives.
  mutable std::mutex _mutedLock;
  std::set<int> _muted;
};

}  // namespace tamrix
