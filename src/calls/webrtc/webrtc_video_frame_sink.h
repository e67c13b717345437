#pragma once

#include <QImage>
#include <QPointer>

#include <atomic>
#include <cstdint>
#include <memory>

typedef struct _GstElement GstElement;
typedef struct _GstSample GstSample;

namespace tamrix {

namespace platform {
class VideoTextureRegistry;
}

// Carries the raw I420 frames of one `appsink` of the call pipeline into a texture of the call's
// registry, where the tiles read them. The streaming thread only hands a sample on; the
// background pool converts it into an RGB picture; the main thread sets it as the texture's latest
// frame. One frame is converted at a time and frames that arrive meanwhile are dropped, so a busy
// machine shows fewer frames rather than later ones, and no queue of pictures builds up.
class WebRtcVideoFrameSink : public std::enable_shared_from_this<WebRtcVideoFrameSink> {
public:
  WebRtcVideoFrameSink(QPointer<platform::VideoTextureRegistry> textures, int textureId);

  // A sink for `appsink`, whose caps are `video/x-raw,format=I420`; the appsink keeps it while it
  // lives, the caller may keep it longer.
  static std::shared_ptr<WebRtcVideoFrameSink> attach(GstElement* appsink,
                                                      QPointer<platform::VideoTextureRegistry> textures, int textureId);

  // The texture frames go to; 0 drops them (a received track before the main thread named its id).
  void setTextureId(int id) { _textureId.store(id); }
  int textureId() const { return _textureId.load(); }
  quint64 framesDelivered() const { return _delivered.load(); }

  // BT.601 limited range, as decoders and cameras give it; each plane with its stride.
  static QImage imageFromI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                              int vStride, int width, int height);

  // On the streaming thread: takes the sample (a reference) or drops it while one converts.
  void take(GstSample* sample);

private:
  void _convert(GstSample* sample);

  QPointer<platform::VideoTextureRegistry> _textures;
  std::atomic<int> _textureId;
  std::atomic<bool> _converting{false};
  std::atomic<quint64> _delivered{0};
};

}  // namespace tamrix
