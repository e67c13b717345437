/*
 * Takes decoded I420 frames from an appsink, converts them to RGB on a background thread and hands
 * them to the texture registry on the main thread. The _converting flag lets one frame at a time
 * through this path, and frames arriving meanwhile are dropped rather than queued. It is set in
 * take and must be cleared at each end of the path, or no later frame would be shown. Each stage
 * holds a shared_ptr to the sink, which keeps it alive across the threads.
 */
#include "calls/webrtc/webrtc_video_frame_sink.h"

#include "core/background_pool.h"
#include "platform/video_texture_registry.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <algorithm>

namespace tamrix {

WebRtcVideoFrameSink::WebRtcVideoFrameSink(QPointer<platform::VideoTextureRegistry> textures, int textureId)
    : _textures(std::move(textures)), _textureId(textureId) {}

std::shared_ptr<WebRtcVideoFrameSink> WebRtcVideoFrameSink::attach(GstElement* appsink,
                                                                   QPointer<platform::VideoTextureRegistry> textures,
                                                                   int textureId) {
  auto sink = std::make_shared<WebRtcVideoFrameSink>(std::move(textures), textureId);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* from, gpointer data) -> GstFlowReturn {
    // Pulling yields null when the appsink is stopped or at its end. A pulled sample is owned by
    // the caller, and take passes that ownership on or releases it.
    if (GstSample* sample = gst_app_sink_pull_sample(from))
      static_cast<std::shared_ptr<WebRtcVideoFrameSink>*>(data)->get()->take(sample);
    return GST_FLOW_OK;
  };
  // The appsink owns this heap-held shared_ptr and deletes it through the notify function when the
  // callbacks are replaced or the element is destroyed. The callbacks struct is copied, so it may
  // live on the stack.
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<WebRtcVideoFrameSink>(sink),
                             [](gpointer data) { delete static_cast<std::shared_ptr<WebRtcVideoFrameSink>*>(data); });
  return sink;
}

void WebRtcVideoFrameSink::take(GstSample* sample) {
  bool idle = false;
  // Texture id 0 means there is nowhere to show the frame. It is tested first, so the flag is not
  // taken for such a frame.
  if (textureId() == 0 || !_converting.compare_exchange_strong(idle, true)) {
    gst_sample_unref(sample);
    return;
  }
  std::shared_ptr<WebRtcVideoFrameSink> self = shared_from_this();
  backgroundPool().start([self, sample] { self->_convert(sample); });
}

void WebRtcVideoFrameSink::_convert(GstSample* sample) {
  QImage image;
  GstVideoInfo info;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (caps && buffer && gst_video_info_from_caps(&info, caps) &&
      GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_I420) {
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      image = imageFromI420(
          static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
          static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1),
          static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 2)), GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 2),
          GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
      gst_video_frame_unmap(&frame);
    }
  }
  // The image has its own copy of the pixels by now, and the frame is unmapped, so the sample can
  // go.
  gst_sample_unref(sample);
  // Reached for missing caps or buffer, a format other than I420 or a failed mapping. No
  // main-thread step follows, so the flag is cleared here.
  if (image.isNull()) {
    _converting.store(false);
    return;
  }
  // The registry is read and written on the main thread only; the next frame may convert once
  // this one is there.
  std::shared_ptr<WebRtcVideoFrameSink> self = shared_from_this();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [self, image = std::move(image)]() mutable {
        // Read again, as the texture may have been given up since take; one local copy serves both
        // the check and the call.
        const int id = self->textureId();
        if (self->_textures && id != 0) {
          self->_textures->setFrame(id, std::move(image));
          self->_delivered.fetch_add(1);
        }
        self->_converting.store(false);
      },
      Qt::QueuedConnection);
}

QImage WebRtcVideoFrameSink::imageFromI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride,
                                           const uint8_t* v, int vStride, int width, int height) {
  // The null image returned here is what _convert recognises as a failed conversion.
  if (!y || !u || !v || width <= 0 || height <= 0) return {};
  QImage out(width, height, QImage::Format_RGB32);
  const auto clamp = [](int c) { return uint32_t(std::clamp(c, 0, 255)); };
  for (int row = 0; row < height; ++row) {
    // Rows are found by stride, which may exceed the width through padding. Chroma planes have
    // half the resolution both ways, so rows 0 and 1 share chroma row 0.
    const uint8_t* yRow = y + ptrdiff_t(row) * yStride;
    const uint8_t* uRow = u + ptrdiff_t(row / 2) * uStride;
    const uint8_t* vRow = v + ptrdiff_t(row / 2) * vStride;
    auto* line = reinterpret_cast<uint32_t*>(out.scanLine(row));
    for (int col = 0; col < width; ++col) {
      // Fixed point with 8 fractional bits: 298 = 1.164 (16..235 to 0..255), 409 = 1.596,
      // 100 = 0.391, 208 = 0.813, 516 = 2.018.
      const int c = 298 * (int(yRow[col]) - 16);
      const int d = int(uRow[col / 2]) - 128;
      const int e = int(vRow[col / 2]) - 128;
      // Adding 128 rounds before the shift, and the clamp catches values outside a byte. Y=81,
      // U=90, V=240 gives c=19370, d=-38, e=112: red 65306 >> 8 = 255, green 2 >> 8 = 0, blue -110
      // >> 8 = -1, clamped to 0, so the pixel is 0xffff0000.
      line[col] = 0xff000000u | clamp((c + 409 * e + 128) >> 8) << 16 | clamp((c - 100 * d - 208 * e + 128) >> 8) << 8 |
                  clamp((c + 516 * d + 128) >> 8);
    }
  }
  return out;
}

}  // namespace tamrix
