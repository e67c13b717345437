#include "calls/webrtc/webrtc_peer_events.h"

#include "calls/webrtc/webrtc_callbacks.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "calls/webrtc/webrtc_remote_media.h"
#include "logging/leveled_logger.h"

#include <algorithm>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// What a GStreamer signal handler needs to find its way back to the main thread.
struct PeerEventContext {
  WebRtcPeerEvents* events;
  int peer;
  quint64 generation;
};

void freePeerEventContext(gpointer data, GClosure*) { delete static_cast<PeerEventContext*>(data); }

// "RTCIceConnectionState.RTCIceConnectionStateConnected" and the others, from webrtcbin's values.
QString iceConnectionStateText(int value) {
  static const char* const names[] = {"New", "Checking", "Connected", "Completed", "Failed", "Disconnected", "Closed"};
  const int i = std::clamp(value, 0, 6);
  return QStringLiteral("RTCIceConnectionState.RTCIceConnectionState") + QLatin1String(names[i]);
}

QString peerConnectionStateText(int value) {
  static const char* const names[] = {"New", "Connecting", "Connected", "Disconnected", "Failed", "Closed"};
  const int i = std::clamp(value, 0, 5);
  return QStringLiteral("RTCPeerConnectionState.RTCPeerConnectionState") + QLatin1String(names[i]);
}

QString signalingStateText(int value) {
  // webrtcbin's order: stable, closed, have-local-offer, have-remote-offer, have-local-pranswer,
  // have-remote-pranswer.
  static const char* const names[] = {
      "Stable", "Closed", "HaveLocalOffer", "HaveRemoteOffer", "HaveLocalPrAnswer", "HaveRemotePrAnswer"};
  const int i = std::clamp(value, 0, 5);
  return QStringLiteral("RTCSignalingState.RTCSignalingState") + QLatin1String(names[i]);
}

QString iceGatheringStateText(int value) {
  static const char* const names[] = {"New", "Gathering", "Complete"};
  const int i = std::clamp(value, 0, 2);
  return QStringLiteral("RTCIceGatheringState.RTCIceGatheringState") + QLatin1String(names[i]);
}

}  // namespace

WebRtcPeerEvents::WebRtcPeerEvents(WebRtcPeerRegistry& peers, const WebRtcCallbacks& callbacks,
                                   WebRtcRemoteMedia& remoteMedia, QObject* parent)
    : QObject(parent), _peers(peers), _callbacks(callbacks), _remoteMedia(remoteMedia) {}

WebRtcPeerEvents::~WebRtcPeerEvents() = default;

void WebRtcPeerEvents::install(WebRtcPeer& peer) {
  auto connect = [&](const char* signal, GCallback callback) {
    auto* context = new PeerEventContext{this, peer.userId, peer.generation};
    peer.handlers.push_back(
        g_signal_connect_data(peer.webrtc, signal, callback, context, freePeerEventContext, GConnectFlags(0)));
  };
  auto notify = +[](GObject* object, GParamSpec* property, gpointer data) {
    auto* c = static_cast<PeerEventContext*>(data);
    int value = 0;
    g_object_get(object, property->name, &value, nullptr);
    const QString which = QString::fromLatin1(property->name);
    WebRtcPeerEvents* events = c->events;
    const int peer = c->peer;
    const quint64 generation = c->generation;
    QMetaObject::invokeMethod(
        events, [events, peer, generation, which, value] { events->_onStateNotify(peer, generation, which, value); },
        Qt::QueuedConnection);
  };
  for (const char* signal : {"notify::ice-connection-state", "notify::connection-state", "notify::signaling-state",
                             "notify::ice-gathering-state"}) {
    connect(signal, G_CALLBACK(notify));
  }
  auto candidate = +[](GstElement*, guint mline, gchar* text, gpointer data) {
    auto* c = static_cast<PeerEventContext*>(data);
    WebRtcPeerEvents* events = c->events;
    const int peer = c->peer;
    const quint64 generation = c->generation;
    const QString line = QString::fromUtf8(text);
    QMetaObject::invokeMethod(
        events,
        [events, peer, generation, mline, line] { events->_onLocalCandidate(peer, generation, int(mline), line); },
        Qt::QueuedConnection);
  };
  connect("on-ice-candidate", G_CALLBACK(candidate));
  auto padAdded = +[](GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* c = static_cast<PeerEventContext*>(data);
    c->events->_remoteMedia.onRemotePad(c->peer, c->generation, webrtc, pad);
  };
  connect("pad-added", G_CALLBACK(padAdded));
}

void WebRtcPeerEvents::_onStateNotify(int peerId, quint64 generation, const QString& which, int value) {
  WebRtcPeer* peer = _peers.find(peerId, generation);
  if (!peer) return;
  if (which == QLatin1String("signaling-state")) {
    const QString state = signalingStateText(value);
    peer->signalingState = state;
    logger().info(QStringLiteral("📶[%1] Signaling state: %2").arg(peerId).arg(state));
    if (_callbacks.onSignalingState) _callbacks.onSignalingState(peerId, state);
  } else if (which == QLatin1String("ice-gathering-state")) {
    const QString state = iceGatheringStateText(value);
    peer->gatheringState = state;
    logger().info(QStringLiteral("🧊[%1] ICE gathering state: %2").arg(peerId).arg(state));
    if (_callbacks.onIceGatheringState) _callbacks.onIceGatheringState(peerId, state);
  } else if (which == QLatin1String("connection-state")) {
    const QString state = peerConnectionStateText(value);
    peer->connectionState = state;
    logger().info(QStringLiteral("🔗[%1] Peer connection state: %2").arg(peerId).arg(state));
    if (_callbacks.onConnectionState) _callbacks.onConnectionState(peerId, state);
    // The owner may have closed or re-created the connection meanwhile.
    peer = _peers.find(peerId, generation);
    if (!peer) return;
    const auto report = peer->restore.onPeerConnectionState(value);
    if (report == ConnectionRestoreWatch::Report::failed) {
      logger().warning(QStringLiteral("❌[%1] Peer Connection Failed - attempting restart").arg(peerId));
      if (_callbacks.onConnectionFailed) _callbacks.onConnectionFailed(peerId);
    } else if (report == ConnectionRestoreWatch::Report::restored) {
      logger().info(QStringLiteral("✅[%1] Peer Connection Restored").arg(peerId));
      if (_callbacks.onConnectionRestored) _callbacks.onConnectionRestored(peerId);
    }
  } else if (which == QLatin1String("ice-connection-state")) {
    const QString state = iceConnectionStateText(value);
    peer->iceState = state;
    logger().info(QStringLiteral("🧊[%1] ICE connection state: %2").arg(peerId).arg(state));
    if (_callbacks.onIceConnectionState) _callbacks.onIceConnectionState(peerId, state);
    // The owner may have closed or re-created the connection meanwhile.
    peer = _peers.find(peerId, generation);
    if (!peer) return;
    const auto report = peer->restore.onIceConnectionState(value);
    if (report == ConnectionRestoreWatch::Report::failed) {
      logger().warning(QStringLiteral("❌[%1] ICE Failed/Disconnected - attempting restart").arg(peerId));
      if (_callbacks.onConnectionFailed) _callbacks.onConnectionFailed(peerId);
    } else if (report == ConnectionRestoreWatch::Report::restored) {
      logger().info(QStringLiteral("✅[%1] ICE Connection Restored").arg(peerId));
      if (_callbacks.onConnectionRestored) _callbacks.onConnectionRestored(peerId);
    }
  }
}

void WebRtcPeerEvents::_onLocalCandidate(int peerId, quint64 generation, int mlineIndex, const QString& candidate) {
  if (!_peers.find(peerId, generation)) return;
  logger().info(QStringLiteral("🧊[%1] Local ICE candidate: %2...").arg(peerId).arg(candidate.left(50)));
  if (_callbacks.onIceCandidate) {
    _callbacks.onIceCandidate(peerId, WebRtcIceCandidate{candidate, QString::number(mlineIndex), mlineIndex});
  }
}

void WebRtcPeerEvents::uninstall(WebRtcPeer& peer) {
  for (gulong id : peer.handlers) g_signal_handler_disconnect(peer.webrtc, id);
}

}  // namespace tamrix
