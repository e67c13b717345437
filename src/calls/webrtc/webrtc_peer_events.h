#pragma once

#include <QObject>
#include <QString>

namespace tamrix {

class WebRtcPeerRegistry;
class WebRtcRemoteMedia;
struct WebRtcCallbacks;
struct WebRtcPeer;

// What each peer's webrtcbin reports, brought to the main thread and to the owner: the state
// changes as the owner's state texts ("RTCIceConnectionState.RTCIceConnectionStateConnected" and
// the others), a failure and the first connected state after it, the local candidates; and its
// received tracks' pads, on its streaming thread, to `WebRtcRemoteMedia`. What a closed or re-created
// connection reports late does nothing.
class WebRtcPeerEvents : public QObject {
  Q_OBJECT
public:
  WebRtcPeerEvents(WebRtcPeerRegistry& peers, const WebRtcCallbacks& callbacks, WebRtcRemoteMedia& remoteMedia,
                   QObject* parent = nullptr);
  ~WebRtcPeerEvents() override;

  void install(WebRtcPeer& peer);
  void uninstall(WebRtcPeer& peer);

private:
  void _onStateNotify(int peer, quint64 generation, const QString& which, int value);
  void _onLocalCandidate(int peer, quint64 generation, int mlineIndex, const QString& candidate);

  WebRtcPeerRegistry& _peers;
  const WebRtcCallbacks& _callbacks;
  WebRtcRemoteMedia& _remoteMedia;
};

}  // namespace tamrix
