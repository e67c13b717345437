// The media of `WebRTCService`: local tracks into each peer's webrtcbin, received tracks out of
// it, and the pad probes where the frame cryptors sit.
#include "calls/webrtc/webrtc_service.h"

#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_video_frame_sink.h"
#include "platform/video_texture_registry.h"
#include "logging/leveled_logger.h"

#include <QRegularExpression>
#include <QUuid>

#include <algorithm>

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

GstElement* byName(GstElement* bin, const char* name) { return gst_bin_get_by_name(GST_BIN(bin), name); }

// The m-section of `sdp` at `mline` (0-based).
QString mediaSection(const QString& sdp, int mline) {
  const QStringList parts = sdp.split(QStringLiteral("\nm="));
  if (mline + 1 >= parts.size()) return {};
  return parts.at(mline + 1);
}

}  // namespace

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
      _addTrack(*peer, track, ownParticipantId);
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
    for (const auto& peer : _peers.all()) _addTrack(*peer, track, ownParticipantId, TrackOrigin::added);
    logger().info(QStringLiteral("✅ Видео трек добавлен"));
    return track;
  } catch (const std::exception& e) {
    logger().warning(QStringLiteral("❌ Ошибка добавления видео: %1").arg(QString::fromUtf8(e.what())));
    return std::nullopt;
  }
}

void WebRTCService::_addTrack(Peer& peer, const WebRtcLocalStream::Track& track, const QString& ownParticipantId,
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
  Peer::Outbound outbound{track.id, track.kind, cryptorId, std::make_shared<CryptorSlot>(), nullptr};
  GstElement* pay = byName(bin, "pay");
  CryptorSlot::attachProbe(pay, "sink", outbound.slot);
  addCountProbe(pay, "src", outbound.packetsOut);
  gst_object_unref(pay);
  GstElement* entry = byName(bin, "entry");
  answerAllocationAtEntry(entry);
  addCountProbe(entry, "sink", outbound.buffersIn);
  gst_object_unref(entry);
  outbound.gate = byName(bin, "gate");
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

// Takes the peer's bin off the captures and the playback mixer, so that the call's other peers go
// on while it stops.
void WebRTCService::_unlinkPeerBin(Peer& peer) {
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
    GstElement* mixer = _callPipeline.mixer();
    if (mixer && GST_OBJECT_PARENT(mixerPad) == GST_OBJECT(mixer)) gst_element_release_request_pad(mixer, mixerPad);
    gst_object_unref(mixerPad);
  }
}

void WebRTCService::setRemoteAudioEnabledForPeer(int peerId, bool enabled) {
  {
    std::lock_guard lock(_remoteAudioMutedLock);
    if (enabled)
      _remoteAudioMuted.erase(peerId);
    else
      _remoteAudioMuted.insert(peerId);
  }
  if (Peer* peer = _peer(peerId)) _applyRemoteAudioMute(*peer, !enabled);
  logger().info(QStringLiteral("🔈[%1] Звук участника %2")
                    .arg(peerId)
                    .arg(enabled ? QStringLiteral("включён") : QStringLiteral("заглушён локально")));
}

bool WebRTCService::remoteAudioEnabledForPeer(int peerId) const {
  std::lock_guard lock(_remoteAudioMutedLock);
  return !_remoteAudioMuted.count(peerId);
}

void WebRTCService::setVideoTextures(platform::VideoTextureRegistry* textures) {
  _callPipeline.setVideoTextures(textures);
}

std::optional<int> WebRTCService::videoTextureIdForPeer(int peer) const {
  const auto it = _peerVideoTextures.find(peer);
  if (it == _peerVideoTextures.end()) return std::nullopt;
  return it->second;
}

void WebRTCService::_applyRemoteAudioMute(Peer& peer, bool muted) {
  GstElement* mixer = _callPipeline.mixer();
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
          if (GST_OBJECT_PARENT(mixerPad) == GST_OBJECT(mute->mixer))
            g_object_set(mixerPad, "mute", mute->muted, nullptr);
          gst_object_unref(mixerPad);
        }
      },
      &mute);
  gst_iterator_free(pads);
}

void WebRTCService::_onRemotePad(int peerId, quint64 generation, GstElement* webrtc, void* padPointer) {
  auto* pad = static_cast<GstPad*>(padPointer);
  // On webrtcbin's streaming thread: the branch is linked here, at once, so no packet is lost;
  // what the registry and the owner learn of the track goes to the main thread.
  GstCaps* caps = gst_pad_get_current_caps(pad);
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
  if (caps) gst_caps_unref(caps);
  const bool video = media == QLatin1String("video");
  if ((video && encoding != QLatin1String("VP8")) || (!video && encoding != QLatin1String("OPUS"))) {
    logger().warning(QStringLiteral("⚠️[%1] Трек с кодеком %2 не поддерживается")
                         .arg(peerId)
                         .arg(encoding));
    return;
  }
  const QString chain =
      video ? QStringLiteral(
                  "rtpvp8depay name=depay ! vp8dec name=dec max-errors=-1 ! videoconvert ! video/x-raw,format=I420 ! "
                  "appsink name=frames sync=false async=false max-buffers=1 drop=true")
            : QStringLiteral(
                  "rtpopusdepay name=depay ! opusdec name=dec plc=true max-errors=-1 ! audioconvert ! "
                  "audioresample ! level name=level interval=100000000 post-messages=true ! audioconvert ! "
                  "audio/x-raw,format=S16LE,rate=48000,channels=1 ! identity");
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(chain.toUtf8().constData(), TRUE, &error);
  if (!bin) {
    logger().warning(QStringLiteral("⚠️[%1] Приём трека невозможен: %2")
                         .arg(peerId)
                         .arg(error ? QString::fromUtf8(error->message) : QString()));
    if (error) g_error_free(error);
    return;
  }
  if (error) g_error_free(error);
  auto slot = std::make_shared<CryptorSlot>();
  GstElement* dec = byName(bin, "dec");
  CryptorSlot::attachProbe(dec, "sink", slot);
  gst_object_unref(dec);
  // The texture is named on the main thread below; frames decoded before that are dropped.
  std::shared_ptr<WebRtcVideoFrameSink> frames;
  if (video) {
    GstElement* appsink = byName(bin, "frames");
    frames = WebRtcVideoFrameSink::attach(appsink, _callPipeline.textures(), 0);
    gst_object_unref(appsink);
  }
  GstElement* parent = GST_ELEMENT(gst_element_get_parent(webrtc));
  gst_bin_add(GST_BIN(parent), bin);
  if (!video) {
    // Out of the peer's bin into the call's playback, where every peer is heard through one
    // speaker and the echo probe.
    GstPad* branchSrc = gst_element_get_static_pad(bin, "src");
    GstPad* exit = gst_ghost_pad_new(nullptr, branchSrc);
    gst_object_unref(branchSrc);
    gst_pad_set_active(exit, TRUE);
    gst_element_add_pad(parent, exit);
    if (GstElement* mixer = _callPipeline.mixer()) {
      GstPad* mixed = gst_element_request_pad_simple(mixer, "sink_%u");
      // A peer muted on this device before its track came is not heard from the first buffer.
      if (!remoteAudioEnabledForPeer(peerId)) g_object_set(mixed, "mute", TRUE, nullptr);
      gst_pad_link(exit, mixed);
      gst_object_unref(mixed);
    }
  }
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  gst_object_unref(parent);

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
        GstElement* branch = GST_ELEMENT(binRef);
        Peer* peer = _peer(peerId);
        if (peer && peer->generation == generation) {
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
          platform::VideoTextureRegistry* textures = _callPipeline.textures();
          if (video && frames && textures) {
            // One texture a peer: a renegotiated track paints where the first did.
            auto texture = _peerVideoTextures.find(peerId);
            if (texture == _peerVideoTextures.end())
              texture = _peerVideoTextures.emplace(peerId, textures->create()).first;
            frames->setTextureId(texture->second);
          }
          if (video) {
            GstElement* dec = byName(branch, "dec");
            GstPad* src = gst_element_get_static_pad(dec, "src");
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
          _encryption.bindReceivedTrack(cryptorId, peerId, trackId);
          if (_callbacks.onRemoteStream) _callbacks.onRemoteStream(peerId, streamId, trackId);
          _encryption.addReceiver(*peer, trackId, kind);
        }
        gst_object_unref(branch);
      },
      Qt::QueuedConnection);
}

void WebRTCService::setAudioEnabled(bool enabled) {
  if (!_capture.setTracksEnabled(QStringLiteral("audio"), enabled)) return;
  for (const auto& peer : _peers.all()) {
    for (const auto& out : peer->outbound) {
      if (out.kind == QLatin1String("audio") && out.gate) g_object_set(out.gate, "mute", !enabled, nullptr);
    }
  }
}

void WebRTCService::setVideoEnabled(bool enabled) {
  if (!_capture.setTracksEnabled(QStringLiteral("video"), enabled)) return;
  for (const auto& peer : _peers.all()) {
    for (const auto& out : peer->outbound) {
      if (out.kind == QLatin1String("video") && out.gate) {
        const gdouble level = enabled ? 1.0 : 0.0;
        g_object_set(out.gate, "contrast", level, "saturation", level, nullptr);
      }
    }
  }
}

void WebRTCService::forceEnableAudio() {
  if (!_capture.stream()) return;
  _capture.logForcedAudio();
  setAudioEnabled(true);
}

Json WebRTCService::getAudioTrackState() const { return _capture.trackState("audio"); }
Json WebRTCService::getVideoTrackState() const { return _capture.trackState("video"); }

void WebRTCService::logTrackStates() const { _capture.logTrackStates(); }

}  // namespace tamrix
