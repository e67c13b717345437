/*
 * Carries the offer/answer exchange and the ICE candidates of each peer between signaling and
 * webrtcbin. A local description is made, has its text adjusted, is applied and only then
 * returned; a remote one is applied and then releases the candidates that came too early. The work
 * runs in coroutines that wait on webrtcbin's promises, so a peer found before a wait is looked up
 * again by its id afterwards, and where it matters its `generation` is compared to notice a
 * connection replaced meanwhile. Where webrtcbin cannot restart ICE or roll back, the connection
 * is made anew through a callback.
 */
#include "calls/webrtc/webrtc_negotiation.h"

#include "calls/webrtc/gst_promise_wait.h"
#include "calls/webrtc/opus_fmtp_tuner.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"

#include <QCoroTimer>
#include <QRegularExpression>
#include <QStringList>

#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

}  // namespace

// `recreate` is awaited with a peer's id and answers whether that connection was made anew. Three
// paths rely on it: a remote ICE restart, a rollback webrtcbin refuses, and an ICE restart of our
// own.
WebRtcNegotiation::WebRtcNegotiation(WebRtcPeerRegistry& peers, const OpusFmtpTuner& tuner, Clock& clock,
                                     Recreate recreate, QObject* parent)
    : QObject(parent), _peers(peers), _tuner(tuner), _clock(clock), _recreate(std::move(recreate)) {}

WebRtcNegotiation::~WebRtcNegotiation() = default;

namespace {

// webrtcbin 1.22 learns a sent track's kind from the caps on its pad; an offer made, or a remote
// offer matched, before the first buffer got there leaves that track out. So both wait (at most
// 5 s) until every sent track's caps arrived.
bool sendCapsKnown(const WebRtcPeer& peer) {
  for (const auto& out : peer.outbound) {
    // An entry without a pad has no caps to wait for; a peer with no sent tracks is therefore
    // ready at once.
    if (!out.sinkPad) continue;
    GstCaps* caps = gst_pad_get_current_caps(out.sinkPad);
    if (!caps) return false;
    gst_caps_unref(caps);
  }
  return true;
}

}  // namespace

// Polls instead of waiting on a signal. False means that the peer is gone or its connection was
// replaced; true means that the caps are known or that the time ran out.
QCoro::Task<bool> WebRtcNegotiation::_awaitSendCaps(QPointer<WebRtcNegotiation> self, int peerId, quint64 generation) {
  // 250 rounds of 20 ms make up the 5 s.
  for (int i = 0; i < 250; ++i) {
    WebRtcPeer* peer = self ? self->_peers.find(peerId) : nullptr;
    if (!peer || peer->generation != generation) co_return false;
    if (sendCapsKnown(*peer)) co_return true;
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
  }
  // Out of time the negotiation goes ahead all the same: a track that yields no buffer delays the
  // call but does not block it.
  co_return true;
}

QCoro::Task<WebRtcSessionDescription> WebRtcNegotiation::createOffer(int peer, bool iceRestart) {
  if (!_peers.find(peer))
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peer).toStdString());
  // The label only tells the tuner what the description is for; the restart itself is asked for by
  // the flag.
  const QString kind = iceRestart ? QStringLiteral("offer_restart") : QStringLiteral("offer");
  WebRtcSessionDescription made = co_await _describe(QPointer(this), peer, true, iceRestart, kind);
  co_return made;
}

QCoro::Task<WebRtcSessionDescription> WebRtcNegotiation::createAnswer(int peer) {
  if (!_peers.find(peer))
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peer).toStdString());
  WebRtcSessionDescription made = co_await _describe(QPointer(this), peer, false, false, QStringLiteral("answer"));
  co_return made;
}

// The common path of offers and answers. The object comes as a QPointer and the label by value,
// since both are used after waits during which the object or the caller's string may be gone.
// Failures are thrown.
QCoro::Task<WebRtcSessionDescription> WebRtcNegotiation::_describe(QPointer<WebRtcNegotiation> self, int peerId,
                                                                   bool offer, bool iceRestart, QString label) {
  WebRtcPeer* peer = self ? self->_peers.find(peerId) : nullptr;
  if (!peer) throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  const quint64 generation = peer->generation;
  const bool ready = co_await _awaitSendCaps(self, peerId, generation);
  if (!ready) {
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  }
  peer = self->_peers.find(peerId);
  // A reference of our own keeps the element alive through the wait, even if the peer is dropped
  // meanwhile.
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
  // Success is judged by the description in the reply; the promise's error text only explains its
  // absence.
  if (!description) {
    throw std::runtime_error(
        (QStringLiteral("create %1 failed: ").arg(offer ? "offer" : "answer") + failure).toStdString());
  }
  gchar* sdpText = gst_sdp_message_as_text(description->sdp);
  QString sdp = QString::fromUtf8(sdpText);
  g_free(sdpText);
  gst_webrtc_session_description_free(description);
  // Checked only now, with the element, the text and the description already released, so that
  // neither throw below leaks them.
  if (!self) throw std::runtime_error("WebRTCService is gone");
  WebRtcPeer* still = self->_peers.find(peerId);
  // The same id may by now stand for a new connection. If the generation was 3 at the start and is
  // 4 here, the text carries the credentials of the old connection and must not be applied to the
  // new one.
  if (!still || still->generation != generation) {
    throw std::runtime_error(QStringLiteral("PeerConnection null for peer=%1").arg(peerId).toStdString());
  }
  // webrtcbin names the codec as its caps do ("OPUS"); the description carries RFC 7587's "opus",
  // which the receiving stacks (webrtcbin too) read in any case, and which the tuning looks for.
  static const QRegularExpression opusRtpmap(QStringLiteral(R"(^(a=rtpmap:\d+\s+)OPUS(\/48000))"),
                                             QRegularExpression::MultilineOption);
  // "a=rtpmap:96 OPUS/48000/2" becomes "a=rtpmap:96 opus/48000/2"; the channel count after the
  // match stays as it is.
  sdp.replace(opusRtpmap, QStringLiteral("\\1opus\\2"));
  // Without a result from the tuner the text stays as it is.
  if (auto tuned = self->_tuner.tuneLocalDescription(sdp, label)) sdp = *tuned;
  WebRtcSessionDescription result{offer ? QStringLiteral("offer") : QStringLiteral("answer"), sdp};
  QString error;
  // The adjusted text is what gets applied, so the connection, `localSdp` and the caller all have
  // the same description.
  const bool set = co_await _setDescription(self, peerId, true, result, &error);
  if (!set) throw std::runtime_error(("setLocalDescription failed: " + error).toStdString());
  co_return result;
}

// Reports failure by returning false with `*error` filled, leaving it to the caller to throw or to
// fall back. `error` must stay valid until the task ends; the callers here await it with a local
// of their own.
QCoro::Task<bool> WebRtcNegotiation::_setDescription(QPointer<WebRtcNegotiation> self, int peerId, bool local,
                                                     WebRtcSessionDescription description, QString* error) {
  WebRtcPeer* peer = self ? self->_peers.find(peerId) : nullptr;
  if (!peer) {
    *error = QStringLiteral("PeerConnection null for peer=%1").arg(peerId);
    co_return false;
  }
  // A type that matches none of the three below is applied as an offer.
  GstWebRTCSDPType type = GST_WEBRTC_SDP_TYPE_OFFER;
  if (description.type == QLatin1String("answer")) type = GST_WEBRTC_SDP_TYPE_ANSWER;
  if (description.type == QLatin1String("pranswer")) type = GST_WEBRTC_SDP_TYPE_PRANSWER;
  if (description.type == QLatin1String("rollback")) type = GST_WEBRTC_SDP_TYPE_ROLLBACK;
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  const QByteArray bytes = description.sdp.toUtf8();
  // A rollback has no text to parse and goes on with the empty message.
  if (type != GST_WEBRTC_SDP_TYPE_ROLLBACK &&
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()), sdp) !=
          GST_SDP_OK) {
    // Up to here the message is ours to free; the session description made below takes it over and
    // frees it along with itself.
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
  // An empty error text counts as success.
  if (!error->isEmpty()) co_return false;
  // The description is already applied, so a vanished object or peer only skips the log and the
  // stored text, and the result is still true.
  if (self) {
    if (WebRtcPeer* still = self->_peers.find(peerId)) {
      // The streams the description announces, to match against what the statistics see.
      static const QRegularExpression ssrcLine(QStringLiteral(R"(a=ssrc:(\d+))"));
      QStringList ssrcs;
      for (auto it = ssrcLine.globalMatch(description.sdp); it.hasNext();) ssrcs.append(it.next().captured(1));
      // A stream often has several attribute lines: "a=ssrc:111 cname:x" and "a=ssrc:111 msid:y"
      // list 111 once.
      ssrcs.removeDuplicates();
      logger().fine(QStringLiteral("📝[%1] %2 %3 set: ssrc=[%4] m-lines=%5")
                        .arg(peerId)
                        .arg(local ? QStringLiteral("local") : QStringLiteral("remote"), description.type,
                             ssrcs.join(QLatin1Char(',')))
                        .arg(description.sdp.count(QStringLiteral("\nm="))));
      if (local) {
        // After a successful rollback this stores an empty text.
        still->localSdp = description.sdp;
      } else {
        // The next remote offer's ICE credentials are compared with this text to detect a restart.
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
  // Sorted so that two descriptions compare equal whatever the order of their lines. Two sections
  // sharing one ufrag and one pwd give two entries, and a third section with the same pair still
  // gives two.
  found.sort();
  found.removeDuplicates();
  return found;
}

}  // namespace

// An unknown peer, or one replaced during a wait, ends this quietly; a description that does not
// parse or that webrtcbin refuses throws.
QCoro::Task<void> WebRtcNegotiation::setRemoteDescription(int peerId, WebRtcSessionDescription description) {
  WebRtcPeer* peer = _peers.find(peerId);
  if (!peer) co_return;
  QPointer<WebRtcNegotiation> self(this);
  // A peer restarting ICE offers new credentials; webrtcbin 1.22 would keep its agent and its
  // DTLS session on the old ones, so this end makes its connection anew too (before anything
  // waits, so the peer's new candidates queue for the new connection).
  if (peer->remoteApplied && description.type == QLatin1String("offer") &&
      iceCredentialsOf(description.sdp) != iceCredentialsOf(peer->remoteSdp)) {
    logger().info(QStringLiteral("🔄[%1] Remote ICE restart: PeerConnection recreated").arg(peerId));
    const bool recreated = co_await _recreate(peerId);
    if (!self || !recreated) co_return;
    // The pointer from before the wait may be stale, so the peer is fetched again.
    peer = _peers.find(peerId);
    if (!peer) co_return;
  }
  // Read after a possible recreation, so that the waits below are checked against the connection
  // now in use.
  const quint64 generation = peer->generation;
  QString error;
  const bool ready = co_await _awaitSendCaps(self, peerId, generation);
  if (!ready) co_return;
  const bool set = co_await _setDescription(self, peerId, false, description, &error);
  if (!set) throw std::runtime_error(("setRemoteDescription failed: " + error).toStdString());
  if (!self) co_return;
  peer = _peers.find(peerId);
  if (!peer || peer->generation != generation) co_return;
  // Set before the flush and with no wait in between: from here on `addCandidate` passes
  // candidates straight on, and none is left behind in the queue.
  peer->remoteApplied = true;
  _flushCandidates(*peer);
}

void WebRtcNegotiation::_flushCandidates(WebRtcPeer& peer) {
  // The queue is emptied before its candidates are handed over, so none is added twice by a later
  // flush.
  std::vector<WebRtcIceCandidate> queued = std::move(peer.pending);
  peer.pending.clear();
  if (queued.empty()) return;
  logger().info(QStringLiteral("🚿[%1] Flushing %2 buffered ICE candidates").arg(peer.userId).arg(queued.size()));
  for (const WebRtcIceCandidate& candidate : queued) {
    _addCandidateNow(peer, candidate, QStringLiteral("⚠️[%1] addCandidate failed during flush: %2"));
  }
}

// `failureText` takes the user id as %1 and the reason as %2.
void WebRtcNegotiation::_addCandidateNow(WebRtcPeer& peer, const WebRtcIceCandidate& candidate,
                                         const QString& failureText) {
  // webrtcbin 1.22 reports no failure of add-ice-candidate: what it cannot take is refused here.
  QString line = candidate.candidate.trimmed();
  // Signaling may carry the candidate as a whole SDP line, "a=candidate:…"; the checks below
  // expect it without the prefix.
  if (line.startsWith(QLatin1String("a="))) line = line.mid(2);
  if (line.isEmpty()) return;  // the end-of-candidates marker
  // The shortest candidate has 8 parts: foundation, component, transport, priority, address, port,
  // "typ" and the type itself. A negative index would turn into a huge one in the unsigned cast
  // below.
  if (!line.startsWith(QLatin1String("candidate:")) || line.split(QLatin1Char(' ')).size() < 8 ||
      candidate.sdpMLineIndex < 0) {
    logger().warning(failureText.arg(peer.userId).arg(QStringLiteral("malformed candidate")));
    return;
  }
  // The media section is chosen by index alone; `sdpMid` is not used.
  g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", guint(candidate.sdpMLineIndex), line.toUtf8().constData());
}

// Before the first remote description is applied, candidates queue in order of arrival and
// `setRemoteDescription` flushes them; afterwards they go to webrtcbin at once.
void WebRtcNegotiation::addCandidate(int peerId, const WebRtcIceCandidate& candidate) {
  WebRtcPeer* peer = _peers.find(peerId);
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

// Tries webrtcbin's own rollback first and recreates the connection when that fails. True means
// that either way worked.
QCoro::Task<bool> WebRtcNegotiation::rollbackLocalDescription(int peerId) {
  WebRtcPeer* peer = _peers.find(peerId);
  if (!peer) co_return false;
  QPointer<WebRtcNegotiation> self(this);
  QString error;
  const WebRtcSessionDescription rollback{QStringLiteral("rollback"), {}};
  const bool done = co_await _setDescription(self, peerId, true, rollback, &error);
  if (done) {
    logger().info(QStringLiteral("↩️[%1] LocalDescription rollback OK").arg(peerId));
    co_return true;
  }
  logger().warning(QStringLiteral("⚠️[%1] LocalDescription rollback failed: %2").arg(peerId).arg(error));
  // With the object or the peer gone during the wait there is nothing left to recreate.
  if (!self || !_peers.find(peerId)) co_return false;
  // webrtcbin 1.22 refuses a rollback of its local offer: on glare the connection is made anew
  // (with the same configuration and local tracks) and takes the remote offer from a stable state.
  bool recreated = false;
  // A recreation that throws is logged and reported as false, like one that is refused.
  try {
    recreated = co_await _recreate(peerId);
  } catch (const std::exception& e) {
    logger().warning(
        QStringLiteral("⚠️[%1] LocalDescription rollback failed: %2").arg(peerId).arg(QString::fromUtf8(e.what())));
  }
  if (recreated)
    logger().info(QStringLiteral("↩️[%1] LocalDescription rollback OK (connection recreated)").arg(peerId));
  co_return recreated;
}

// Gives the new offer to send to the peer, or nothing when the peer is unknown, the cooldown runs
// or the restart fails; failures are logged, not thrown.
QCoro::Task<std::optional<WebRtcSessionDescription>> WebRtcNegotiation::restartIce(int peerId) {
  if (!_peers.find(peerId)) {
    logger().warning(QStringLiteral("⚠️[%1] restartIceForPeer: PeerConnection is null").arg(peerId));
    co_return std::nullopt;
  }
  const qint64 now = _clock.monotonicMs();
  // `contains` tells a peer never restarted from one restarted at time 0. With the 3 s the log
  // names, a restart at 10000 ms blocks one at 12000 and allows one at 13000.
  if (_lastIceRestartMs.contains(peerId) && now - _lastIceRestartMs.value(peerId) < kIceRestartCooldown.count()) {
    logger().info(QStringLiteral("⏱️[%1] ICE restart skipped: cooldown (3s)").arg(peerId));
    co_return std::nullopt;
  }
  // Stamped before the attempt, so a failed restart counts for the cooldown too, and a second
  // request during the waits below is held off.
  _lastIceRestartMs.insert(peerId, now);
  logger().info(QStringLiteral("🔄[%1] Starting ICE restart...").arg(peerId));
  std::optional<WebRtcSessionDescription> offer;
  QPointer<WebRtcNegotiation> self(this);
  try {
    // webrtcbin 1.22 takes the ice-restart option and offers its old credentials again, on the
    // same agent: nothing would restart. The connection is made anew instead; its fresh agent
    // gathers again and offers new credentials, and the peer, seeing them, does the same.
    const bool recreated = co_await _recreate(peerId);
    // Thrown into the handler below, so that this case ends like the other failures: logged, with
    // no offer.
    if (!self || !recreated) throw std::runtime_error("PeerConnection closed during the restart");
    WebRtcSessionDescription made = co_await _describe(self, peerId, true, true, QStringLiteral("ice_restart"));
    offer = made;
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("❌[%1] ICE restart failed: %2").arg(peerId).arg(QString::fromUtf8(e.what())));
  }
  if (offer) logger().info(QStringLiteral("✅[%1] ICE restart offer created").arg(peerId));
  co_return offer;
}

}  // namespace tamrix
