#include "calls/webrtc/webrtc_service.h"

#include "calls/webrtc/gst_promise_wait.h"
#include "calls/webrtc/key_provider.h"
#include "calls/webrtc/webrtc_peer.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "logging/remote_logger_service.h"

#include <QRegularExpression>

#include <QCoroTimer>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// What a GStreamer signal handler needs to find its way back to the main thread.
struct HandlerContext {
  WebRTCService* service;
  int peer;
  quint64 generation;
};

void freeContext(gpointer data, GClosure*) { delete static_cast<HandlerContext*>(data); }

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

WebRTCService::WebRTCService(CallMediaSources sources, Clock& clock, RemoteLoggerService& remote, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _remote(remote),
      _callPipeline(std::move(sources),
                    [this](int peer, quint64 generation, double linear, double seconds) {
                      _remoteMedia.recordLevel(peer, generation, linear, seconds);
                    }),
      _capture(_callPipeline),
      _encryption(_peers, clock, remote, _callbacks),
      _bins(_peers, _callPipeline, _capture, _tuner, _encryption),
      _remoteMedia(_peers, _callPipeline, _encryption, _callbacks),
      _statsReader(_peers, clock, remote) {}

WebRTCService::~WebRTCService() {
  _encryption.cryptors().disposeAll();
  while (!_peers.empty()) closePeerConnection(_peers.all().front()->userId);
  _capture.stop();
  _callPipeline.stop();
}

WebRTCService::Peer* WebRTCService::_peer(int peer) const { return _peers.find(peer); }

GstElement* WebRTCService::pipelineOfPeer(int peer) const {
  Peer* p = _peer(peer);
  return p ? p->bin : nullptr;
}

Json WebRTCService::buildPeerConnectionConfiguration(const Json& configuration) const {
  Json built = configuration.is_object() ? configuration : Json::object();
  if (_encryption.enabled()) built["encodedInsertableStreams"] = true;
  auto pool = built.find("iceCandidatePoolSize");
  if (pool == built.end() || !pool->is_number() || pool->get<double>() <= 0) built["iceCandidatePoolSize"] = 10;
  built["bundlePolicy"] = "max-bundle";
  built["rtcpMuxPolicy"] = "require";
  return built;
}

bool WebRTCService::hasPeerConnectionForPeer(int peer) const { return _peer(peer) != nullptr; }

std::vector<int> WebRTCService::peerUserIds() const { return _peers.ids(); }

std::optional<QString> WebRTCService::getIceConnectionStateForPeer(int peer) const {
  Peer* p = _peer(peer);
  return p ? p->iceState : std::nullopt;
}
std::optional<QString> WebRTCService::getSignalingStateForPeer(int peer) const {
  Peer* p = _peer(peer);
  return p ? p->signalingState : std::nullopt;
}
std::optional<QString> WebRTCService::getConnectionStateForPeer(int peer) const {
  Peer* p = _peer(peer);
  return p ? p->connectionState : std::nullopt;
}

bool WebRTCService::hasRemoteDescriptionForPeer(int peer) const {
  Peer* p = _peer(peer);
  return p && p->remoteApplied;
}

std::vector<WebRtcRemoteTrack> WebRTCService::remoteTracksForPeer(int peer) const {
  std::vector<WebRtcRemoteTrack> tracks;
  if (Peer* p = _peer(peer))
    for (const auto& in : p->inbound) tracks.push_back({in.trackId, in.kind});
  return tracks;
}

QCoro::Task<void> WebRTCService::createPeerConnectionForPeer(int peer, Json configuration) {
  logger().info(QStringLiteral("🛠️[%1] Создание PeerConnection (E2EE: %2)...")
                    .arg(peer)
                    .arg(_encryption.enabled() ? QStringLiteral("true") : QStringLiteral("false")));
  closePeerConnection(peer);
  WebRtcCallPipeline::ensureGstreamer();
  const Json built = buildPeerConnectionConfiguration(configuration);
  auto p = std::make_unique<Peer>();
  p->userId = peer;
  p->generation = _peers.nextGeneration();
  p->configuration = built;
  _callPipeline.started();
  _bins.build(*p, built);
  p->createdAt = _clock.nowUtc();
  _statsReader.forgetPeer(peer);
  p->restore.reset();
  Peer& added = _peers.add(std::move(p));
  _installHandlers(added);
  if (!_bins.start(added)) {
    closePeerConnection(peer);
    throw std::runtime_error("the peer connection did not start");
  }
  co_return;
}

void WebRTCService::_installHandlers(Peer& peer) {
  auto connect = [&](const char* signal, GCallback callback) {
    auto* context = new HandlerContext{this, peer.userId, peer.generation};
    peer.handlers.push_back(
        g_signal_connect_data(peer.webrtc, signal, callback, context, freeContext, GConnectFlags(0)));
  };
  auto notify = +[](GObject* object, GParamSpec* property, gpointer data) {
    auto* c = static_cast<HandlerContext*>(data);
    int value = 0;
    g_object_get(object, property->name, &value, nullptr);
    const QString which = QString::fromLatin1(property->name);
    WebRTCService* service = c->service;
    const int peer = c->peer;
    const quint64 generation = c->generation;
    QMetaObject::invokeMethod(
        service, [service, peer, generation, which, value] { service->_onStateNotify(peer, generation, which, value); },
        Qt::QueuedConnection);
  };
  for (const char* signal : {"notify::ice-connection-state", "notify::connection-state", "notify::signaling-state",
                             "notify::ice-gathering-state"}) {
    connect(signal, G_CALLBACK(notify));
  }
  auto candidate = +[](GstElement*, guint mline, gchar* text, gpointer data) {
    auto* c = static_cast<HandlerContext*>(data);
    WebRTCService* service = c->service;
    const int peer = c->peer;
    const quint64 generation = c->generation;
    const QString line = QString::fromUtf8(text);
    QMetaObject::invokeMethod(
        service,
        [service, peer, generation, mline, line] { service->_onLocalCandidate(peer, generation, int(mline), line); },
        Qt::QueuedConnection);
  };
  connect("on-ice-candidate", G_CALLBACK(candidate));
  auto padAdded = +[](GstElement* webrtc, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* c = static_cast<HandlerContext*>(data);
    c->service->_remoteMedia.onRemotePad(c->peer, c->generation, webrtc, pad);
  };
  connect("pad-added", G_CALLBACK(padAdded));
}

void WebRTCService::_onStateNotify(int peerId, quint64 generation, const QString& which, int value) {
  Peer* peer = _peer(peerId);
  if (!peer || peer->generation != generation) return;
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
    peer = _peer(peerId);
    if (!peer || peer->generation != generation) return;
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
    peer = _peer(peerId);
    if (!peer || peer->generation != generation) return;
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

void WebRTCService::_onLocalCandidate(int peerId, quint64 generation, int mlineIndex, const QString& candidate) {
  Peer* peer = _peer(peerId);
  if (!peer || peer->generation != generation) return;
  logger().info(QStringLiteral("🧊[%1] Local ICE candidate: %2...").arg(peerId).arg(candidate.left(50)));
  if (_callbacks.onIceCandidate) {
    _callbacks.onIceCandidate(peerId, WebRtcIceCandidate{candidate, QString::number(mlineIndex), mlineIndex});
  }
}

void WebRTCService::closePeerConnection(int peerId) {
  std::unique_ptr<Peer> peer = _peers.take(peerId);
  if (!peer) return;
  _fingerprints.forgetPeer(peerId);
  _statsReader.forgetPeer(peerId);
  _remoteMedia.releaseVideoTexture(peerId);
  for (gulong id : peer->handlers) g_signal_handler_disconnect(peer->webrtc, id);
  _bins.release(*peer);
}

void WebRTCService::dispose() {
  _encryption.dispose();
  for (auto& peer : _peers.all()) peer->restore.reset();
  _fingerprints.clear();
  _capture.forgetStream();
  _statsReader.stop();
  _remoteMedia.forgetMutes();
  while (!_peers.empty()) closePeerConnection(_peers.all().front()->userId);
  // The captures go with the call: a real camera or microphone is closed until the next one.
  _capture.stop();
  _callPipeline.stop();
}

namespace {

// webrtcbin 1.22 learns a sent track's kind from the caps on its pad; an offer made, or a remote
// offer matched, before the first buffer got there leaves that track out. So both wait (at most
// 5 s) until every sent track's caps arrived.
bool sendCapsKnown(const WebRtcPeer& peer) {
  for (const auto& out : peer.outbound) {
    if (!out.sinkPad) continue;
    GstCaps* caps = gst_pad_get_current_caps(out.sinkPad);
    if (!caps) return false;
    gst_caps_unref(caps);
  }
  return true;
}

}  // namespace

QCoro::Task<bool> WebRTCService::_awaitSendCaps(QPointer<WebRTCService> self, int peerId, quint64 generation) {
  for (int i = 0; i < 250; ++i) {
    Peer* peer = self ? self->_peer(peerId) : nullptr;
    if (!peer || peer->generation != generation) co_return false;
    if (sendCapsKnown(*peer)) co_return true;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  }
  co_return true;
}

QCoro::Task<WebRtcSessionDescription> WebRTCService::createOfferForPeer(int peer, bool iceRestart) {
  if (!_peer(peer)) throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peer).toStdString());
  const QString kind = iceRestart ? QStringLiteral("offer_restart") : QStringLiteral("offer");
  WebRtcSessionDescription made = co_await _describe(QPointer(this), peer, true, iceRestart, kind);
  co_return made;
}

QCoro::Task<WebRtcSessionDescription> WebRTCService::createAnswerForPeer(int peer) {
  if (!_peer(peer)) throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peer).toStdString());
  WebRtcSessionDescription made = co_await _describe(QPointer(this), peer, false, false, QStringLiteral("answer"));
  co_return made;
}

QCoro::Task<WebRtcSessionDescription> WebRTCService::_describe(QPointer<WebRTCService> self, int peerId, bool offer,
                                                               bool iceRestart, QString label) {
  Peer* peer = self ? self->_peer(peerId) : nullptr;
  if (!peer) throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  const quint64 generation = peer->generation;
  const bool ready = co_await _awaitSendCaps(self, peerId, generation);
  if (!ready) {
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  }
  peer = self->_peer(peerId);
  GstElement* webrtc = GST_ELEMENT(gst_object_ref(peer->webrtc));
  GstStructure* options =
      iceRestart ? gst_structure_new("offer-options", "ice-restart", G_TYPE_BOOLEAN, TRUE, nullptr) : nullptr;
  GstPromiseWait made;
  g_signal_emit_by_name(webrtc, offer ? "create-offer" : "create-answer", options, made.promise());
  if (options) gst_structure_free(options);
  co_await made.wait();
  gst_object_unref(webrtc);
  const QString failure = made.errorText();
  GstWebRTCSessionDescription* description = nullptr;
  if (made.reply()) {
    gst_structure_get(made.reply(), offer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
  }
  if (!description) {
    throw std::runtime_error(
        (QStringLiteral("create %1 failed: ").arg(offer ? "offer" : "answer") + failure).toStdString());
  }
  gchar* sdpText = gst_sdp_message_as_text(description->sdp);
  QString sdp = QString::fromUtf8(sdpText);
  g_free(sdpText);
  gst_webrtc_session_description_free(description);
  if (!self) throw std::runtime_error("WebRTCService is gone");
  Peer* still = self->_peer(peerId);
  if (!still || still->generation != generation) {
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  }
  // webrtcbin names the codec as its caps do ("OPUS"); the description carries RFC 7587's "opus",
  // which the receiving stacks (webrtcbin too) read in any case, and which the tuning looks for.
  static const QRegularExpression opusRtpmap(QStringLiteral(R"(^(a=rtpmap:\d+\s+)OPUS(\/48000))"),
                                             QRegularExpression::MultilineOption);
  sdp.replace(opusRtpmap, QStringLiteral("\\1opus\\2"));
  if (auto tuned = self->_tuner.tuneLocalDescription(sdp, label)) sdp = *tuned;
  WebRtcSessionDescription result{offer ? QStringLiteral("offer") : QStringLiteral("answer"), sdp};
  QString error;
  const bool set = co_await _setDescription(self, peerId, true, result, &error);
  if (!set) throw std::runtime_error(("setLocalDescription failed: " + error).toStdString());
  co_return result;
}

QCoro::Task<bool> WebRTCService::_setDescription(QPointer<WebRTCService> self, int peerId, bool local,
                                                 WebRtcSessionDescription description, QString* error) {
  Peer* peer = self ? self->_peer(peerId) : nullptr;
  if (!peer) {
    *error = QStringLiteral("PeerConnection null for peer=%1").arg(peerId);
    co_return false;
  }
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (description.type == QLatin1String("answer")) type = GST_WEBRTC_SDP_TYPE_ANSWER;
  if (description.type == QLatin1String("pranswer")) type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  if (description.type == QLatin1String("rollback")) type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  const QByteArray bytes = description.sdp.toUtf8();
  if (type != GST_WEBRTC_SDP_TYPE_ROLLBACK &&
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()), sdp) !=
          GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    *error = QStringLiteral("the SDP does not parse");
    co_return false;
  }
  GstWebRTCSessionDescription* made = gst_webrtc_session_description_new(type, sdp);
  GstElement* webrtc = GST_ELEMENT(gst_object_ref(peer->webrtc));
  GstPromiseWait set;
  g_signal_emit_by_name(webrtc, local ? "set-local-description" : "set-remote-description", made, set.promise());
  gst_webrtc_session_description_free(made);
  co_await set.wait();
  gst_object_unref(webrtc);
  *error = set.errorText();
  if (!error->isEmpty()) co_return false;
  if (self) {
    if (Peer* still = self->_peer(peerId)) {
      // The streams the description announces, to match against what the statistics see.
      static const QRegularExpression ssrcLine(QStringLiteral(R"(a=ssrc:(\d+))"));
      QStringList ssrcs;
      for (auto it = ssrcLine.globalMatch(description.sdp); it.hasNext();) ssrcs.append(it.next().captured(1));
      ssrcs.removeDuplicates();
      logger().fine(QStringLiteral("📝[%1] %2 %3 set: ssrc=[%4] m-lines=%5")
                        .arg(peerId)
                        .arg(local ? QStringLiteral("local") : QStringLiteral("remote"), description.type,
                             ssrcs.join(QLatin1Char(',')))
                        .arg(description.sdp.count(QStringLiteral("\nm="))));
      if (local) {
        still->localSdp = description.sdp;
      } else {
        still->remoteSdp = description.sdp;
      }
    }
  }
  co_return true;
}

namespace {

// The distinct a=ice-ufrag and a=ice-pwd lines of a description: one pair for a bundle, however
// many media sections a renegotiation adds.
QStringList iceCredentialsOf(const QString& sdp) {
  static const QRegularExpression line(QStringLiteral(R"(a=ice-(?:ufrag|pwd):[^\r\n]*)"));
  QStringList found;
  for (auto it = line.globalMatch(sdp); it.hasNext();) found.append(it.next().captured(0).trimmed());
  found.sort();
  found.removeDuplicates();
  return found;
}

}  // namespace

QCoro::Task<void> WebRTCService::setRemoteDescriptionForPeer(int peerId, WebRtcSessionDescription description) {
  Peer* peer = _peer(peerId);
  if (!peer) co_return;
  QPointer<WebRTCService> self(this);
  // A peer restarting ICE offers new credentials; webrtcbin 1.22 would keep its agent and its
  // DTLS session on the old ones, so this end makes its connection anew too (before anything
  // waits, so the peer's new candidates queue for the new connection).
  if (peer->remoteApplied && description.type == QLatin1String("offer") &&
      iceCredentialsOf(description.sdp) != iceCredentialsOf(peer->remoteSdp)) {
    logger().info(QStringLiteral("🔄[%1] Remote ICE restart: PeerConnection recreated").arg(peerId));
    const bool recreated = co_await _recreateConnection(peerId);
    if (!self || !recreated) co_return;
    peer = _peer(peerId);
    if (!peer) co_return;
  }
  const quint64 generation = peer->generation;
  QString error;
  const bool ready = co_await _awaitSendCaps(self, peerId, generation);
  if (!ready) co_return;
  const bool set = co_await _setDescription(self, peerId, false, description, &error);
  if (!set) throw std::runtime_error(("setRemoteDescription failed: " + error).toStdString());
  if (!self) co_return;
  peer = _peer(peerId);
  if (!peer || peer->generation != generation) co_return;
  peer->remoteApplied = true;
  _flushCandidates(*peer);
}

void WebRTCService::_flushCandidates(Peer& peer) {
  std::vector<WebRtcIceCandidate> queued = std::move(peer.pending);
  peer.pending.clear();
  if (queued.empty()) return;
  logger().info(QStringLiteral("🚿[%1] Flushing %2 buffered ICE candidates").arg(peer.userId).arg(queued.size()));
  for (const WebRtcIceCandidate& candidate : queued) {
    _addCandidateNow(peer, candidate, QStringLiteral("⚠️[%1] addCandidate failed during flush: %2"));
  }
}

void WebRTCService::_addCandidateNow(Peer& peer, const WebRtcIceCandidate& candidate, const QString& failureText) {
  // webrtcbin 1.22 reports no failure of add-ice-candidate: what it cannot take is refused here.
  QString line = candidate.candidate.trimmed();
  if (line.startsWith(QLatin1String("a="))) line = line.mid(2);
  if (line.isEmpty()) return;  // the end-of-candidates marker
  if (!line.startsWith(QLatin1String("candidate:")) || line.split(QLatin1Char(' ')).size() < 8 ||
      candidate.sdpMLineIndex < 0) {
    logger().warning(failureText.arg(peer.userId).arg(QStringLiteral("malformed candidate")));
    return;
  }
  g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex), line.toUtf8().constData());
}

void WebRTCService::addCandidateForPeer(int peerId, const WebRtcIceCandidate& candidate) {
  Peer* peer = _peer(peerId);
  if (!peer) {
    logger().warning(QStringLiteral("⚠️[%1] addCandidate dropped: no PeerConnection").arg(peerId));
    return;
  }
  if (peer->remoteApplied) {
    _addCandidateNow(*peer, candidate, QStringLiteral("⚠️[%1] addCandidate failed: %2"));
    return;
  }
  peer->pending.push_back(candidate);
  logger().fine(QStringLiteral("⏳[%1] ICE candidate buffered (remote SDP не применено, buffer=%2)")
                    .arg(peerId)
                    .arg(peer->pending.size()));
}

QCoro::Task<bool> WebRTCService::rollbackLocalDescriptionForPeer(int peerId) {
  Peer* peer = _peer(peerId);
  if (!peer) co_return false;
  QPointer<WebRTCService> self(this);
  QString error;
  const WebRtcSessionDescription rollback{QStringLiteral("rollback"), {}};
  const bool done = co_await _setDescription(self, peerId, true, rollback, &error);
  if (done) {
    logger().info(QStringLiteral("↩️[%1] LocalDescription rollback OK").arg(peerId));
    co_return true;
  }
  logger().warning(QStringLiteral("⚠️[%1] LocalDescription rollback failed: %2").arg(peerId).arg(error));
  if (!self || !_peer(peerId)) co_return false;
  // webrtcbin 1.22 refuses a rollback of its local offer: on glare the connection is made anew
  // (with the same configuration and local tracks) and takes the remote offer from a stable state.
  bool recreated = false;
  try {
    recreated = co_await _recreateConnection(peerId);
  } catch (const std::exception& e) {
    logger().warning(
        QStringLiteral("⚠️[%1] LocalDescription rollback failed: %2").arg(peerId).arg(QString::fromUtf8(e.what())));
  }
  if (recreated)
    logger().info(QStringLiteral("↩️[%1] LocalDescription rollback OK (connection recreated)").arg(peerId));
  co_return recreated;
}

QCoro::Task<std::optional<WebRtcSessionDescription>> WebRTCService::restartIceForPeer(int peerId) {
  if (!_peer(peerId)) {
    logger().warning(QStringLiteral("⚠️[%1] restartIceForPeer: PeerConnection is null").arg(peerId));
    co_return std::nullopt;
  }
  const qint64 now = _clock.monotonicMs();
  if (_lastIceRestartMs.contains(peerId) && now - _lastIceRestartMs.value(peerId) < kIceRestartCooldown.count()) {
    logger().info(QStringLiteral("⏱️[%1] ICE restart skipped: cooldown (3s)").arg(peerId));
    co_return std::nullopt;
  }
  _lastIceRestartMs.insert(peerId, now);
  logger().info(QStringLiteral("🔄[%1] Starting ICE restart...").arg(peerId));
  std::optional<WebRtcSessionDescription> offer;
  QPointer<WebRTCService> self(this);
  try {
    // webrtcbin 1.22 takes the ice-restart option and offers its old credentials again, on the
    // same agent: nothing would restart. The connection is made anew instead; its fresh agent
    // gathers again and offers new credentials, and the peer, seeing them, does the same.
    const bool recreated = co_await _recreateConnection(peerId);
    if (!self || !recreated) throw std::runtime_error("PeerConnection closed during the restart");
    WebRtcSessionDescription made = co_await _describe(self, peerId, true, true, QStringLiteral("ice_restart"));
    offer = made;
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("❌[%1] ICE restart failed: %2").arg(peerId).arg(QString::fromUtf8(e.what())));
  }
  if (offer) logger().info(QStringLiteral("✅[%1] ICE restart offer created").arg(peerId));
  co_return offer;
}

QCoro::Task<bool> WebRTCService::_recreateConnection(int peerId) {
  Peer* peer = _peer(peerId);
  if (!peer) co_return false;
  const Json configuration = peer->configuration;
  const QString ownParticipantId = peer->ownParticipantId;
  const bool attached = !peer->outbound.empty();
  const bool awaitingRestore = peer->restore.awaitingRestore();
  const DtlsFingerprintBook fingerprints = _fingerprints;
  QPointer<WebRTCService> self(this);
  co_await createPeerConnectionForPeer(peerId, configuration);
  if (!self) co_return false;
  Peer* fresh = _peer(peerId);
  if (!fresh) co_return false;
  _fingerprints = fingerprints;
  if (awaitingRestore) fresh->restore.arm();
  if (attached && _capture.stream()) attachLocalStreamForPeer(ownParticipantId, peerId, *_capture.stream());
  co_return true;
}

void WebRTCService::applyVoiceResilienceProfile(std::optional<int> maxBitrateKbps, const QString& profile) {
  _tuner.applyVoiceResilienceProfile(maxBitrateKbps, profile);
}

std::optional<QString> WebRTCService::getLocalCertificateFingerprintForPeer(int peerId) const {
  Peer* peer = _peer(peerId);
  if (!peer) {
    logger().warning(
        QStringLiteral("⚠️ getLocalCertificateFingerprintForPeer(%1): PeerConnection null").arg(peerId));
    return std::nullopt;
  }
  if (auto fingerprint = DtlsFingerprintBook::firstFingerprintOf(peer->localSdp)) {
    logger().info(QStringLiteral("🔐[%1] Local certificate fingerprint: %2...").arg(peerId).arg(fingerprint->left(40)));
    return fingerprint;
  }
  logger().warning(
      QStringLiteral("⚠️[%1] Не удалось получить local certificate fingerprint").arg(peerId));
  return std::nullopt;
}

void WebRTCService::setExpectedRemoteFingerprintForPeer(int peer, const QString& fingerprint,
                                                        std::optional<QString> deviceId) {
  _fingerprints.setExpected(peer, fingerprint, deviceId);
}

bool WebRTCService::verifyRemoteCertificateFingerprintForPeer(int peer, const QString& remoteSdp,
                                                              std::optional<QString> deviceId) {
  const auto verdict = _fingerprints.verify(peer, remoteSdp, deviceId);
  if (verdict == DtlsFingerprintBook::Verdict::mismatch && _callbacks.onSecurityWarning) {
    _callbacks.onSecurityWarning(QString::number(peer),
                                 QStringLiteral("Certificate fingerprint mismatch - possible MITM attack"));
  }
  return verdict == DtlsFingerprintBook::Verdict::verified;
}

void WebRTCService::clearFingerprints() { _fingerprints.clear(); }

std::optional<QString> WebRTCService::lastSelectedCandidatePairSignature(int peer) const {
  return _statsReader.lastSelectedPairSignature(peer);
}

WebRtcLocalStream WebRTCService::createLocalStream(bool usingFrontCamera, bool withVideo) {
  (void)usingFrontCamera;
  return _capture.createStream(withVideo);
}

void WebRTCService::attachLocalStreamForPeer(const QString& ownParticipantId, int peerId,
                                             const WebRtcLocalStream& stream) {
  Peer* peer = _peer(peerId);
  if (!peer) return;
  peer->ownParticipantId = ownParticipantId;
  for (const WebRtcLocalStream::Track& track : stream.tracks) {
    try {
      _bins.addTrack(*peer, track, ownParticipantId);
    } catch (const std::exception& e) {
      logger().warning(QStringLiteral("⚠️[%1] Ошибка добавления трека: %2")
                           .arg(peerId)
                           .arg(QString::fromUtf8(e.what())));
    }
  }
}

std::optional<WebRtcLocalStream::Track> WebRTCService::addVideoTrack(const QString& ownParticipantId,
                                                                     bool usingFrontCamera) {
  (void)usingFrontCamera;
  if (!_capture.stream()) return std::nullopt;
  try {
    const WebRtcLocalStream::Track track = _capture.addVideoTrack();
    for (const auto& peer : _peers.all())
      _bins.addTrack(*peer, track, ownParticipantId, WebRtcPeerBins::TrackOrigin::added);
    logger().info(QStringLiteral("✅ Видео трек добавлен"));
    return track;
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("❌ Ошибка добавления видео: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

void WebRTCService::setAudioEnabled(bool enabled) {
  if (!_capture.setTracksEnabled(QStringLiteral("audio"), enabled)) return;
  _bins.setSendEnabled(QStringLiteral("audio"), enabled);
}

void WebRTCService::setVideoEnabled(bool enabled) {
  if (!_capture.setTracksEnabled(QStringLiteral("video"), enabled)) return;
  _bins.setSendEnabled(QStringLiteral("video"), enabled);
}

void WebRTCService::forceEnableAudio() {
  if (!_capture.stream()) return;
  _capture.logForcedAudio();
  setAudioEnabled(true);
}

Json WebRTCService::getAudioTrackState() const { return _capture.trackState("audio"); }
Json WebRTCService::getVideoTrackState() const { return _capture.trackState("video"); }

void WebRTCService::logTrackStates() const { _capture.logTrackStates(); }

void WebRTCService::setRemoteAudioEnabledForPeer(int peer, bool enabled) {
  _remoteMedia.setAudioEnabledForPeer(peer, enabled);
}

bool WebRTCService::remoteAudioEnabledForPeer(int peer) const { return _remoteMedia.audioEnabledForPeer(peer); }

void WebRTCService::setVideoTextures(platform::VideoTextureRegistry* textures) {
  _callPipeline.setVideoTextures(textures);
}

std::optional<int> WebRTCService::videoTextureIdForPeer(int peer) const {
  return _remoteMedia.videoTextureIdForPeer(peer);
}

QCoro::Task<std::map<int, double>> WebRTCService::getCallQualityScores() { return _statsReader.qualityScores(); }

QCoro::Task<Json> WebRTCService::collectNetworkTelemetrySummary() { return _statsReader.telemetrySummary(); }

QCoro::Task<std::optional<InboundAudioMetrics>> WebRTCService::getInboundAudioMetricsForPeer(int peer) {
  return _statsReader.inboundAudioMetrics(peer);
}

QCoro::Task<std::optional<double>> WebRTCService::getInboundAudioLevelForPeer(int peer) {
  return _statsReader.inboundAudioLevel(peer);
}

void WebRTCService::enableStatsLogging(bool enabled, std::optional<std::chrono::milliseconds> interval) {
  _statsReader.enableLogging(enabled, interval);
}

QCoro::Task<WebRtcStatsReports> WebRTCService::statsReportsForPeer(int peer) {
  return _statsReader.reportsForPeer(peer);
}

QCoro::Task<void> WebRTCService::logStatsPass() { return _statsReader.logPass(); }

void WebRTCService::initializeE2EE(bool enabled, std::optional<QByteArray> ratchetSalt) {
  _encryption.initialize(enabled, std::move(ratchetSalt));
}

void WebRTCService::setSenderKey(const QString& ownParticipantId, const QString& audioKeyBase64,
                                 std::optional<QString> videoKeyBase64) {
  _encryption.setSenderKey(ownParticipantId, audioKeyBase64, std::move(videoKeyBase64));
}

void WebRTCService::setReceiverKey(const QString& participantId, const QString& audioKeyBase64,
                                   std::optional<QString> videoKeyBase64) {
  _encryption.setReceiverKey(participantId, audioKeyBase64, std::move(videoKeyBase64));
}

void WebRTCService::updateParticipantIdForTrack(const QString& trackId, const QString& participantId) {
  _encryption.updateParticipantIdForTrack(trackId, participantId);
}

void WebRTCService::disableParticipantEncryption(const QString& participantId) {
  _encryption.disableParticipantEncryption(participantId);
}

}  // namespace tamrix
