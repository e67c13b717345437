#pragma once

#include <QImage>
#include <QVideoFrame>

namespace tamrix {

// A decoded video picture turned into an opaque image without the toolkit's converter, which may
// set up a GPU context on the calling thread: so the planar and semi-planar YUV pictures software
// decoders give (4:2:0 in three planes or with interleaved chroma) convert on any thread, once
// per picture, and the paint call only draws the result.
class VideoFrameImage {
public:
  VideoFrameImage() = delete;

  // Whether `convert` handles pictures of this pixel format.
  static bool converts(QVideoFrameFormat::PixelFormat format);
  // The picture as a `Format_RGB32` image; null when the format is not handled or the frame
  // cannot be read. BT.709 when the frame says so (or says nothing and is taller than 576 lines),
  // BT.601 otherwise; video range unless the frame says full range.
  static QImage convert(QVideoFrame frame);
};

}  // namespace tamrix
