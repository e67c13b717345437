#include "calls/webrtc/webrtc_local_capture.h"

#include "calls/webrtc/webrtc_call_pipeline.h"
#include "calls/webrtc/webrtc_video_frame_sink.h"
#include "logging/leveled_logger.h"
#include "platform/video_texture_registry.h"

#include <QUuid>

#include <gst/gst.h>

#include <algorithm>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

QString newLocalTrackId(const char* kind) {
  return QString::fromLatin1(kind) + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

WebRtcLocalCapture::WebRtcLocalCapture(WebRtcCallPipeline& pipeline) : _pipeline(pipeline) {}

WebRtcLocalCapture::~WebRtcLocalCapture() { stop(); }

WebRtcLocalStream WebRtcLocalCapture::createStream(bool withVideo) {
  // Capture starts here, once for the call: a device that cannot be opened fails the request.
  stop();
  _stream.reset();
  WebRtcLocalStream stream;
  stream.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  stream.tracks.push_back({newLocalTrackId("audio"), QStringLiteral("audio"), true});
  if (withVideo) stream.tracks.push_back({newLocalTrackId("video"), QStringLiteral("video"), true});
  try {
    for (const auto& track : stream.tracks) _start(track, true);
  } catch (...) {
    stop();
    throw;
  }
  _stream = stream;
  return stream;
}

WebRtcLocalStream::Track WebRtcLocalCapture::addVideoTrack() {
  const WebRtcLocalStream::Track track{newLocalTrackId("video"), QStringLiteral("video"), true};
  _start(track, false);
  _stream->tracks.push_back(track);
  return track;
}

GstElement* WebRtcLocalCapture::teeOf(const QString& trackId) const {
  const auto capture =
      std::find_if(_captures.begin(), _captures.end(), [&](const Capture& c) { return c.trackId == trackId; });
  return capture == _captures.end() ? nullptr : capture->tee;
}

void WebRtcLocalCapture::_start(const WebRtcLocalStream::Track& track, bool capped) {
  GstElement* pipeline = _pipeline.started();
  const CallMediaSources& sources = _pipeline.sources();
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
                .arg(sources.camera,
                     capped ? QStringLiteral("videorate max-rate=30 drop-only=true skip-to-first=true ! "
                                             "video/x-raw,format=I420,width=[640,1920],height=[480,1080],framerate=[15/"
                                             "1,30/1] ! queue")
                            : QStringLiteral("video/x-raw,format=I420,width=[640,2147483647],height=[480,2147483647],"
                                             "framerate=[15/1,2147483647/1] ! queue"))
          : QStringLiteral(
                "%1 ! audioconvert ! audioresample ! audio/x-raw,rate=48000,channels=1 ! "
                "webrtcdsp probe=%2 echo-cancel=true noise-suppression=true gain-control=true")
                .arg(sources.microphone, _pipeline.echoProbeName());
  GstElement* source = WebRtcCallPipeline::parsedBin(description);
  GstElement* tee = gst_element_factory_make("tee", nullptr);
  // A peer that has not connected yet, or none at all, must not stop the capture.
  g_object_set(tee, "allow-not-linked", TRUE, nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source, tee, nullptr);
  gst_element_link(source, tee);
  gst_element_sync_state_with_parent(tee);
  if (!gst_element_sync_state_with_parent(source)) {
    _pipeline.remove(source);
    _pipeline.remove(tee);
    throw std::runtime_error(
        ("capture source " + (video ? sources.camera : sources.microphone) + " did not start").toStdString());
  }
  Capture capture{track.id, track.kind, GST_ELEMENT(gst_object_ref(source)), GST_ELEMENT(gst_object_ref(tee))};
  platform::VideoTextureRegistry* textures = _pipeline.textures();
  if (video && textures) {
    // The own preview takes the newest frame only: it never holds up what the peers are sent.
    GstElement* preview = WebRtcCallPipeline::parsedBin(
        QStringLiteral("queue leaky=downstream max-size-buffers=1 ! video/x-raw,format=I420 ! "
                       "appsink name=frames sync=false async=false max-buffers=1 drop=true"));
    gst_bin_add(GST_BIN(pipeline), preview);
    if (gst_element_link(tee, preview)) {
      if (!_localVideoTexture) _localVideoTexture = textures->create();
      GstElement* sink = gst_bin_get_by_name(GST_BIN(preview), "frames");
      WebRtcVideoFrameSink::attach(sink, textures, *_localVideoTexture);
      gst_object_unref(sink);
      gst_element_sync_state_with_parent(preview);
      capture.preview = GST_ELEMENT(gst_object_ref(preview));
    } else {
      _pipeline.remove(preview);
      logger().warning(QStringLiteral("⚠️ Превью камеры недоступно"));
    }
  }
  _captures.push_back(capture);
}

void WebRtcLocalCapture::stop() {
  for (Capture& capture : _captures) {
    _pipeline.remove(capture.source);
    _pipeline.remove(capture.tee);
    if (capture.preview) _pipeline.remove(capture.preview);
    gst_object_unref(capture.source);
    gst_object_unref(capture.tee);
    if (capture.preview) gst_object_unref(capture.preview);
  }
  _captures.clear();
  _pipeline.releaseTexture(_localVideoTexture);
}

bool WebRtcLocalCapture::setTracksEnabled(const QString& kind, bool enabled) {
  if (!_stream) return false;
  for (auto& track : _stream->tracks) {
    if (track.kind == kind) track.enabled = enabled;
  }
  return true;
}

void WebRtcLocalCapture::logForcedAudio() const {
  if (!_stream) return;
  for (const auto& track : _stream->tracks) {
    if (track.kind != QLatin1String("audio") || track.enabled) continue;
    logger().info(QStringLiteral("🎙️ Force enabled audio track: %1").arg(track.id));
  }
}

Json WebRtcLocalCapture::trackState(const char* kind) const {
  Json tracks = Json::array();
  if (_stream) {
    for (const auto& track : _stream->tracks) {
      if (track.kind != QLatin1String(kind)) continue;
      tracks.push_back(Json{{"id", toStd(track.id)}, {"kind", kind}, {"enabled", track.enabled}, {"muted", false}});
    }
  }
  return Json{{"count", tracks.size()}, {"tracks", tracks}};
}

void WebRtcLocalCapture::logTrackStates() const {
  logger().info(QStringLiteral("🎙️ Audio tracks: ") + toQString(trackState("audio").dump()));
  logger().info(QStringLiteral("📹 Video tracks: ") + toQString(trackState("video").dump()));
}

}  // namespace tamrix
