#include "calls/webrtc/webrtc_peer_bins.h"

#include "calls/webrtc/opus_fmtp_tuner.h"
#include "calls/webrtc/webrtc_call_pipeline.h"
#include "calls/webrtc/webrtc_frame_encryption.h"
#include "calls/webrtc/webrtc_local_capture.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "logging/leveled_logger.h"

#include <gst/webrtc/webrtc.h>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// Counts the buffers that pass `element`'s pad, for the statistics log.
void addCountProbe(GstElement* element, const char* padName, const std::shared_ptr<std::atomic<quint64>>& count) {
  GstPad* pad = gst_element_get_static_pad(element, padName);
  gst_pad_add_probe(
      pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        static_cast<std::shared_ptr<std::atomic<quint64>>*>(data)->get()->fetch_add(1);
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<std::atomic<quint64>>(count),
      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(data); });
  gst_object_unref(pad);
}

// A capture's tee asks every branch for the allocation of its buffers, and a branch's queue holds
// that question, as it must any serialized query, until the branch's downstream has taken every
// buffer ahead of it. A peer's webrtcbin holds its first packet until the connection has been
// negotiated, so a member joining a running call would stop the capture, for every member, for
// as long as its offer and answer take (seconds on a loaded machine); a peer that hears nothing
// for some five seconds drops the stream for good. The branch answers for itself at its entry:
// it encodes from system memory and needs no pool or meta from upstream.
void answerAllocationAtEntry(GstElement* queue) {
  GstPad* pad = gst_element_get_static_pad(queue, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer) {
        GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
        return query && GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION ? GST_PAD_PROBE_HANDLED : GST_PAD_PROBE_OK;
      },
      nullptr, nullptr);
  gst_object_unref(pad);
}

GstElement* binChild(GstElement* bin, const char* name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

QString escaped(const QString& part) {
  gchar* out = g_uri_escape_string(part.toUtf8().constData(), nullptr, FALSE);
  QString result = QString::fromUtf8(out);
  g_free(out);
  return result;
}

// webrtcbin takes STUN and TURN servers as URIs of its own form: "stun://host:port" and
// "turn://user:password@host:port?transport=udp", user and password escaped.
void applyIceServers(GstElement* webrtc, const Json& servers) {
  if (!servers.is_array()) return;
  bool stunSet = false;
  for (const Json& server : servers) {
    if (!server.is_object()) continue;
    std::vector<QString> urls;
    const Json& list = server.contains("urls") ? server["urls"] : server.contains("url") ? server["url"] : Json();
    if (list.is_string()) urls.push_back(toQString(list.get<std::string>()));
    if (list.is_array()) {
      for (const Json& u : list) {
        if (u.is_string()) urls.push_back(toQString(u.get<std::string>()));
      }
    }
    const QString user = server.contains("username") && server["username"].is_string()
                             ? toQString(server["username"].get<std::string>())
                             : QString();
    const QString pass = server.contains("credential") && server["credential"].is_string()
                             ? toQString(server["credential"].get<std::string>())
                             : QString();
    for (const QString& url : urls) {
      if (url.startsWith(QLatin1String("stun:")) && !stunSet) {
        g_object_set(webrtc, "stun-server", ("stun://" + url.mid(5)).toUtf8().constData(), nullptr);
        stunSet = true;
      } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
        const bool secure = url.startsWith(QLatin1String("turns:"));
        const QString rest = url.mid(secure ? 6 : 5);
        const QString uri =
            QStringLiteral("%1://%2:%3@%4").arg(secure ? "turns" : "turn", escaped(user), escaped(pass), rest);
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
        if (!added) logger().warning(QStringLiteral("⚠️ TURN server not taken: %1").arg(rest));
      }
    }
  }
}

}  // namespace

WebRtcPeerBins::WebRtcPeerBins(WebRtcPeerRegistry& peers, WebRtcCallPipeline& pipeline, WebRtcLocalCapture& capture,
                               const OpusFmtpTuner& tuner, WebRtcFrameEncryption& encryption)
    : _peers(peers), _pipeline(pipeline), _capture(capture), _tuner(tuner), _encryption(encryption) {}

void WebRtcPeerBins::build(WebRtcPeer& peer, const Json& configuration) {
  peer.bin = gst_bin_new(QStringLiteral("peer-%1-%2").arg(peer.userId).arg(peer.generation).toUtf8().constData());
  peer.webrtc = gst_element_factory_make("webrtcbin", "webrtc");
  if (!peer.webrtc) {
    gst_object_unref(peer.bin);
    throw std::runtime_error("webrtcbin is not available (gstreamer1.0-plugins-bad and gstreamer1.0-nice)");
  }
  gst_object_ref_sink(peer.bin);
  g_object_set_data_full(G_OBJECT(peer.bin), kWebRtcPeerTagKey, new WebRtcPeerTag{peer.userId, peer.generation},
                         [](gpointer data) { delete static_cast<WebRtcPeerTag*>(data); });
  g_object_set(peer.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (configuration.value("iceTransportPolicy", std::string()) == "relay") {
    g_object_set(peer.webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  }
  if (configuration.contains("iceServers")) applyIceServers(peer.webrtc, configuration["iceServers"]);
  gst_bin_add(GST_BIN(peer.bin), peer.webrtc);
}

bool WebRtcPeerBins::start(WebRtcPeer& peer) {
  gst_bin_add(GST_BIN(_pipeline.pipeline()), peer.bin);
  return gst_element_sync_state_with_parent(peer.bin);
}

void WebRtcPeerBins::addTrack(WebRtcPeer& peer, const WebRtcLocalStream::Track& track, const QString& ownParticipantId,
                              TrackOrigin origin) {
  const bool video = track.kind == QLatin1String("video");
  const bool capped = origin == TrackOrigin::attached;
  GstElement* captureTee = _capture.teeOf(track.id);
  if (!captureTee) throw std::runtime_error(("no capture for track " + track.id).toStdString());
  const OpusFmtpTuner::Settings& opus = _tuner.settings();
  // This peer's branch of the track's capture. A leaky queue: a peer whose connection stalls
  // loses its own frames without holding up the capture for the others. Sender encodings of the
  // call's stream: VP8 at most 1.5 Mbit/s (the capture gives at most 30 frames a second); a
  // camera added later goes at the encoder's own rate. A camera turned off sends black frames, not
  // none: a stream that carries nothing for some seconds is timed out by the receiving RTP session
  // and never taken up again on that connection, so the picture would not come back when the
  // camera is turned on. Black (no contrast, no colour) carries nothing of the picture.
  const QString chain =
      video ? QStringLiteral(
                  "queue name=entry leaky=downstream ! videobalance name=gate %1 ! "
                  "vp8enc name=enc deadline=1 cpu-used=8 %2keyframe-max-dist=60 ! "
                  "rtpvp8pay name=pay pt=96 picture-id-mode=15-bit")
                  .arg(track.enabled ? QString() : QStringLiteral("contrast=0 saturation=0"),
                       capped ? QStringLiteral("target-bitrate=1500000 ") : QString())
            : QStringLiteral(
                  "queue name=entry leaky=downstream ! volume name=gate mute=%1 ! "
                  "opusenc name=enc audio-type=voice frame-size=20 inband-fec=true packet-loss-percentage=10 "
                  "dtx=%2 bitrate=%3 ! rtpopuspay name=pay pt=111")
                  .arg(track.enabled ? QStringLiteral("false") : QStringLiteral("true"),
                       opus.dtx ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(opus.maxAverageBitrate);
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, &error);
  if (!bin) {
    const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("cannot build");
    if (error) g_error_free(error);
    throw std::runtime_error(message.toStdString());
  }
  if (error) g_error_free(error);
  const QString cryptorId = QStringLiteral("send:%1:%2").arg(peer.userId).arg(track.id);
  WebRtcPeer::Outbound outbound{track.id, track.kind, cryptorId, std::make_shared<CryptorSlot>(), nullptr};
  GstElement* pay = binChild(bin, "pay");
  CryptorSlot::attachProbe(pay, "sink", outbound.slot);
  addCountProbe(pay, "src", outbound.packetsOut);
  gst_object_unref(pay);
  GstElement* entry = binChild(bin, "entry");
  answerAllocationAtEntry(entry);
  addCountProbe(entry, "sink", outbound.buffersIn);
  gst_object_unref(entry);
  outbound.gate = binChild(bin, "gate");
  gst_bin_add(GST_BIN(peer.bin), bin);
  // The codec goes with the request, so an offer made before the encoder produced its first
  // buffer already carries the track's m-line.
  GstCaps* codec =
      gst_caps_from_string(video ? "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000"
                                 : "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                                   "encoding-params=(string)2");
  GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(peer.webrtc), "sink_%u");
  GstPad* sink = gst_element_request_pad(peer.webrtc, templ, nullptr, codec);
  gst_caps_unref(codec);
  GstPad* src = gst_element_get_static_pad(bin, "src");
  const GstPadLinkReturn linked = gst_pad_link(src, sink);
  gst_object_unref(src);
  outbound.sinkPad = sink;
  if (linked != GST_PAD_LINK_OK) {
    gst_bin_remove(GST_BIN(peer.bin), bin);
    if (outbound.gate) gst_object_unref(outbound.gate);
    gst_object_unref(sink);
    throw std::runtime_error("webrtcbin refused the track");
  }
  gst_element_sync_state_with_parent(bin);
  // Into the peer's bin from the capture's tee, once the branch runs.
  GstPad* branchSink = gst_element_get_static_pad(bin, "sink");
  GstPad* entryPad = gst_ghost_pad_new(nullptr, branchSink);
  gst_object_unref(branchSink);
  gst_pad_set_active(entryPad, TRUE);
  gst_element_add_pad(peer.bin, entryPad);
  outbound.tee = GST_ELEMENT(gst_object_ref(captureTee));
  outbound.teePad = gst_element_request_pad_simple(captureTee, "src_%u");
  gst_pad_link(outbound.teePad, entryPad);
  peer.outbound.push_back(outbound);
  _encryption.addSender(peer, cryptorId, ownParticipantId, track.id, video, origin == TrackOrigin::added);
}

void WebRtcPeerBins::setSendEnabled(const QString& kind, bool enabled) {
  const bool video = kind == QLatin1String("video");
  for (const auto& peer : _peers.all()) {
    for (const auto& out : peer->outbound) {
      if (out.kind != kind || !out.gate) continue;
      if (video) {
        const gdouble level = enabled ? 1.0 : 0.0;
        g_object_set(out.gate, "contrast", level, "saturation", level, nullptr);
      } else {
        g_object_set(out.gate, "mute", !enabled, nullptr);
      }
    }
  }
}

void WebRtcPeerBins::release(WebRtcPeer& peer) {
  for (auto& out : peer.outbound) {
    if (out.sinkPad) gst_object_unref(out.sinkPad);
    if (out.gate) gst_object_unref(out.gate);
  }
  _unlink(peer);
  gst_element_set_locked_state(peer.bin, TRUE);
  gst_element_set_state(peer.bin, GST_STATE_NULL);
  GstElement* pipeline = _pipeline.pipeline();
  if (pipeline && GST_OBJECT_PARENT(peer.bin) == GST_OBJECT(pipeline)) gst_bin_remove(GST_BIN(pipeline), peer.bin);
  gst_object_unref(peer.bin);
}

// Takes the peer's bin off the captures and the playback mixer, so that the call's other peers go
// on while it stops.
void WebRtcPeerBins::_unlink(WebRtcPeer& peer) {
  for (auto& out : peer.outbound) {
    if (!out.teePad) continue;
    GstPad* linked = gst_pad_get_peer(out.teePad);
    if (linked) {
      gst_pad_unlink(out.teePad, linked);
      gst_object_unref(linked);
    }
    gst_element_release_request_pad(out.tee, out.teePad);
    gst_object_unref(out.teePad);
    gst_object_unref(out.tee);
    out.teePad = nullptr;
    out.tee = nullptr;
  }
  // GStreamer's walk starts again by itself when a track's pad is added meanwhile (from a
  // streaming thread), so no pad after it is left linked; a pad walked twice has no peer by then.
  std::vector<GstPad*> mixerPads;
  GstIterator* pads = gst_element_iterate_src_pads(peer.bin);
  gst_iterator_foreach(
      pads,
      [](const GValue* item, gpointer data) {
        auto* pad = GST_PAD(g_value_get_object(item));
        if (GstPad* mixerPad = gst_pad_get_peer(pad)) {
          gst_pad_unlink(pad, mixerPad);
          static_cast<std::vector<GstPad*>*>(data)->push_back(mixerPad);
        }
      },
      &mixerPads);
  gst_iterator_free(pads);
  for (GstPad* mixerPad : mixerPads) {
    GstElement* mixer = _pipeline.mixer();
    if (mixer && GST_OBJECT_PARENT(mixerPad) == GST_OBJECT(mixer)) gst_element_release_request_pad(mixer, mixerPad);
    gst_object_unref(mixerPad);
  }
}

}  // namespace tamrix
