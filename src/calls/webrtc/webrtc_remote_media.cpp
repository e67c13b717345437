/*
 * Turns a received pad into a running decoder branch in two steps. On the streaming thread the
 * elements are built, linked and started; then a queued call on this object's own thread looks the
 * connection up again by generation and records the track, its texture and its cryptor. `slot` and
 * `frames` are shared by both steps, because the branch may already be decoding when the second
 * one runs. Mutes and textures are kept by peer id and not in the connection's record; only the
 * mutes are read from both threads, so only they have a lock.
 */
#include "calls/webrtc/webrtc_remote_media.h"

#include "calls/webrtc/webrtc_call_pipeline.h"
#include "calls/webrtc/webrtc_callbacks.h"
#include "calls/webrtc/webrtc_frame_encryption.h"
#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_peer_registry.h"
#include "calls/webrtc/webrtc_video_frame_sink.h"
#include "logging/leveled_logger.h"
#include "platform/video_texture_registry.h"

#include <QRegularExpression>

#include <gst/webrtc/webrtc.h>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

// The caller owns the reference returned and must unref it.
GstElement* decodeChild(GstElement* bin, const char* name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

// The m-section of `sdp` at `mline` (0-based).
QString mediaSection(const QString& sdp, int mline) {
  // Part 0 is the session header, so section 0 is part 1, without its leading "m=". An SDP with
  // two sections gives three parts: `mline` 1 reads part 2, and `mline` 2 is past the end and
  // yields an empty string.
  const QStringList parts = sdp.split(QStringLiteral("\nm="));
  if (mline + 1 >= parts.size()) return {};
  return parts.at(mline + 1);
}

}  // namespace

WebRtcRemoteMedia::WebRtcRemoteMedia(WebRtcPeerRegistry& peers, WebRtcCallPipeline& pipeline,
                                     WebRtcFrameEncryption& encryption, const WebRtcCallbacks& callbacks,
                                     QObject* parent)
    : QObject(parent), _peers(peers), _pipeline(pipeline), _encryption(encryption), _callbacks(callbacks) {}

WebRtcRemoteMedia::~WebRtcRemoteMedia() = default;

void WebRtcRemoteMedia::onRemotePad(int peerId, quint64 generation, GstElement* webrtc, GstPad* pad) {
  // On webrtcbin's streaming thread: the branch is linked here, at once, so no packet is lost;
  // what the registry and the owner learn of the track goes to the main thread.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  // A pad that has not received its caps yet has no current ones, so what it could carry is asked
  // for instead. Either way the caps are owned here.
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
  const QString media = s ? QString::fromUtf8(gst_structure_get_string(s, "media")) : QString();
  const QString encoding = s ? QString::fromUtf8(gst_structure_get_string(s, "encoding-name")).toUpper() : QString();
  guint ssrc = 0;
  const bool ssrcKnown = s && gst_structure_get_uint(s, "ssrc", &ssrc);
  logger().fine(QStringLiteral("📥[%1] gen=%2 pad %3: %4 %5 ssrc=%6")
                    .arg(peerId)
                    .arg(generation)
                    .arg(QString::fromUtf8(GST_PAD_NAME(pad)), media, encoding,
                         ssrcKnown ? QString::number(ssrc) : QStringLiteral("-")));
  // `s` points into the caps, so everything needed from it has been copied out by now.
  if (caps) gst_caps_unref(caps);
  const bool video = media == QLatin1String("video");
  // Whatever is not video is held to the audio rule. With no caps both strings are empty, and the
  // empty encoding fails the OPUS test, so the track is refused.
  if ((video && encoding != QLatin1String("VP8")) || (!video && encoding != QLatin1String("OPUS"))) {
    logger().warning(QStringLiteral("⚠️[%1] Трек с кодеком %2 не поддерживается")
                         .arg(peerId)
                         .arg(encoding));
    return;
  }
  // `dec` and `frames` are looked up by name below, so the names must stay. `max-errors=-1` keeps
  // a run of undecodable frames from ending the stream with an error. The appsink holds one frame
  // and drops the older one, so a slow reader never blocks decoding. The level interval is in
  // nanoseconds: 100000000 is a window of 0.1 s.
  const QString chain =
      video ? QStringLiteral(
                  "rtpvp8depay name=depay ! vp8dec name=dec max-errors=-1 ! videoconvert ! video/x-raw,format=I420 ! "
                  "appsink name=frames sync=false async=false max-buffers=1 drop=true")
            : QStringLiteral(
                  "rtpopusdepay name=depay ! opusdec name=dec plc=true max-errors=-1 ! audioconvert ! "
                  "audioresample ! level name=level interval=100000000 post-messages=true ! audioconvert ! "
                  "audio/x-raw,format=S16LE,rate=48000,channels=1 ! identity");
  GError* error = nullptr;
  // TRUE makes ghost pads for the unlinked ends: "sink" for both kinds, and "src" for audio alone,
  // since the video chain ends in its appsink.
  GstElement* bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, &error);
  if (!bin) {
    logger().warning(QStringLiteral("⚠️[%1] Приём трека невозможен: %2")
                         .arg(peerId)
                         .arg(error ? QString::fromUtf8(error->message) : QString()));
    if (error) g_error_free(error);
    return;
  }
  // The parser can return a bin and still set an error for something it recovered from.
  if (error) g_error_free(error);
  auto slot = std::make_shared<CryptorSlot>();
  GstElement* dec = decodeChild(bin, "dec");
  // Between depayloader and decoder the probe meets whole encoded frames and not single packets.
  // It is in place before the branch is linked, so no frame gets past it.
  CryptorSlot::attachProbe(dec, "sink", slot);
  gst_object_unref(dec);
  // The texture is named on the main thread below; frames decoded before that are dropped.
  std::shared_ptr<WebRtcVideoFrameSink> frames;
  if (video) {
    GstElement* appsink = decodeChild(bin, "frames");
    frames = WebRtcVideoFrameSink::attach(appsink, _pipeline.textures(), 0);
    gst_object_unref(appsink);
  }
  GstElement* parent = GST_ELEMENT(gst_element_get_parent(webrtc));
  // The parent takes ownership of the bin. This comes before the linking, because GStreamer
  // refuses to link elements that share no ancestor.
  gst_bin_add(GST_BIN(parent), bin);
  if (!video) {
    // Out of the peer's bin into the call's playback, where every peer is heard through one
    // speaker and the echo probe.
    GstPad* branchSrc = gst_element_get_static_pad(bin, "src");
    // With no name given GStreamer picks a unique one, so a second audio track of the same peer
    // does not clash with the first.
    GstPad* exit = gst_ghost_pad_new(nullptr, branchSrc);
    gst_object_unref(branchSrc);
    // The parent may be running already, and a pad added to a running element has to be active to
    // pass data.
    gst_pad_set_active(exit, TRUE);
    gst_element_add_pad(parent, exit);
    if (GstElement* mixer = _pipeline.mixer()) {
      GstPad* mixed = gst_element_request_pad_simple(mixer, "sink_%u");
      // A peer muted on this device before its track came is not heard from the first buffer.
      if (!audioEnabledForPeer(peerId)) g_object_set(mixed, "mute", TRUE, nullptr);
      gst_pad_link(exit, mixed);
      gst_object_unref(mixed);
    }
  }
  // The branch is brought to its parent's state before `pad` is linked to it, or the first buffers
  // would meet pads that are not active yet.
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_object_unref(parent);

  // Without a transceiver these stay 0 and empty, and the track is then looked up in the first
  // m-section.
  guint mline = 0;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(pad, "transceiver", &transceiver, nullptr);
  QString mid;
  if (transceiver) {
    gchar* m = nullptr;
    g_object_get(transceiver, "mlineindex", &mline, "mid", &m, nullptr);
    mid = QString::fromUtf8(m);
    g_free(m);
    gst_object_unref(transceiver);
  }
  QMetaObject::invokeMethod(
      this,
      [this, peerId, generation, video, mline, mid, slot, frames, binRef = gst_object_ref(bin)] {
        // The extra reference keeps the branch valid until this point, even if the connection was
        // closed and its bin dropped in the meantime. It is released below whether or not the peer
        // is found.
        GstElement* branch = GST_ELEMENT(binRef);
        WebRtcPeer* peer = _peers.find(peerId, generation);
        if (peer) {
          // The remote track's id from its a=msid, else from its mid.
          const QString section = mediaSection(peer->remoteSdp, int(mline));
          static const QRegularExpression msid(QStringLiteral(R"(a=msid:(\S+)\s+(\S+))"));
          const auto found = msid.match(section);
          const QString kind = video ? QStringLiteral("video") : QStringLiteral("audio");
          const QString trackId = found.hasMatch()
                                      ? found.captured(2)
                                      : kind + QLatin1Char('-') + (mid.isEmpty() ? QString::number(mline) : mid);
          const QString streamId = found.hasMatch() ? found.captured(1) : QStringLiteral("peer-%1").arg(peerId);
          logger().info(QStringLiteral("📺[%1] Получен трек: %2, id: %3, enabled: true, muted: false")
                            .arg(peerId)
                            .arg(kind, trackId));
          const QString cryptorId = QStringLiteral("recv:%1:%2").arg(peerId).arg(trackId);
          peer->inbound.push_back({trackId, kind, cryptorId, slot});
          platform::VideoTextureRegistry* textures = _pipeline.textures();
          if (video && frames && textures) {
            // One texture a peer: a renegotiated track paints where the first did.
            auto texture = _videoTextures.find(peerId);
            if (texture == _videoTextures.end()) texture = _videoTextures.emplace(peerId, textures->create()).first;
            frames->setTextureId(texture->second);
          }
          if (video) {
            GstElement* dec = decodeChild(branch, "dec");
            GstPad* src = gst_element_get_static_pad(dec, "src");
            // The probe owns a shared pointer of its own to the counter, freed together with the
            // probe, so it can go on counting on the streaming thread after the peer's record is
            // gone. The counter is atomic because it is written on that thread.
            gst_pad_add_probe(
                src, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo*, gpointer data) {
                  static_cast<std::shared_ptr<std::atomic<quint64>>*>(data)->get()->fetch_add(1);
                  return GST_PAD_PROBE_OK;
                },
                new std::shared_ptr<std::atomic<quint64>>(peer->videoFramesDecoded),
                [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(data); });
            gst_object_unref(src);
            gst_object_unref(dec);
          }
          // The binding is made before the owner hears of the track, so it already stands during
          // whatever the owner does inside `onRemoteStream`.
          _encryption.bindReceivedTrack(cryptorId, peerId, trackId);
          if (_callbacks.onRemoteStream) _callbacks.onRemoteStream(peerId, streamId, trackId);
          // The owner may close the connection from inside that call: its record is then gone.
          peer = _peers.find(peerId, generation);
          if (peer) _encryption.addReceiver(*peer, trackId, kind);
        }
        gst_object_unref(branch);
      },
      Qt::QueuedConnection);
}

void WebRtcRemoteMedia::recordLevel(int peerId, quint64 generation, double linear, double seconds) {
  WebRtcPeer* peer = _peers.find(peerId, generation);
  if (!peer) return;
  peer->inboundLevel = linear;
  peer->inboundLevelAtMs = steadyMs();
  // Energy is the squared level times the duration, so the mean over any span is the growth in
  // energy divided by the growth in seconds. A window of 0.1 s at level 0.5 adds 0.025 to the
  // energy and 0.1 to the seconds.
  peer->inboundAudioEnergy += linear * linear * seconds;
  peer->inboundAudioSeconds += seconds;
}

void WebRtcRemoteMedia::setAudioEnabledForPeer(int peerId, bool enabled) {
  {
    std::lock_guard lock(_mutedLock);
    if (enabled)
      _muted.erase(peerId);
    else
      _muted.insert(peerId);
  }
  // The choice is stored above even when the peer has no connection, for tracks still to come;
  // only a live connection has mixer inputs to change now.
  if (WebRtcPeer* peer = _peers.find(peerId)) _applyMute(*peer, !enabled);
  logger().info(QStringLiteral("🔈[%1] Звук участника %2")
                    .arg(peerId)
                    .arg(enabled ? QStringLiteral("включён") : QStringLiteral("заглушён локально")));
}

bool WebRtcRemoteMedia::audioEnabledForPeer(int peerId) const {
  std::lock_guard lock(_mutedLock);
  return !_muted.count(peerId);
}

void WebRtcRemoteMedia::forgetMutes() {
  std::lock_guard lock(_mutedLock);
  _muted.clear();
}

std::optional<int> WebRtcRemoteMedia::videoTextureIdForPeer(int peer) const {
  const auto it = _videoTextures.find(peer);
  if (it == _videoTextures.end()) return std::nullopt;
  return it->second;
}

void WebRtcRemoteMedia::releaseVideoTexture(int peer) {
  if (const auto texture = _videoTextures.find(peer); texture != _videoTextures.end()) {
    // The id is copied out because erasing destroys the entry. By the time the texture is
    // released, no lookup can return it any more.
    std::optional<int> id = texture->second;
    _videoTextures.erase(texture);
    _pipeline.releaseTexture(id);
  }
}

void WebRtcRemoteMedia::_applyMute(WebRtcPeer& peer, bool muted) {
  GstElement* mixer = _pipeline.mixer();
  if (!peer.bin || !mixer) return;
  // The peer's bin leaves only received audio, each track through a ghost pad into the mixer.
  // GStreamer's walk starts again by itself when a track's pad is added meanwhile (from a
  // streaming thread), so no track after it keeps its old state; muting a pad twice is harmless.
  struct Mute {
    GstElement* mixer;
    gboolean muted;
  } mute{mixer, muted};
  GstIterator* pads = gst_element_iterate_src_pads(peer.bin);
  gst_iterator_foreach(
      pads,
      [](const GValue* item, gpointer data) {
        const auto* mute = static_cast<const Mute*>(data);
        if (GstPad* mixerPad = gst_pad_get_peer(GST_PAD(g_value_get_object(item)))) {
          // Only a pad linked straight to the mixer is changed, because the property is set on the
          // mixer's input and not on the peer's own pad.
          if (GST_OBJECT_PARENT(mixerPad) == GST_OBJECT(mute->mixer))
            g_object_set(mixerPad, "mute", mute->muted, nullptr);
          gst_object_unref(mixerPad);
        }
      },
      &mute);
  gst_iterator_free(pads);
}

}  // namespace tamrix
