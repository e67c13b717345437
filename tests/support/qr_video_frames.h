#pragma once

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoFrameFormat>

#include <cstring>

namespace tamrix::testing {

// A camera's picture of a QR code: `code` (a drawn QR image) scaled by `scale`, turned by
// `degrees` and placed at the centre of a grey `size` frame, with `noise` (0–255) of random
// brightness added to every pixel.
inline QImage cameraShot(const QImage& code, QSize size, double scale = 1.0, double degrees = 0.0, int noise = 0,
                         quint32 seed = 7) {
  QImage shot(size, QImage::Format_Grayscale8);
  shot.fill(QColor(150, 150, 150));
  {
    QPainter painter(&shot);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QTransform place;
    place.translate(size.width() / 2.0, size.height() / 2.0);
    place.rotate(degrees);
    place.scale(scale, scale);
    place.translate(-code.width() / 2.0, -code.height() / 2.0);
    painter.setTransform(place);
    painter.drawImage(0, 0, code);
  }
  if (noise > 0) {
    QRandomGenerator random(seed);
    for (int y = 0; y < shot.height(); ++y) {
      uchar* row = shot.scanLine(y);
      for (int x = 0; x < shot.width(); ++x)
        row[x] = uchar(std::clamp(int(row[x]) + int(random.bounded(noise * 2 + 1)) - noise, 0, 255));
    }
  }
  return shot;
}

// `image` as the NV12 frame a webcam hands over: its grey as the Y plane, neutral chroma.
inline QVideoFrame nv12Frame(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  QVideoFrame frame(QVideoFrameFormat(gray.size(), QVideoFrameFormat::Format_NV12));
  frame.map(QVideoFrame::WriteOnly);
  for (int y = 0; y < gray.height(); ++y)
    std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), gray.constScanLine(y), size_t(gray.width()));
  std::memset(frame.bits(1), 128, size_t(frame.bytesPerLine(1)) * size_t(gray.height() / 2));
  frame.unmap();
  return frame;
}

// `image` as a packed YUYV frame (Y at every second byte).
inline QVideoFrame yuyvFrame(const QImage& image) {
  const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
  QVideoFrame frame(QVideoFrameFormat(gray.size(), QVideoFrameFormat::Format_YUYV));
  frame.map(QVideoFrame::WriteOnly);
  for (int y = 0; y < gray.height(); ++y) {
    uchar* row = frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0);
    const uchar* in = gray.constScanLine(y);
    for (int x = 0; x < gray.width(); ++x) {
      row[x * 2] = in[x];
      row[x * 2 + 1] = 128;
    }
  }
  frame.unmap();
  return frame;
}

// `image` as a 32-bit BGRX frame, the RGB path.
inline QVideoFrame bgrxFrame(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QVideoFrame frame(QVideoFrameFormat(rgb.size(), QVideoFrameFormat::Format_BGRX8888));
  frame.map(QVideoFrame::WriteOnly);
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(frame.bits(0) + qsizetype(y) * frame.bytesPerLine(0), rgb.constScanLine(y), size_t(rgb.width()) * 4);
  frame.unmap();
  return frame;
}

}  // namespace tamrix::testing
