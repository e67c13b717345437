// Decoded pictures turned into images off the loop: the planar and semi-planar 4:2:0 layouts give
// the toolkit's own colours, the frame's range and matrix are honoured, and a format the converter
// does not know gives nothing rather than a wrong picture.
#include "features/conversation/widgets/media/video_frame_image.h"

#include <QVideoFrameFormat>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tamrix::video_frame_image_test {
namespace {

// Samples are always named in this order; the layout being filled decides where each one is
// stored.
struct Yuv {
  uint8_t y, u, v;
};

// A 4 x 4 picture: each 2 x 2 block one colour, so every chroma sample belongs to one block.
QVideoFrame pictureOf(QVideoFrameFormat::PixelFormat format, const Yuv (&blocks)[4],
                      QVideoFrameFormat::ColorRange range = QVideoFrameFormat::ColorRange_Video) {
  QVideoFrameFormat f(QSize(4, 4), format);
  f.setColorRange(range);
  // The matrix is fixed, so both converters compared later read the same samples in the same way.
  f.setColorSpace(QVideoFrameFormat::ColorSpace_BT601);
  QVideoFrame frame(f);
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  // Rows are bytesPerLine apart, which may be more than the 4 visible pixels. Blocks are numbered
  // row by row: row 3, x 1 gives 1 * 2 + 0 = block 2, the lower left.
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 4; ++x) frame.bits(0)[row * frame.bytesPerLine(0) + x] = blocks[(row / 2) * 2 + x / 2].y;
  for (int row = 0; row < 2; ++row) {
    for (int x = 0; x < 2; ++x) {
      const Yuv& b = blocks[row * 2 + x];
      switch (format) {
        case QVideoFrameFormat::Format_YUV420P:
          frame.bits(1)[row * frame.bytesPerLine(1) + x] = b.u;
          frame.bits(2)[row * frame.bytesPerLine(2) + x] = b.v;
          break;
        // The same three planes as YUV420P, but with V stored before U.
        case QVideoFrameFormat::Format_YV12:
          frame.bits(1)[row * frame.bytesPerLine(1) + x] = b.v;
          frame.bits(2)[row * frame.bytesPerLine(2) + x] = b.u;
          break;
        // One shared plane of U, V pairs: x = 1 goes to bytes 2 and 3 of the row.
        case QVideoFrameFormat::Format_NV12:
          frame.bits(1)[row * frame.bytesPerLine(1) + 2 * x] = b.u;
          frame.bits(1)[row * frame.bytesPerLine(1) + 2 * x + 1] = b.v;
          break;
        // Written as NV21, with V first in each pair. Any further format would land here too, so
        // the helper suits only the four layouts the test lists.
        default:
          frame.bits(1)[row * frame.bytesPerLine(1) + 2 * x] = b.v;
          frame.bits(1)[row * frame.bytesPerLine(1) + 2 * x + 1] = b.u;
          break;
      }
    }
  }
  // Unmapped before it is returned, so that the converters can map it for reading.
  frame.unmap();
  return frame;
}

// The largest difference in any one channel, alpha ignored: (255, 0, 0) against (252, 1, 0) gives
// 3.
int distance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Video-range red, green, blue and a mid grey.
constexpr Yuv kBlocks[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {126, 128, 128}};

TEST(VideoFrameImage, EachLayoutGivesTheToolkitsColours) {
  for (const auto format : {QVideoFrameFormat::Format_YUV420P, QVideoFrameFormat::Format_YV12,
                            QVideoFrameFormat::Format_NV12, QVideoFrameFormat::Format_NV21}) {
    SCOPED_TRACE(int(format));
    const QVideoFrame frame = pictureOf(format, kBlocks);
    ASSERT_TRUE(VideoFrameImage::converts(format));
    const QImage ours = VideoFrameImage::convert(frame);
    ASSERT_EQ(ours.size(), QSize(4, 4));
    EXPECT_EQ(ours.format(), QImage::Format_RGB32);
    // The toolkit's conversion of the same frame is the reference; a difference of up to 3 per
    // channel allows for rounding.
    const QImage theirs = frame.toImage();
    ASSERT_EQ(theirs.size(), QSize(4, 4));
    for (int row = 0; row < 4; ++row)
      for (int x = 0; x < 4; ++x)
        EXPECT_LE(distance(ours.pixel(x, row), theirs.pixel(x, row)), 3) << x << "," << row;
    // And what the blocks are meant to be.
    EXPECT_LE(distance(ours.pixel(0, 0), qRgb(255, 0, 0)), 3);
    EXPECT_LE(distance(ours.pixel(3, 0), qRgb(0, 255, 0)), 3);
    EXPECT_LE(distance(ours.pixel(0, 3), qRgb(0, 0, 255)), 3);
    EXPECT_LE(distance(ours.pixel(3, 3), qRgb(128, 128, 128)), 3);
  }
}

TEST(VideoFrameImage, FullRangeIsNotStretchedAgain) {
  // Chroma of 128 is neutral, so each block comes out grey and only the luma scaling is tested.
  // The last two values lie outside video range and are checked only in the full-range reading.
  const Yuv grey[4] = {{16, 128, 128}, {235, 128, 128}, {0, 128, 128}, {255, 128, 128}};
  const QImage video = VideoFrameImage::convert(pictureOf(QVideoFrameFormat::Format_YUV420P, grey));
  // Video range maps 16..235 to 0..255: (16 - 16) * 255 / 219 = 0 and (235 - 16) * 255 / 219 =
  // 255.
  EXPECT_EQ(video.pixel(0, 0), qRgb(0, 0, 0)) << "video range: 16 is black";
  EXPECT_EQ(video.pixel(3, 0), qRgb(255, 255, 255)) << "and 235 white";
  const QImage full = VideoFrameImage::convert(
      pictureOf(QVideoFrameFormat::Format_YUV420P, grey, QVideoFrameFormat::ColorRange_Full));
  // In full range luma is used as it stands, so 16 stays a very dark grey instead of becoming
  // black.
  EXPECT_EQ(full.pixel(0, 0), qRgb(16, 16, 16));
  EXPECT_EQ(full.pixel(0, 3), qRgb(0, 0, 0));
  EXPECT_EQ(full.pixel(3, 3), qRgb(255, 255, 255));
}

TEST(VideoFrameImage, OtherFormatsAndEmptyFramesGiveNothing) {
  EXPECT_FALSE(VideoFrameImage::converts(QVideoFrameFormat::Format_UYVY));
  // This frame has a real size, so its packed layout is the only reason for a null image; the
  // default-made frame below covers the empty case.
  QVideoFrame packed(QVideoFrameFormat(QSize(4, 4), QVideoFrameFormat::Format_UYVY));
  EXPECT_TRUE(VideoFrameImage::convert(packed).isNull());
  EXPECT_TRUE(VideoFrameImage::convert(QVideoFrame()).isNull());
}

}  // namespace
}  // namespace tamrix::video_frame_image_test
