// The call pipeline of `WebRTCService`: one capture per local track shared by every peer through
// a tee, one playback of every peer's audio through a mixer and the echo probe, and the bus that
// brings the pipeline's messages to the peer they concern.
#include "calls/webrtc/webrtc_service.h"

#include "calls/webrtc/webrtc_peer.h"
#include "calls/webrtc/webrtc_video_frame_sink.h"
#include "platform/video_texture_registry.h"
#include "logging/leveled_logger.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

GstElement* parsedBin(const QString& description) {
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
  if (!bin) {
    const QString message = error ? QString::fromUtf8(error->message) : QStringLiteral("cannot build");
    if (error) g_error_free(error);
    throw std::runtime_error((description + ": " + message).toStdString());
  }
  if (error) g_error_free(error);
  return bin;
}

// The peer whose bin holds `object`, found from the tag on that bin.
std::optional<WebRtcPeerTag> peerOf(GstObject* object) {
  GstObject* at = object ? GST_OBJECT(gst_object_ref(object)) : nullptr;
  while (at) {
    if (const auto* tag = static_cast<const WebRtcPeerTag*>(g_object_get_data(G_OBJECT(at), kWebRtcPeerTagKey))) {
      const WebRtcPeerTag found = *tag;
      gst_object_unref(at);
      return found;
    }
    GstObject* parent = gst_object_get_parent(at);
    gst_object_unref(at);
    at = parent;
  }
  return std::nullopt;
}

// The first channel's RMS of a `level` message, in dB.
std::optional<double> rmsOf(const GstStructure* s) {
  const GValue* rms = gst_structure_get_value(s, "rms");
  std::optional<double> db;
  // `level` hands its per-channel values as a GValueArray. Its type is asked by the function:
  // the macro naming it warns of itself through a pragma no deprecation switch silences.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (rms && G_VALUE_HOLDS(rms, g_value_array_get_type())) {
    auto* values = static_cast<GValueArray*>(g_value_get_boxed(rms));
    if (values && values->n_values > 0) db = g_value_get_double(g_value_array_get_nth(values, 0));
  } else if (rms && GST_VALUE_HOLDS_LIST(rms) && gst_value_list_get_size(rms) > 0) {
    db = g_value_get_double(gst_value_list_get_value(rms, 0));
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  return db;
}

void removeFromPipeline(GstElement* pipeline, GstElement* element) {
  gst_element_set_locked_state(element, TRUE);
  gst_element_set_state(element, GST_STATE_NULL);
  if (GST_OBJECT_PARENT(element) == GST_OBJECT(pipeline)) gst_bin_remove(GST_BIN(pipeline), element);
}

}  // namespace

GstElement* WebRTCService::_callPipelineStarted() {
  if (_pipeline) return _pipeline;
  // Without a sound server or a card the speaker cannot start: the call still connects (the other
  // side hears this one, and the window says no output device was found) rather than failing.
  const QString silent = QStringLiteral("fakesink sync=false");
  if (_sources.speaker == silent) return _callPipelineStartedWith(silent);
  try {
    return _callPipelineStartedWith(_sources.speaker);
  } catch (const std::exception& error) {
    logger().warning(QStringLiteral("⚠️ Устройство вывода звука не найдено, звонок идёт без "
                                    "воспроизведения: ") +
                     QString::fromUtf8(error.what()));
  }
  return _callPipelineStartedWith(silent);
}

GstElement* WebRTCService::_callPipelineStartedWith(const QString& speaker) {
  _ensureGstreamer();
  // Probes are found by name across the process, so each call's gets a name of its own.
  static std::atomic<int> calls{0};
  const int call = ++calls;
  _echoProbeName = QStringLiteral("tamrix-echo-probe-%1").arg(call);
  GstElement* pipeline = gst_pipeline_new(QStringLiteral("call-%1").arg(call).toUtf8().constData());
  GstElement* mixer = gst_element_factory_make("audiomixer", "playback-mixer");
  if (!mixer) {
    gst_object_unref(pipeline);
    throw std::runtime_error("audiomixer is not available (gstreamer1.0-plugins-base)");
  }
  // Peers join a running call: the mix starts at the first peer's audio, not at the call's start.
  gst_util_set_object_arg(G_OBJECT(mixer), "start-time-selection", "first");
  GstElement* playback = nullptr;
  try {
    playback = parsedBin(QStringLiteral("audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                                        "webrtcechoprobe name=%1 ! %2")
                             .arg(_echoProbeName, speaker));
  } catch (...) {
    gst_object_unref(mixer);
    gst_object_unref(pipeline);
    throw;
  }
  // The speaker gets nothing until a peer's audio arrives; waiting for that before playing would
  // hold the whole call pipeline (and so its clock) back.
  GstIterator* sinks = gst_bin_iterate_sinks(GST_BIN(playback));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(sinks, &item) == GST_ITERATOR_OK) {
    GObject* sink = G_OBJECT(g_value_get_object(&item));
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "async")) g_object_set(sink, "async", FALSE, nullptr);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(sinks);
  gst_bin_add_many(GST_BIN(pipeline), mixer, playback, nullptr);
  gst_element_link(mixer, playback);

  // Errors and the decoded audio levels, from the streaming threads to the main thread.
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(
      bus,
      [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        auto* service = static_cast<WebRTCService*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT) {
          const GstStructure* s = gst_message_get_structure(message);
          if (!s || !gst_structure_has_name(s, "level")) return GST_BUS_DROP;
          const auto db = rmsOf(s);
          const auto tag = peerOf(GST_MESSAGE_SRC(message));
          // How much decoded audio the window held (its stream time, not the wall's).
          GstClockTime duration = GST_CLOCK_TIME_NONE;
          gst_structure_get_clock_time(s, "duration", &duration);
          const double seconds = GST_CLOCK_TIME_IS_VALID(duration) ? double(duration) / double(GST_SECOND) : 0.0;
          if (db && tag) {
            const double linear = std::clamp(std::pow(10.0, *db / 20.0), 0.0, 1.0);
            const WebRtcPeerTag peer = *tag;
            QMetaObject::invokeMethod(
                service,
                [service, peer, linear, seconds] { service->_onLevel(peer.peer, peer.generation, linear, seconds); },
                Qt::QueuedConnection);
          }
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
          GError* error = nullptr;
          gchar* debug = nullptr;
          if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            gst_message_parse_error(message, &error, &debug);
          } else {
            gst_message_parse_warning(message, &error, &debug);
          }
          const auto tag = peerOf(GST_MESSAGE_SRC(message));
          const gchar* source = GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
          logger().warning(QStringLiteral("⚠️[%1] GStreamer: %2 (%3)")
                               .arg(tag ? QString::number(tag->peer) : QStringLiteral("call"),
                                    error ? QString::fromUtf8(error->message) : QString(),
                                    source ? QString::fromUtf8(source) : QString()));
          if (error) g_error_free(error);
          g_free(debug);
        }
        return GST_BUS_DROP;
      },
      this, nullptr);
  gst_object_unref(bus);
  _pipeline = pipeline;
  _mixer = mixer;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    _stopCallPipeline();
    throw std::runtime_error("the call's playback did not start (speaker " + speaker.toStdString() + ")");
  }
  return _pipeline;
}

void WebRTCService::_startCapture(const WebRtcLocalStream::Track& track, bool capped) {
  GstElement* pipeline = _callPipelineStarted();
  const bool video = track.kind == QLatin1String("video");
  // Capture constraints. The voice: mono 48 kHz, echo cancelled against the call's playback
  // (`webrtcechoprobe` there), noise suppressed, gain controlled. The camera: from 640×480 at 15
  // frames a second, up to 1920×1080 at 30 for the call's own stream; a camera added later has
  // no upper bounds. The cap at 30 only drops frames: a videorate that may also repeat them holds
  // each frame until the next has come, a whole frame of delay on every picture. It counts from
  // the camera's first frame, not the pipeline's start, so a slow camera's first frames keep the
  // cap too.
  const QString description =
      video
          ? QStringLiteral("%1 ! videoconvert ! videoscale ! %2")
                .arg(_sources.camera,
                     capped ? QStringLiteral("videorate max-rate=30 drop-only=true skip-to-first=true ! "
                                             "video/x-raw,format=I420,width=[640,1920],height=[480,1080],framerate=[15/"
                                             "1,30/1] ! queue")
                            : QStringLiteral("video/x-raw,format=I420,width=[640,2147483647],height=[480,2147483647],"
                                             "framerate=[15/1,2147483647/1] ! queue"))
          : QStringLiteral(
                "%1 ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                "webrtcdsp probe=%2 echo-cancel=true noise-suppression=true gain-control=true")
                .arg(_sources.microphone, _echoProbeName);
  GstElement* source = parsedBin(description);
  GstElement* tee = gst_element_factory_make("tee", nullptr);
  // A peer that has not connected yet, or none at all, must not stop the capture.
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, tee, nullptr);
  gst_element_link(source, tee);
  gst_element_sync_state_with_parent(tee);
  if (!gst_element_sync_state_with_parent(source)) {
    removeFromPipeline(pipeline, source);
    removeFromPipeline(pipeline, tee);
    throw std::runtime_error(
        ("capture source " + (video ? _sources.camera : _sources.microphone) + " did not start").toStdString());
  }
  Capture capture{track.id, track.kind, GST_ELEMENT(gst_object_ref(source)), GST_ELEMENT(gst_object_ref(tee))};
  if (video && _textures) {
    // The own preview takes the newest frame only: it never holds up what the peers are sent.
    GstElement* preview =
        parsedBin(QStringLiteral("queue leaky=downstream max-size-buffers=1 ! video/x-raw,format=I420 ! "
                                 "appsink name=frames sync=false async=false max-buffers=1 drop=true"));
    gst_bin_add(GST_BIN(pipeline), preview);
    if (gst_element_link(tee, preview)) {
      if (!_localVideoTexture) _localVideoTexture = _textures->create();
      GstElement* sink = gst_bin_get_by_name(GST_BIN(preview), "frames");
      WebRtcVideoFrameSink::attach(sink, _textures, *_localVideoTexture);
      gst_object_unref(sink);
      gst_element_sync_state_with_parent(preview);
      capture.preview = GST_ELEMENT(gst_object_ref(preview));
    } else {
      removeFromPipeline(pipeline, preview);
      logger().warning(QStringLiteral("⚠️ Превью камеры недоступно"));
    }
  }
  _captures.push_back(capture);
}

void WebRTCService::setVideoTextures(platform::VideoTextureRegistry* textures) { _textures = textures; }

std::optional<int> WebRTCService::videoTextureIdForPeer(int peer) const {
  const auto it = _peerVideoTextures.find(peer);
  if (it == _peerVideoTextures.end()) return std::nullopt;
  return it->second;
}

void WebRTCService::_releaseTexture(std::optional<int>& id) {
  if (id && _textures) _textures->release(*id);
  id.reset();
}

void WebRTCService::_stopCaptures() {
  for (Capture& capture : _captures) {
    if (_pipeline) {
      removeFromPipeline(_pipeline, capture.source);
      removeFromPipeline(_pipeline, capture.tee);
      if (capture.preview) removeFromPipeline(_pipeline, capture.preview);
    }
    gst_object_unref(capture.source);
    gst_object_unref(capture.tee);
    if (capture.preview) gst_object_unref(capture.preview);
  }
  _captures.clear();
  _releaseTexture(_localVideoTexture);
}

void WebRTCService::_stopCallPipeline() {
  if (!_pipeline) return;
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(_pipeline);
  _pipeline = nullptr;
  _mixer = nullptr;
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
    if (_mixer && GST_OBJECT_PARENT(mixerPad) == GST_OBJECT(_mixer)) gst_element_release_request_pad(_mixer, mixerPad);
    gst_object_unref(mixerPad);
  }
}

}  // namespace tamrix
