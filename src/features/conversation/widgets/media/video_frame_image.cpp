/*
 * Turns 4:2:0 YUV video pictures into RGB32 images on the CPU. `convert` rejects the formats
 * `converts` does not list, maps the frame, takes its coefficients from `matrixFor` and walks the
 * pixels row by row, each 2x2 block sharing one chroma sample. It works on locals alone, so calls
 * share no state, and a frame once mapped is unmapped on each way out.
 */
#include "features/conversation/widgets/media/video_frame_image.h"

#include <QVideoFrameFormat>

#include <algorithm>

namespace tamrix {

namespace {

// The YUV to RGB matrix in 16.16 fixed point, with the range's offset and scale folded in.
struct Matrix {
  // Black level subtracted from luma first: 16 in video range, 0 in full range.
  int yOffset;
  int y, rv, gu, gv, bu;
};

Matrix matrixFor(const QVideoFrameFormat& format, int height) {
  const QVideoFrameFormat::ColorSpace space = format.colorSpace();
  const bool bt709 = space == QVideoFrameFormat::ColorSpace_BT709 ||
                     (space == QVideoFrameFormat::ColorSpace_Undefined && height > 576);
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1 - kr - kb;
  const bool full = format.colorRange() == QVideoFrameFormat::ColorRange_Full;
  const double ys = full ? 1.0 : 255.0 / 219.0;
  const double cs = full ? 1.0 : 255.0 / 224.0;
  // The cast to int truncates towards zero, so the half is added away from zero: -2.7 becomes -3.2
  // and then -3, where +0.5 would give -2.
  auto fixed = [](double v) { return int(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); };
  return Matrix{full ? 0 : 16,
                fixed(ys),
                fixed(2 * (1 - kr) * cs),
                fixed(-2 * kb * (1 - kb) / kg * cs),
                fixed(-2 * kr * (1 - kr) / kg * cs),
                fixed(2 * (1 - kb) * cs)};
}

// Rounded to the nearest level.
inline uint8_t clampByte(int v) { return uint8_t(std::clamp((v + 32768) >> 16, 0, 255)); }

}  // namespace

bool VideoFrameImage::converts(QVideoFrameFormat::PixelFormat format) {
  switch (format) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
      return true;
    default:
      return false;
  }
}

QImage VideoFrameImage::convert(QVideoFrame frame) {
  const QVideoFrameFormat::PixelFormat format = frame.pixelFormat();
  // Mapping comes last in the test, so a refusal here leaves nothing to unmap.
  if (!frame.isValid() || !converts(format) || !frame.map(QVideoFrame::ReadOnly)) return {};
  const int width = frame.width();
  const int height = frame.height();
  const bool semiPlanar = format == QVideoFrameFormat::Format_NV12 || format == QVideoFrameFormat::Format_NV21;
  const int needed = semiPlanar ? 2 : 3;
  if (width <= 0 || height <= 0 || frame.planeCount() < needed) {
    frame.unmap();
    return {};
  }
  const Matrix m = matrixFor(frame.surfaceFormat(), height);
  QImage out(width, height, QImage::Format_RGB32);
  const uchar* yPlane = frame.bits(0);
  const int yStride = frame.bytesPerLine(0);
  // Where Cb and Cr of a chroma sample sit, and how far apart neighbouring samples are.
  const uchar* uPlane = nullptr;
  const uchar* vPlane = nullptr;
  int cStride = 0;
  int step = 1;
  if (semiPlanar) {
    const uchar* uv = frame.bits(1);
    cStride = frame.bytesPerLine(1);
    step = 2;
    uPlane = format == QVideoFrameFormat::Format_NV12 ? uv : uv + 1;
    vPlane = format == QVideoFrameFormat::Format_NV12 ? uv + 1 : uv;
  } else {
    const bool swapped = format == QVideoFrameFormat::Format_YV12;
    uPlane = frame.bits(swapped ? 2 : 1);
    vPlane = frame.bits(swapped ? 1 : 2);
    cStride = frame.bytesPerLine(1);
  }
  for (int row = 0; row < height; ++row) {
    const uchar* y = yPlane + qsizetype(row) * yStride;
    const uchar* u = uPlane + qsizetype(row / 2) * cStride;
    const uchar* v = vPlane + qsizetype(row / 2) * cStride;
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(row));
    for (int x = 0; x < width; ++x) {
      // Two columns and two rows share a chroma sample. Column 5 reads offset 2 in separate planes
      // and offset 4 in interleaved ones, where Cb and Cr alternate.
      const int c = (x / 2) * step;
      // Video-range white, 235, gives 219 * 76309 = 16711671, which `clampByte` rounds to 255.
      // Luma below 16 goes negative here and, with neutral chroma, ends as 0.
      const int luma = (int(y[x]) - m.yOffset) * m.y;
      const int cb = int(u[c]) - 128;
      const int cr = int(v[c]) - 128;
      line[x] = qRgb(clampByte(luma + m.rv * cr), clampByte(luma + m.gu * cb + m.gv * cr), clampByte(luma + m.bu * cb));
    }
  }
  frame.unmap();
  return out;
}

}  // namespace tamrix
