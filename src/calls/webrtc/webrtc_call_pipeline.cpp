#include "calls/webrtc/webrtc_call_pipeline.h"

#include "calls/webrtc/webrtc_peer.h"
#include "logging/leveled_logger.h"
#include "platform/video_texture_registry.h"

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

WebRtcCallPipeline::WebRtcCallPipeline(CallMediaSources sources, LevelHandler onLevel, QObject* parent)
    : QObject(parent), _sources(std::move(sources)), _onLevelHandler(std::move(onLevel)) {}

WebRtcCallPipeline::~WebRtcCallPipeline() { stop(); }

void WebRtcCallPipeline::ensureGstreamer() {
  // At the first call, not at start: loading the plugin registry costs some megabytes that a
  // session without calls never needs.
  static const bool ready = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)ready;
}

GstElement* WebRtcCallPipeline::parsedBin(const QString& description) {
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

void WebRtcCallPipeline::setVideoTextures(platform::VideoTextureRegistry* textures) { _textures = textures; }

platform::VideoTextureRegistry* WebRtcCallPipeline::textures() const { return _textures; }

void WebRtcCallPipeline::releaseTexture(std::optional<int>& id) {
  if (id && _textures) _textures->release(*id);
  id.reset();
}

GstElement* WebRtcCallPipeline::started() {
  if (_pipeline) return _pipeline;
  // Without a sound server or a card the speaker cannot start: the call still connects (the other
  // side hears this one, and the window says no output device was found) rather than failing.
  const QString silent = QStringLiteral("fakesink sync=false");
  if (_sources.speaker == silent) return _startedWith(silent);
  try {
    return _startedWith(_sources.speaker);
  } catch (const std::exception& error) {
    logger().warning(
        QStringLiteral(
            "⚠️ Устройство вывода звука не найдено, звонок идёт без "
            "воспроизведения: ") +
        QString::fromUtf8(error.what()));
  }
  return _startedWith(silent);
}

GstElement* WebRtcCallPipeline::_startedWith(const QString& speaker) {
  ensureGstreamer();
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
        auto* self = static_cast<WebRtcCallPipeline*>(data);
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
                self, [self, peer, linear, seconds] { self->_onLevel(peer.peer, peer.generation, linear, seconds); },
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
    stop();
    throw std::runtime_error("the call's playback did not start (speaker " + speaker.toStdString() + ")");
  }
  return _pipeline;
}

void WebRtcCallPipeline::_onLevel(int peer, quint64 generation, double linear, double seconds) {
  if (_onLevelHandler) _onLevelHandler(peer, generation, linear, seconds);
}

void WebRtcCallPipeline::remove(GstElement* element) {
  if (_pipeline) removeFromPipeline(_pipeline, element);
}

void WebRtcCallPipeline::stop() {
  if (!_pipeline) return;
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(_pipeline);
  _pipeline = nullptr;
  _mixer = nullptr;
}

}  // namespace tamrix
